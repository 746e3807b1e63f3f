// The writer options of a run (JPEG subsampling, Huffman optimisation and
// progression, PNG row filters and zlib strategy, dithering, threads), each
// given through Convert.ini, a template and the command line, and checked in
// the written files with tools of their own: identify, pngcheck, ImageMagick's
// decoder, and a walk over the JPEG markers here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/convert.h"
#include "app/driver/driver.h"
#include "app/settings/settings.h"
#include "app_test_util.h"
#include "proc/threadpool.h"
#include "driver_test_util.h"

namespace lumora {
namespace {

using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::MakeBmp24;
using drivertest::TRecordingFrontEnd;

// Asks the shell whether it can run the name. An absolute path works as well as a bare name, which
// the dithering test uses.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a command (standard error dropped, or with it).
std::string Capture(const std::string& command, bool withErrors = false) {
  // The exit status is dropped, so callers judge a command by its text alone; a command that could
  // not be started gives an empty string. Bytes are appended by count, so zero bytes in binary
  // output such as raw RGB samples are kept.
  std::string out;
  FILE* p = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Quotes a path for the shell; the path itself must not hold a single quote.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// A photograph-like picture: smooth gradients, a pattern and some noise.
TRGB PhotoPixel(int x, int y) {
  // The noise is a hash of the position, not a random number, so every run gets the same picture
  // and file sizes can be compared between runs. h % 9 is 0..8, which makes the noise -4..4.
  uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  h ^= h >> 13;
  const int noise = int(h % 9) - 4;
  // Rounds, then clamps, so that a value outside 0..255 cannot wrap round to the other end. Over
  // 96 x 64 pixels the formulas stay within about 16..254; the clamp matters if the size or the
  // factors grow.
  auto c = [](double v) { return uint8_t(std::clamp(int(std::lround(v)), 0, 255)); };
  const double wave = 40.0 * std::sin(x * 0.21) * std::cos(y * 0.17);
  return MakeRGB(c(60 + x * 1.3 + wave + noise), c(90 + y * 1.9 - wave + noise), c(200 - x * 0.8 + y * 0.5 + noise));
}
// Both are multiples of 16, so 4:2:0 coding has 6 x 4 whole 16 x 16 units and no padded edge. kH
// is also the number of row filters the PNG test expects.
constexpr int kW = 96, kH = 64;

// ---------------------------------------------------------------- JPEG marker walk
struct TJpegShape {
  // True only when a frame header and at least one scan were found. A walk that stops early leaves
  // it false while other fields may already be filled, so test this first.
  bool Valid = false;
  // Stays -1 until a frame header is met.
  int Sof = -1;     // 0xC0 baseline, 0xC1 extended, 0xC2 progressive
  int Scans = 0;
  std::string Sampling;  // "HxV,HxV,HxV"
  // Starts true and one table that differs turns it false for good. Only the counts per code
  // length are compared, not the symbols that follow them.
  bool StandardTables = true;  // every DHT table is one of the four of the JPEG standard
};

// The four Huffman tables of the JPEG standard's annex, by class and id:
// their counts of codes per length.
const std::vector<std::vector<uint8_t>>& StandardCounts() {
  // The rows are ordered so that class * 2 + (id ? 1 : 0) finds them: class 1 with id 0 is row 2,
  // AC luminance.
  static const std::vector<std::vector<uint8_t>> counts = {
      {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},          // DC luminance
      {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},          // DC chrominance
      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},       // AC luminance
      {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},       // AC chrominance
  };
  return counts;
}

// Steps from marker to marker by the segment lengths, collecting the frame header, the Huffman
// tables and the number of scans. Anything that breaks the chain returns the shape with Valid
// still false.
TJpegShape WalkJpeg(const std::string& b) {
  TJpegShape s;
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return s;
  size_t i = 2;
  // Reads past the end give 0, so a truncated header yields odd values but no access outside the
  // string.
  auto u8 = [&](size_t at) { return at < b.size() ? int(uint8_t(b[at])) : 0; };
  while (i + 4 <= b.size()) {
    if (u8(i) != 0xFF) return s;
    const int code = u8(i + 1);
    // The end marker carries no length, so it has to be caught before the two length bytes are
    // read.
    if (code == 0xD9) break;
    // The length is big-endian and counts its own two bytes but not the marker. A three-component
    // frame header has length 17: its body starts at i + 4, holds 15 bytes and ends at i + 19.
    const size_t len = size_t(u8(i + 2) << 8 | u8(i + 3));
    const size_t body = i + 4, end = i + 2 + len;
    if (end > b.size()) return s;
    if (code >= 0xC0 && code <= 0xC2) {
      s.Sof = code;
      // The body starts with one byte of precision and two each of height and width, so the
      // component count is at offset 5. Three bytes per component follow, the middle one holding
      // the factors: 0x22 gives "2x2", 0x21 gives "2x1".
      const int n = u8(body + 5);
      for (int k = 0; k < n; ++k) {
        const int f = u8(body + 6 + size_t(k) * 3 + 1);
        s.Sampling += (k ? "," : "") + std::to_string(f >> 4) + "x" + std::to_string(f & 15);
      }
    } else if (code == 0xC4) {
      // One segment may hold several tables back to back, so the loop goes on until the segment's
      // end.
      for (size_t t = body; t < end;) {
        const int cls = u8(t) >> 4, id = u8(t) & 15;
        std::vector<uint8_t> counts(16);
        size_t total = 0;
        // The sum of the 16 counts is the number of symbol bytes behind them, which is needed to
        // find the next table. The standard DC luminance counts add up to 12, so that table takes
        // 17 + 12 = 29 bytes.
        for (size_t k = 0; k < 16; ++k) total += counts[k] = uint8_t(u8(t + 1 + k));
        const auto& standard = StandardCounts()[size_t(cls * 2 + (id ? 1 : 0))];
        if (counts != standard) s.StandardTables = false;
        t += 17 + total;
      }
    }
    i = end;
    // Scan data follows the scan header and has no length of its own, so it must be searched for
    // the next marker. Without this the next round would start inside coded data and give the file
    // up as invalid.
    if (code == 0xDA) {
      ++s.Scans;
      // Entropy-coded data up to the next marker that is not a stuffed byte
      // or a restart.
      while (i + 1 < b.size() && !(u8(i) == 0xFF && u8(i + 1) != 0 && (u8(i + 1) < 0xD0 || u8(i + 1) > 0xD7))) ++i;
    }
  }
  s.Valid = s.Sof >= 0 && s.Scans > 0;
  return s;
}

// ---------------------------------------------------------------- the three ways in
class OutputOptionsTest : public ::testing::Test {
 protected:
  // Each test starts with the photograph; a test that needs another picture writes it over the
  // same path, and the three Run helpers pick it up.
  void SetUp() override {
    source = src.File("photo.bmp");
    WriteFile(source, MakeBmp24(kW, kH, PhotoPixel));
  }
  // A run with the job Convert.ini gives (the window's start).
  bool RunSettingsFile(const std::string& keys) {
    // Takes the job from the parsed file and hands it straight to the batch driver, without the
    // command line. The destination is set after reading, so the output lands where Output() looks
    // for it.
    WriteFile(data.File("Convert.ini"), "[CONVERT]\n" + keys);
    TConvertSettings s;
    ReadConvertIni(data.File("Convert.ini"), s, 0, data.Dir());
    ConversionJob job = s.Job;
    job.DestinationFolder = dst.Dir();
    job.UseSourceFolder = false;
    TSourceList list;
    list.AddFiles({source});
    TRecordingFrontEnd ui;
    TBatchImages images;
    TBatchDriver driver(job, list, ui, images);
    // The run must have started and also ended well; the && makes sure LastRun() is asked only
    // after StartConversion() has returned.
    return driver.StartConversion() == srConverted && driver.LastRun() == rrSucceeded;
  }
  // convert --template FILE.
  bool RunTemplate(const std::string& keys) {
    // Goes through RunCli, which adds the destination and the source.
    WriteFile(data.File("t.ecv"), "[CONVERT]\n" + keys);
    return RunCli({"--template", data.File("t.ecv")});
  }
  // convert with options.
  bool RunCli(std::vector<std::string> args) {
    // args is a copy, so the fixed arguments added here do not pile up in the caller's table of
    // cases.
    args.insert(args.end(), {"--yes", "--dest", dst.Dir(), source});
    // Emptied for each run, so a failure message shows only what this run printed.
    out.str("");
    err.str("");
    TCliConvertEnv env;
    return CliConvertWith(args, out, err, env) == 0;
  }
  std::string Output(const std::string& ext) { return dst.File("photo" + ext); }
  void Clear() {
    // Called between runs so that a run that writes nothing cannot pass on the file of the one
    // before. Files that are not there are simply passed over.
    for (const char* ext : {".jpg", ".png", ".gif", ".bmp"}) std::remove(Output(ext).c_str());
  }

