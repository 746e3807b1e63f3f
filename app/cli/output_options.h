// The writer options of "convert" beside the job's lists: JPEG chroma
// subsampling, Huffman optimisation and progression, the PNG row filter and
// zlib strategy, dithering of palette outputs, and the thread count.
#pragma once

#include <ostream>
#include <string>

#include "app/job/job.h"

namespace lumora {

// The words each valued option accepts, in the order of their values
// ("a|b": one value written two ways).
constexpr const char* kSubsamplingChoices = "420|4:2:0 422|4:2:2 444|4:4:4 auto";
constexpr const char* kPngFilterChoices = "none sub up average paeth adaptive";
constexpr const char* kPngStrategyChoices = "auto default filtered huffman rle fixed";

// The job value of a choice's position in the lists above (-1 for none).
int SubsamplingOfChoice(int index);
int PngFilterOfChoice(int index);
int PngStrategyOfChoice(int index);

// The position of value among the words of choices (without regard to case),
// or -1.
int FindOutputChoice(const char* choices, const std::string& value);

// True when name is one of the switches (--optimize, --progressive,
// --dither) or valued options (--subsampling, --png-filter, --png-strategy,
// --threads) of this group.
bool IsOutputSwitch(const std::string& name);
bool IsOutputValuedOption(const std::string& name);
// Puts the option into the job; false with a usage message naming the
// option and its valid values.
bool ApplyOutputOption(const std::string& name, const std::string& value, ConversionJob& job, std::string& error);

// The help lines of the group.
void PrintOutputOptionHelp(std::ostream& out);

}  // namespace lumora
