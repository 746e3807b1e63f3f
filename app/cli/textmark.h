// The "textmark" command of the lumora-batch tool: designs a text watermark
// without a display and writes the three files the editor's OK writes
// ("Wobj.w", "Wpng.w", "Wmsg.w") into the data folder, so that
// `convert --set ShuiYin=1 --set ShuiYinType=1` lays it over every picture.
//
//   textmark [--text T]... [--font NAME] [--size N] [--color #RRGGBB]
//            [--bold] [--italic] [--underline] [--angle DEG] [--shadow]
//            [--at X,Y]... [--width W] [--height H] [--background #RRGGBB]
//            [--opacity 0..255] [--data DIR]
//
// One text object per --text, all with the one font row (as the editor's
// font row applies to the objects it inserts). The i-th --at places the
// i-th text; a text without one goes under the text before it. Exit status
// 0 when the files were written, 1 when writing failed, 2 for a usage error
// (the text colour equal to the background colour included, which the
// editor refuses too).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace lumora {

int CliTextmark(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
void PrintTextmarkHelp(std::ostream& out);

}  // namespace lumora