  TempFolder src, dst, data;
  std::string source;
  std::ostringstream out, err;
};

TEST_F(OutputOptionsTest, JpegSubsamplingOptimizationAndProgressionFromEveryWayIn) {
  struct Case {
    const char* way;  // "ini", "ecv", "cli"
    std::string keys;
    std::vector<std::string> args;
    // Luminance factors first: 4:2:0 is 2x2, 4:2:2 is 2x1 and 4:4:4 is 1x1, with both chrominance
    // components at 1x1.
    std::string sampling;  // as identify and the frame header give it
    bool optimized, progressive;
  };
  const std::vector<Case> cases = {
      // The defaults: 4:2:0, the standard tables, baseline.
      {"cli", "", {"--set", "Type=3"}, "2x2,1x1,1x1", false, false},
      {"ini", "Type=3\nJPEG_Subsampling=2\nJPEG_Optimize=1\nIsolation=0\n", {}, "1x1,1x1,1x1", true, false},
      {"ini", "Type=3\nJPEG_Subsampling=1\nJPEG_Progressive=1\n", {}, "2x1,1x1,1x1", false, true},
      {"ecv", "Type=3\nJPEG_Subsampling=2\nJPEG_Progressive=1\n", {}, "1x1,1x1,1x1", false, true},
      {"ecv", "Type=3\nJPEG_Com=15\nJPEG_Subsampling=3\nJPEG_Optimize=1\n", {}, "2x2,1x1,1x1", true, false},
      {"cli", "", {"--set", "Type=3", "--subsampling", "4:2:2", "--optimize"}, "2x1,1x1,1x1", true, false},
      // auto: 4:4:4 from quality 90 (the default row) on, 4:2:0 below.
      {"cli", "", {"--set", "Type=3", "--subsampling=auto", "--progressive"}, "1x1,1x1,1x1", false, true},
      {"cli", "", {"--set", "Type=3", "--set", "JPEG_Com=15", "--subsampling", "auto"}, "2x2,1x1,1x1", false, false},
      {"cli", "", {"--set", "Type=3", "--set", "JPEG_Subsampling=2", "--set", "JPEG_Optimize=1"}, "1x1,1x1,1x1",
       true, false},
  };
  // identify is a second opinion only; the marker walk checks every case without it.
  const bool identify = HaveTool("identify");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " " + c.keys + (c.args.empty() ? "" : c.args.back()));
    Clear();
    const std::string way = c.way;
    const bool ok = way == "ini" ? RunSettingsFile(c.keys) : way == "ecv" ? RunTemplate(c.keys) : RunCli(c.args);
    ASSERT_TRUE(ok) << err.str();
    const std::string bytes = ReadFile(Output(".jpg"));
    const TJpegShape shape = WalkJpeg(bytes);
    ASSERT_TRUE(shape.Valid);
    EXPECT_EQ(shape.Sampling, c.sampling);
    EXPECT_EQ(shape.Sof, c.progressive ? 0xC2 : 0xC0);
    EXPECT_EQ(shape.Scans > 1, c.progressive);
    // Progressive files always carry tables made for their scans.
    if (!c.progressive) {
      // Works both ways: plain files must use the standard tables throughout, optimised ones must
      // have at least one table that differs.
      EXPECT_EQ(shape.StandardTables, !c.optimized);
    }
    if (identify) {
      const std::string factors = Capture("identify -format '%[jpeg:sampling-factor]' " + Quoted(Output(".jpg")));
      // Only the luminance factor is compared with identify's answer: "2x1,1x1,1x1" becomes "2x1",
      // and identify's list is cut at its first comma.
      const std::string want = c.sampling == "1x1,1x1,1x1" ? "1x1" : c.sampling.substr(0, 3);
      EXPECT_EQ(factors.substr(0, factors.find(',')), want);
      const std::string verbose = Capture("identify -verbose " + Quoted(Output(".jpg")));
      EXPECT_EQ(verbose.find("Interlace: JPEG") != std::string::npos, c.progressive);
    }
  }
}

