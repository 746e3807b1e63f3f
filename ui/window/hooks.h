// Where the text watermark editor plugs into the main window: the Watermark
// page's "Edit text" button calls EditTextWatermark, which runs the text
// watermark editor (texteditor.h) modally: true on OK with the editor's
// summary line, false on Cancel.
#pragma once

#include <string>

namespace lumora::ui {

class TMainWindow;

bool EditTextWatermark(TMainWindow& window, std::string& summary);

}  // namespace lumora::ui
