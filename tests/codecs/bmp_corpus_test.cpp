// The public BMP suite in the shared corpus: every valid file decodes to its
// reference rendering, questionable ones decode without harm and match where
// the rendering is defined. Skips when the corpus folder is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/codecs/bmp_test_util.h"

namespace lumora {
namespace {

using namespace bmptest;

// One image row of the index. expect holds the verdict that the tests compare with "valid", and
// refs stays empty until ReadIndex has read the whole index.
struct SuiteFile {
  std::string file, expect, description;
  std::vector<std::string> refs;
};

std::string CorpusDir() { return std::string(LUMORA_CORPUS_DIR) + "/bmpsuite"; }

// Image and reference rows may come in either order: references are collected under the name of
// their image and attached after the last line. If the index can't be opened the result is empty,
// and the count check at the end of each test then fails.
std::vector<SuiteFile> ReadIndex() {
  std::vector<SuiteFile> files;
  std::ifstream in(std::string(LUMORA_CORPUS_DIR) + "/INDEX.tsv");
  std::string line;
  std::map<std::string, std::vector<std::string>> refs;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, '\t')) f.push_back(cell);
    // getline yields no cell after a trailing tab, so an image row with an empty last column has
    // four cells and is dropped here. A reference row needs a sixth cell, the image it belongs to.
    if (f.size() < 5 || f[0] != "bmpsuite") continue;
    if (f[2] == "img") files.push_back({f[1], f[3], f[4], {}});
    if (f[2] == "ref" && f.size() >= 6) refs[f[5]].push_back(f[1]);
  }
  for (SuiteFile& s : files) s.refs = refs[s.file];
  return files;
}

// The reference that fits the decoded size, preferring the rendering that
// shows undefined pixels as palette entry 0 and the unstretched one.
std::string PickRef(const SuiteFile& s, int w, int h, Rgba& out) {
  std::vector<std::string> order = s.refs;
  // Lower ranks are tried first: "x-0.png" beats "x-e.png", then come plain names, and "-b" or
  // "-v" names are the last resort.
  auto rank = [](const std::string& n) {
    if (n.size() > 6 && n.compare(n.size() - 6, 6, "-0.png") == 0) return 0;
    if (n.size() > 6 && n.compare(n.size() - 6, 6, "-e.png") == 0) return 1;
    if (n.size() > 6 && (n.compare(n.size() - 6, 6, "-b.png") == 0 || n.compare(n.size() - 6, 6, "-v.png") == 0))
      return 3;
    return 2;
  };
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
  // Each attempt may overwrite out, so out only counts when the returned name is not empty.
  for (const std::string& r : order) {
    if (DecodeWithImageMagick(CorpusDir() + "/" + r, out) && out.width == w && out.height == h) return r;
  }
  return "";
}

// maxDelta covers every compared pixel, also those within the tolerance, so it may be above zero
// while bad is zero.
struct Diff {
  int compared = 0, bad = 0, maxDelta = 0;
};

// Compares colours where the reference is opaque.
Diff CompareRgb(TIEBitmap& bmp, const Rgba& ref, int tolerance) {
  Diff d;
  for (int y = 0; y < ref.height; ++y)
    for (int x = 0; x < ref.width; ++x) {
      const uint8_t* q = ref.At(x, y);
      if (q[3] != 255) continue;
      TRGB p = bmp.GetPixelAs24(x, y);
      // The worst channel decides, so a pixel counts as bad at most once.
      int delta = std::max({std::abs(p.r - q[0]), std::abs(p.g - q[1]), std::abs(p.b - q[2])});
      ++d.compared;
      d.maxDelta = std::max(d.maxDelta, delta);
      if (delta > tolerance) ++d.bad;
    }
  return d;
}

class BmpSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the bodies can take the folder and the
    // converter as given.
    if (!std::filesystem::exists(CorpusDir())) GTEST_SKIP() << "corpus not present: " << CorpusDir();
    if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick convert not installed";
  }
};

bool Is16Bit(const SuiteFile& s) { return s.description.find(" 16bpp") != std::string::npos; }
bool IsBitFields(const SuiteFile& s) { return s.description.find("BITFIELDS") != std::string::npos; }