TEST_F(OutputOptionsTest, OptimizedTablesMakeASmallerFileOfTheSamePixels) {
  ASSERT_TRUE(RunCli({"--set", "Type=3"}));
  // Read into memory at once, because Clear() deletes the file before the second run writes the
  // same name.
  const std::string plain = ReadFile(Output(".jpg"));
  Clear();
  ASSERT_TRUE(RunCli({"--set", "Type=3", "--optimize"}));
  const std::string optimized = ReadFile(Output(".jpg"));
  EXPECT_LT(optimized.size(), plain.size());
  // The size comparison stands before this, so it still counts on a machine without djpeg.
  // Optimised tables only recode the same coefficients, hence the decoded pixels must be equal.
  if (!HaveTool("djpeg")) GTEST_SKIP() << "djpeg missing";
  WriteFile(dst.File("a.jpg"), plain);
  WriteFile(dst.File("b.jpg"), optimized);
  EXPECT_EQ(Capture("djpeg -ppm " + Quoted(dst.File("a.jpg"))), Capture("djpeg -ppm " + Quoted(dst.File("b.jpg"))));
}

// pngcheck -vv: the filter type of every row (listed under each IDAT chunk).
std::map<int, int> RowFilters(const std::string& file) {
  std::map<int, int> count;
  const std::string text = Capture("pngcheck -vv " + Quoted(file));
  // A file with several IDAT chunks has several lists, and their rows are added up. Each list
  // starts on the line after the heading and ends at a word that opens with a bracket or at
  // "chunk", the start of the next entry. A file without a list gives an empty map.
  for (size_t at = text.find("row filters"); at != std::string::npos; at = text.find("row filters", at + 1)) {
    std::istringstream in(text.substr(text.find('\n', at) + 1));
    std::string word;
    while (in >> word && word[0] != '(' && word != "chunk") count[std::atoi(word.c_str())]++;
  }
  return count;
}

