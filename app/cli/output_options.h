// The writer options of "convert" beside the job's lists, as rows of the
// option table (app/cli/convert_options.h): JPEG chroma subsampling, Huffman
// optimisation and progression, the PNG row filter and zlib strategy,
// dithering of palette outputs, and the thread count.
#pragma once

#include <string>

#include "app/cli/convert_options.h"

namespace lumora {

// The words each valued option accepts, in the order of the table's
// choices ("a|b": one value written two ways).
constexpr const char* kSubsamplingChoices = "420|4:2:0 422|4:2:2 444|4:4:4 auto";
constexpr const char* kPngFilterChoices = "none sub up average paeth adaptive";
constexpr const char* kPngStrategyChoices = "auto default filtered huffman rle fixed";

// The job value of a choice's position in the lists above (-1 for none).
int SubsamplingOfChoice(int index);
int PngFilterOfChoice(int index);
int PngStrategyOfChoice(int index);

// The Apply functions of the rows.
bool ApplySubsampling(TCliOptionContext& c, const std::string& value);
bool ApplyOptimize(TCliOptionContext& c, const std::string& value);
bool ApplyProgressive(TCliOptionContext& c, const std::string& value);
bool ApplyPngFilter(TCliOptionContext& c, const std::string& value);
bool ApplyPngStrategy(TCliOptionContext& c, const std::string& value);
bool ApplyDither(TCliOptionContext& c, const std::string& value);
bool ApplyThreads(TCliOptionContext& c, const std::string& value);

}  // namespace lumora