TEST_F(BmpSuiteTest, ValidFilesMatchTheirReferences) {
  int checked = 0;
  for (const SuiteFile& s : ReadIndex()) {
    if (s.expect != "valid") continue;
    SCOPED_TRACE(s.file);
    for (bool native : {false, true}) {
      ReadOptions o;
      o.native = native;
      auto r = ReadBytes(LoadBytes(CorpusDir() + "/" + s.file), o);
      ASSERT_FALSE(r->aborted) << r->reason;
      Rgba ref;
      const std::string refName = PickRef(s, r->bitmap.Width(), r->bitmap.Height(), ref);
      ASSERT_FALSE(refName.empty()) << "no reference of size " << r->bitmap.Width() << "x" << r->bitmap.Height();
      // Channels of 5 or 6 bits have to be widened to 8, where two decoders may round one step
      // apart; other depths must match exactly.
      Diff d = CompareRgb(r->bitmap, ref, Is16Bit(s) ? 1 : 0);
      // Every pixel must have been compared, which also demands that the reference of a valid file
      // is opaque throughout.
      EXPECT_EQ(d.compared, ref.width * ref.height) << refName;
      EXPECT_EQ(d.bad, 0) << refName << " max delta " << d.maxDelta;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST_F(BmpSuiteTest, QuestionableFilesDecodeSafely) {
  int checked = 0;
  for (const SuiteFile& s : ReadIndex()) {
    if (s.expect == "valid") continue;
    SCOPED_TRACE(s.file);
    const Bytes data = LoadBytes(CorpusDir() + "/" + s.file);
    for (bool ignoreAlpha : {true, false}) {
      ReadOptions o;
      o.ignoreAlpha = ignoreAlpha;
      auto r = ReadBytes(data, o);
      if (r->aborted) {
        // Only the 2-bit files are refused (that depth is not decoded).
        EXPECT_NE(s.description.find(" 2bpp"), std::string::npos) << r->reason;
        EXPECT_EQ(r->reason, "BMP: unsupported bit count 2");
        // Refused files don't add to checked, which counts decoded reads here, up to two per file.
        continue;
      }
      Rgba ref;
      const std::string refName = PickRef(s, r->bitmap.Width(), r->bitmap.Height(), ref);
      ASSERT_FALSE(refName.empty());
      const int tolerance = Is16Bit(s) || IsBitFields(s) ? 1 : 0;
      Diff d = CompareRgb(r->bitmap, ref, tolerance);
      // Transparent reference pixels are left out of the comparison, so only some opaque ones are
      // required.
      EXPECT_GT(d.compared, 0) << refName;
      EXPECT_EQ(d.bad, 0) << refName << " max delta " << d.maxDelta;
      if (!r->mask.IsEmpty()) {
        int bad = 0;
        for (int y = 0; y < ref.height; ++y)
          for (int x = 0; x < ref.width; ++x)
            if (std::abs(int(r->mask.GetPixel(x, y)) - int(ref.At(x, y)[3])) > tolerance) ++bad;
        EXPECT_EQ(bad, 0) << refName << " alpha";
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

TEST_F(BmpSuiteTest, CutFilesAbortAndKeepTheirRows) {
  int checked = 0;
  for (const SuiteFile& s : ReadIndex()) {
    const Bytes data = LoadBytes(CorpusDir() + "/" + s.file);
    auto whole = ReadBytes(data);
    if (whole->aborted) continue;
    SCOPED_TRACE(s.file);
    const bool rle = s.description.find("RLE") != std::string::npos;
    // The fixed lengths leave nothing, one byte less than the 14-byte file header, part of a
    // 40-byte info header, and a little more than the 54 bytes of both.
    for (size_t len : {size_t(0), size_t(13), size_t(30), size_t(60), data.size() / 2, data.size() - 1}) {
      // (an RLE file that loses only its end-of-image escape is still whole)
      if (rle && len == data.size() - 1) continue;
      Bytes cut(data.begin(), data.begin() + long(len));
      for (bool native : {false, true}) {
        ReadOptions o;
        o.native = native;
        o.ignoreAlpha = false;
        auto r = ReadBytes(cut, o);
        EXPECT_TRUE(r->aborted) << len;
        EXPECT_FALSE(r->reason.empty()) << len;
      }
    }
    // Half a file keeps the rows that were there: the bottom row of an
    // uncompressed bottom-up file is the first one stored.
    if (!rle) {
      // Both reads use the default options, so their pixels can be compared directly.
      Bytes cut(data.begin(), data.begin() + long(data.size() / 2));
      auto r = ReadBytes(cut);
      ASSERT_FALSE(r->bitmap.IsEmpty());
      const int y = r->bitmap.Height() - 1;
      for (int x = 0; x < r->bitmap.Width(); ++x)
        EXPECT_TRUE(r->bitmap.GetPixelAs24(x, y) == whole->bitmap.GetPixelAs24(x, y));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace lumora