TEST_F(OutputOptionsTest, PngRowFiltersFromEveryWayIn) {
  if (!HaveTool("pngcheck")) GTEST_SKIP() << "pngcheck missing";
  struct Case {
    const char* way;
    std::string keys;
    std::vector<std::string> args;
    int filter;  // the pngcheck number every row has, -1: several (adaptive)
  };
  // The numbers of the PNG_Filter key are not those in the file: key 2 gives filter 4 on every row
  // and key 3 gives filter 2. The last column therefore cannot be copied from the key.
  const std::vector<Case> cases = {
      {"cli", "", {"--set", "Type=4"}, 0},
      {"ini", "Type=4\nPNG_Filter=1\nIsolation=0\n", {}, 1},
      {"ini", "Type=4\nPNG_Filter=2\nPNG_Strategy=4\n", {}, 4},
      {"ecv", "Type=4\nPNG_Filter=3\n", {}, 2},
      {"ecv", "Type=4\nPNG_Filter=5\nPNG_Strategy=2\n", {}, -1},
      {"cli", "", {"--set", "Type=4", "--png-filter", "average"}, 3},
      {"cli", "", {"--set", "Type=4", "--png-filter=Paeth", "--png-strategy", "huffman"}, 4},
      {"cli", "", {"--set", "Type=4", "--png-filter", "adaptive"}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " " + c.keys + (c.args.empty() ? "" : c.args.back()));
    Clear();
    const std::string way = c.way;
    const bool ok = way == "ini" ? RunSettingsFile(c.keys) : way == "ecv" ? RunTemplate(c.keys) : RunCli(c.args);
    ASSERT_TRUE(ok) << err.str();
    const std::map<int, int> rows = RowFilters(Output(".png"));
    int total = 0;
    for (const auto& [f, n] : rows) total += n;
    // Each row has exactly one filter, so a total other than 64 means that a list was missed or
    // misread before the filters themselves are judged.
    EXPECT_EQ(total, kH);
    if (c.filter >= 0) {
      // One entry in the map, and that entry the wanted filter, together mean that all rows use
      // it.
      EXPECT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows.count(c.filter), 1u);
    } else {
      EXPECT_GT(rows.size(), 1u) << "adaptive filtering picks per row";
    }
    // The pixels are those of the source whatever the filter.
    if (HaveTool("compare")) {
      // compare prints its metric on standard error, so that stream has to be captured too. The
      // count of differing pixels comes first, and a leading 0 means none.
      const std::string ae =
          Capture("compare -metric AE " + Quoted(source) + " " + Quoted(Output(".png")) + " null:", true);
      EXPECT_EQ(ae.substr(0, 1), "0") << ae;
    }
  }
}

