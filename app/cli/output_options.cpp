#include "app/cli/output_options.h"

#include <sstream>
#include <vector>

#include "app/cli/parse_int.h"

namespace lumora {

namespace {

const int kSubsamplingValues[] = {kSubsampling420, kSubsampling422, kSubsampling444, kSubsamplingAuto};
const int kPngFilterValues[] = {kPngFilterNone,    kPngFilterSub,   kPngFilterUp,
                                kPngFilterAverage, kPngFilterPaeth, kPngFilterAdaptive};

template <size_t N>
int ValueAt(const int (&values)[N], int index) {
  return index >= 0 && size_t(index) < N ? values[index] : -1;
}

// The spellings of the words of choices, in order.
std::vector<std::string> Spellings(const char* choices) {
  std::vector<std::string> words;
  std::istringstream in(choices);
  std::string word;
  while (in >> word) {
    size_t start = 0;
    for (size_t bar; (bar = word.find('|', start)) != std::string::npos; start = bar + 1)
      words.push_back(word.substr(start, bar - start));
    words.push_back(word.substr(start));
  }
  return words;
}

// "420|4:2:0 auto" -> "420, 4:2:0 or auto".
std::string ChoicesText(const char* choices) {
  const std::vector<std::string> words = Spellings(choices);
  std::string text;
  for (size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : (i + 1 == words.size() ? " or " : ", ")) + words[i];
  return text;
}

bool SameWord(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

int SubsamplingOfChoice(int index) { return ValueAt(kSubsamplingValues, index); }
int PngFilterOfChoice(int index) { return ValueAt(kPngFilterValues, index); }
int PngStrategyOfChoice(int index) { return kRangePngStrategy.Contains(index) ? index : -1; }

int FindOutputChoice(const char* choices, const std::string& value) {
  std::istringstream in(choices);
  std::string word;
  for (int index = 0; in >> word; ++index) {
    size_t start = 0;
    for (;;) {
      const size_t bar = word.find('|', start);
      if (SameWord(word.substr(start, bar == std::string::npos ? std::string::npos : bar - start), value))
        return index;
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  return -1;
}

bool IsOutputSwitch(const std::string& name) {
  return name == "--optimize" || name == "--progressive" || name == "--dither";
}

bool IsOutputValuedOption(const std::string& name) {
  return name == "--subsampling" || name == "--png-filter" || name == "--png-strategy" || name == "--threads";
}

bool ApplyOutputOption(const std::string& name, const std::string& value, ConversionJob& job, std::string& error) {
  auto invalid = [&](const std::string& valid) {
    error = name + " must be " + valid + ", got \"" + value + "\"";
    return false;
  };
  if (name == "--optimize") {
    job.JpegOptimize = true;
  } else if (name == "--progressive") {
    job.JpegProgressive = true;
  } else if (name == "--dither") {
    job.Dither = true;
  } else if (name == "--subsampling") {
    const int v = SubsamplingOfChoice(FindOutputChoice(kSubsamplingChoices, value));
    if (v < 0) return invalid(ChoicesText(kSubsamplingChoices));
    job.JpegSubsampling = v;
  } else if (name == "--png-filter") {
    const int v = PngFilterOfChoice(FindOutputChoice(kPngFilterChoices, value));
    if (v < 0) return invalid(ChoicesText(kPngFilterChoices));
    job.PngFilter = v;
  } else if (name == "--png-strategy") {
    const int v = PngStrategyOfChoice(FindOutputChoice(kPngStrategyChoices, value));
    if (v < 0) return invalid(ChoicesText(kPngStrategyChoices));
    job.PngStrategy = v;
  } else if (name == "--threads") {
    int v = 0;
    if (!ParseCliInt(value, v) || v < 1 || v > kRangeThreads.Max)
      return invalid("1.." + std::to_string(kRangeThreads.Max));
    job.Threads = v;
  } else {
    error = "unknown option \"" + name + "\"";
    return false;
  }
  return true;
}

void PrintOutputOptionHelp(std::ostream& out) {
  out << "    --subsampling 420|422|444|auto\n"
      << "                           JPEG chroma subsampling (default 420; auto: 444 at\n"
      << "                           quality 90 and above, else 420)\n"
      << "    --optimize             JPEG: optimized Huffman tables (default off)\n"
      << "    --progressive          JPEG: progressive (default off)\n"
      << "    --png-filter none|sub|up|average|paeth|adaptive\n"
      << "                           PNG row filter (default none; adaptive: the best\n"
      << "                           filter of each row)\n"
      << "    --png-strategy auto|default|filtered|huffman|rle|fixed\n"
      << "                           PNG zlib strategy (default auto: filtered data\n"
      << "                           for filtered rows)\n"
      << "    --dither               Floyd-Steinberg dithering into the palette of the\n"
      << "                           16/256 colour and gray modes and of GIF output\n"
      << "                           (default off)\n"
      << "    --threads N            threads in all, shared out among the jobs (default:\n"
      << "                           $LUMORA_THREADS, else one per processor core)\n";
}

}  // namespace lumora