TEST_F(OutputOptionsTest, AdaptiveFilteringMakesPhotographsSmaller) {
  ASSERT_TRUE(RunCli({"--set", "Type=4"}));
  const size_t none = ReadFile(Output(".png")).size();
  Clear();
  ASSERT_TRUE(RunCli({"--set", "Type=4", "--png-filter", "adaptive"}));
  const size_t adaptive = ReadFile(Output(".png")).size();
  // Asks for a saving of more than 10 %, so a chance difference of a few bytes does not pass.
  EXPECT_LT(double(adaptive), 0.9 * double(none)) << none << " " << adaptive;
}

// ---------------------------------------------------------------- dithering
// The RGB samples of a file as ImageMagick decodes it.
std::vector<uint8_t> DecodeRgb(const std::string& file, int w, int h) {
  const std::string s = Capture("/usr/bin/convert " + Quoted(file) + " -depth 8 rgb:-");
  // A failed or wrongly sized decode gives an empty vector, which the caller asserts against
  // before it compares. A 128 x 96 picture must give 36864 bytes.
  if (s.size() != size_t(w) * h * 3) return {};
  return std::vector<uint8_t>(s.begin(), s.end());
}

// How far the picture drifts from the source once both are seen from afar:
// the root mean square difference of 4 x 4 block means.
double BlockError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
  // Signed differences are summed over a block before squaring, so errors that cancel out count
  // for nothing: half the pixels 8 too high and half 8 too low give 0, while a flat offset of 8
  // gives 8. Both vectors must hold w * h * 3 samples and the picture at least one whole block;
  // leftover edge pixels are ignored.
  double sum = 0;
  int n = 0;
  for (int by = 0; by + 4 <= h; by += 4)
    for (int bx = 0; bx + 4 <= w; bx += 4)
      for (int c = 0; c < 3; ++c) {
        double d = 0;
        for (int y = by; y < by + 4; ++y)
          for (int x = bx; x < bx + 4; ++x) {
            const size_t i = (size_t(y) * w + x) * 3 + c;
            d += double(a[i]) - double(b[i]);
          }
        d /= 16;
        sum += d * d;
        ++n;
      }
  return std::sqrt(sum / n);
}

// Packs each pixel into one number, so (1, 2, 3) is 0x010203, and the size of the set is the
// number of different colours.
std::set<uint32_t> Colours(const std::vector<uint8_t>& p) {
  std::set<uint32_t> s;
  for (size_t i = 0; i + 2 < p.size(); i += 3) s.insert(uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2]);
  return s;
}

TEST_F(OutputOptionsTest, DitheringBringsPaletteOutputsCloserToTheSource) {
  if (!HaveTool("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick missing";
  // A dark gradient of thousands of colours: where 256 colours band.
  constexpr int w = 128, h = 96;
  // Red runs over 0..42, green over 0..47 and blue over 10..54: many close shades, which a small
  // palette has to merge into visible steps.
  auto dark = [](int x, int y) { return MakeRGB(uint8_t(x / 3), uint8_t(y / 2), uint8_t((x + y) / 5 + 10)); };
  WriteFile(source, MakeBmp24(w, h, dark));
  std::vector<uint8_t> original;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The reference is computed from the formula rather than decoded, so it does not depend on
      // any reader.
      const TRGB c = dark(x, y);
      original.insert(original.end(), {c.r, c.g, c.b});
    }
  struct Case {
    const char* way;
    std::string keys;
    std::vector<std::string> args;
    const char* ext;
    size_t maxColours;
  };
  const std::vector<Case> cases = {
      {"cli", "", {"--set", "Type=6"}, ".gif", 256},
      {"ecv", "Type=6\nColor=4\n", {}, ".gif", 256},
      {"ini", "Type=1\nColor=3\nIsolation=0\n", {}, ".bmp", 16},
      {"cli", "", {"--set", "Type=4", "--set", "Color=1"}, ".png", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way) + " " + c.keys + (c.args.empty() ? "" : c.args.back()));
    const std::string way = c.way;
    // Converts once with or without dithering, asking for it the way the case itself comes in: a
    // key line for the files, --dither for the command. The keys of the file cases end in a
    // newline, so the added line stands alone.
    auto run = [&](bool dither) {
      Clear();
      std::vector<std::string> args = c.args;
      if (dither) args.push_back("--dither");
      const std::string keys = c.keys + (dither ? "Dither=1\n" : "");
      const bool ok = way == "ini" ? RunSettingsFile(keys) : way == "ecv" ? RunTemplate(keys) : RunCli(args);
      // An ASSERT cannot be used in a lambda that returns a value; a failed run is stopped by the
      // checks for empty vectors below.
      EXPECT_TRUE(ok) << err.str();
      return DecodeRgb(Output(c.ext), w, h);
    };
    const std::vector<uint8_t> plain = run(false);
    const std::vector<uint8_t> dithered = run(true);
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(dithered.empty());
    EXPECT_LE(Colours(dithered).size(), c.maxColours);
    const double plainError = BlockError(original, plain, w, h);
    const double ditheredError = BlockError(original, dithered, w, h);
    // Dithering must cut the drift by more than a fifth, while the check above holds it to the
    // same number of colours.
    EXPECT_LT(ditheredError, plainError * 0.8) << plainError << " " << ditheredError;
    EXPECT_NE(plain, dithered);
  }
}

TEST_F(OutputOptionsTest, DitheringLeavesPicturesThatFitThePaletteAlone) {
  // Ten colours into a 256-colour GIF: the exact palette, nothing diffused.
  auto tenColours = [](int x, int y) { return MakeRGB(uint8_t(25 * ((x + y) % 10)), 40, uint8_t(200 - 10 * (x % 10))); };
  // Red and blue each take ten values independently of one another, which makes 100 colours in the
  // picture, still well within 256.
  WriteFile(source, MakeBmp24(40, 30, tenColours));
  ASSERT_TRUE(RunCli({"--set", "Type=6"}));
  const std::string plain = ReadFile(Output(".gif"));
  Clear();
  ASSERT_TRUE(RunCli({"--set", "Type=6", "--dither"}));
  // Compares whole files, so the option must change nothing at all, neither palette nor pixel
  // data.
  EXPECT_EQ(ReadFile(Output(".gif")), plain);
}

// ---------------------------------------------------------------- threads
class ThreadsTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process. Removing it here, which also happens after a failed
  // assertion, keeps it from reaching later tests.
  void TearDown() override { unsetenv(kThreadsEnvironmentVariable); }
};

TEST_F(ThreadsTest, TheJobThenTheEnvironmentThenTheCores) {
  ConversionJob job = ConversionJob::SettingsDefaults();
  // The variable may be set where the tests are run, so it is removed before the default is
  // checked.
  unsetenv(kThreadsEnvironmentVariable);
  EXPECT_EQ(RunThreadBudget(job), ProcessorCoreCount());
  // Empty, zero, negative, trailing text, one above the limit of 256 and far too large a number:
  // each counts as not set, and the budget falls back to the cores.
  for (const char* ignored : {"", "0", "-2", "4x", "257", "99999999999"}) {
    setenv(kThreadsEnvironmentVariable, ignored, 1);
    EXPECT_EQ(EnvironmentThreadCount(), 0) << ignored;
    EXPECT_EQ(RunThreadBudget(job), ProcessorCoreCount()) << ignored;
  }
  setenv(kThreadsEnvironmentVariable, "3", 1);
  EXPECT_EQ(RunThreadBudget(job), 3);
  // The variable still says 3 here, so a result of 7 shows that the job's value wins.
  job.Threads = 7;
  EXPECT_EQ(RunThreadBudget(job), 7);
}

TEST_F(ThreadsTest, TheBudgetIsSharedOutAmongTheJobs) {
  TempFolder src, dst;
  struct Case {
    int threads, jobs, files;
    const char* env;
    int wantJobs, wantThreads;
  };
  // The threads are divided by the jobs in whole numbers: 8 over 2 jobs is 4 each, and 4 over 3
  // jobs is 1 each. With jobs at 0 the number of files and the budget decide, and with threads at
  // 0 the environment does.
  const Case cases[] = {
      {1, 0, 1, nullptr, 1, 1},  // one process per file under xargs -P: one thread
      {8, 2, 2, nullptr, 2, 4},
      {4, 0, 3, nullptr, 3, 1},  // the budget bounds the files in flight too
      {0, 1, 1, "2", 1, 2},
      {5, 1, 1, "2", 1, 5},      // the job's value before the environment
  };
  for (int i = 0; i < 3; ++i) {
    const std::string f = src.File("f" + std::to_string(i) + ".bmp");
    WriteFile(f, MakeBmp24(8, 8, [](int x, int y) { return MakeRGB(uint8_t(x * 9), uint8_t(y * 9), 7); }));
  }
  for (const Case& c : cases) {
    // Cases without a value must remove the variable, or they would inherit it from an earlier
    // case.
    if (c.env)
      setenv(kThreadsEnvironmentVariable, c.env, 1);
    else
      unsetenv(kThreadsEnvironmentVariable);
    ConversionJob job = ConversionJob::SettingsDefaults();
    job.OutputFormat = kOutBMP;
    // All cases write the same names into one folder, so later ones have to replace the files of
    // earlier ones.
    job.FileExistsMode = kFileExistsReplace;
    job.DestinationFolder = dst.Dir();
    job.Threads = c.threads;
    job.Jobs = c.jobs;
    TSourceList l;
    for (int i = 0; i < c.files; ++i) l.AddFiles({src.File("f" + std::to_string(i) + ".bmp")});
    TRecordingFrontEnd ui;
    TBatchImages images;
    TBatchDriver driver(job, l, ui, images);
    ASSERT_EQ(driver.StartConversion(), srConverted);
    EXPECT_EQ(driver.LastRun(), rrSucceeded);
    EXPECT_EQ(driver.JobsUsed(), c.wantJobs) << c.threads << " " << c.jobs;
    EXPECT_EQ(driver.ThreadsPerJobUsed(), c.wantThreads) << c.threads << " " << c.jobs;
  }
  // Without isolation the files are converted here, and the count the
  // resampler sees during the run comes back afterwards.
  SetThreadCountOverride(0);
  ConversionJob job = ConversionJob::SettingsDefaults();
  job.OutputFormat = kOutBMP;
  job.DestinationFolder = dst.Dir();
  job.Isolation = false;
  job.Threads = 3;
  // Doubling the size gives the resampler work to do, 8 x 8 pixels to 16 x 16.
  job.Resize = true;
  job.ScalePercent = 200;
  job.Filter = 5;
  TSourceList l;
  l.AddFiles({src.File("f0.bmp")});
  TRecordingFrontEnd ui;
  std::set<int> seen;
  // Samples the count from inside the run, the only time the job's 3 is in force; by the time
  // StartConversion() returns it must be gone again.
  ui.OnProcess = [&] { seen.insert(ProcessorCoreCount()); };
  TBatchImages images;
  TBatchDriver driver(job, l, ui, images);
  ASSERT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(seen.count(3), 1u);
  EXPECT_EQ(ThreadCountOverride(), 0);
}

TEST(OutputOptionsCli, OptionsAndKeysCheckTheirValues) {
  TempFolder t;
  const std::string a = t.File("a.bmp");
  // A real picture, so that the bad value is the only thing wrong with the command.
  WriteFile(a, MakeBmp24(2, 2, [](int, int) { return MakeRGB(1, 2, 3); }));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Most numeric cases lie just past the end of their range, such as 4 for 0..3 and 6 for 0..5.
  // The --threads option refuses 0, while the Threads key accepts it, as its range of 0..256
  // shows.
  const Case cases[] = {
      {{"--subsampling", "411", a}, "--subsampling must be 420, 422, 444 (also 4:2:0, 4:2:2, 4:4:4) or auto, got \"411\""},
      {{"--png-filter", "best", a}, "--png-filter must be one of none, sub, up, average, paeth, adaptive"},
      {{"--png-strategy", "lz", a}, "--png-strategy must be one of auto, default, filtered, huffman, rle, fixed"},
      {{"--threads", "0", a}, "--threads must be 1..256, got \"0\""},
      {{"--threads", "two", a}, "--threads must be 1..256, got \"two\""},
      {{"--set", "JPEG_Subsampling=4", a}, "\"JPEG_Subsampling\" must be 0..3"},
      {{"--set", "PNG_Filter=6", a}, "\"PNG_Filter\" must be 0..5"},
      {{"--set", "Dither=2", a}, "\"Dither\" must be 0 or 1"},
      {{"--set", "Threads=300", a}, "\"Threads\" must be 0..256"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    TCliConvertEnv env;
    EXPECT_EQ(CliConvertWith(c.args, out, err, env), 2) << c.message;
    // Looks for the message within the text, so whatever else is printed around it does not
    // matter.
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.message << "\n" << err.str();
  }
  std::ostringstream out, err;
  TCliConvertEnv env;
  ASSERT_EQ(CliConvertWith({"--help"}, out, err, env), 0);
  // The help must name the environment variable and the Convert.ini keys as well as the options,
  // so a renamed one has to be changed there too.
  for (const char* option : {"--subsampling", "--optimize", "--progressive", "--png-filter", "--png-strategy",
                             "--dither", "--threads", "LUMORA_THREADS", "JPEG_Subsampling", "Threads"})
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace lumora
