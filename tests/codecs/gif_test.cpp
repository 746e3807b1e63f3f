// GIF codec: the LZW coder, reading frames, writing, frame insertion and the
// looping block, the batch driver's frame loop through TImageIO, bad input,
// and files exchanged with ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "codecs/gif/gif_lzw.h"
#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/mask.h"
#include "image/stream.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "tests/codecs/png_jpeg_test_util.h"

namespace lumora {
namespace {

using codectest::Bytes;
using codectest::Progress;
using codectest::Quote;
using codectest::RunTool;
using codectest::TempDir;
using codectest::WriteFile;
using codectest::ReadFile;

// ---------------------------------------------------------------- helpers

void Put16(Bytes& b, int v) {
  // GIF stores its 16-bit numbers low byte first, so 300 goes out as 0x2C 0x01.
  b.push_back(uint8_t(v & 0xFF));
  b.push_back(uint8_t((v >> 8) & 0xFF));
}

// Writes exactly the entries given. A GIF header can only announce power-of-two sizes, so BuildGif
// pads the vector before it calls this.
void PutTable(Bytes& b, const std::vector<TRGB>& t) {
  for (const TRGB& c : t) {
    b.push_back(c.r);
    b.push_back(c.g);
    b.push_back(c.b);
  }
}

// A frame of a hand-built GIF.
struct TestFrame {
  // The defaults describe a 4 x 3 frame, so a test that supplies twelve indices can leave the size
  // alone.
  int left = 0, top = 0, width = 4, height = 3;
  std::vector<TRGB> local;  // empty: none
  bool interlaced = false;
  bool gce = true;
  // A negative transparent index means none: the control block then carries a cleared flag and
  // index 0. With gce false none of these three values reaches the file.
  int disposal = 1, delay = 0, transparent = -1;
  std::vector<uint8_t> indices;  // width * height, display order
  // Must hold the code size byte, the sub-blocks and the terminator, which is the layout PackCodes
  // returns, because BuildGif copies it straight after the image descriptor.
  Bytes rawData;                 // replaces the encoded indices when not empty
};

// A GIF of the frames with the given global table (empty: none).
Bytes BuildGif(int screenW, int screenH, const std::vector<TRGB>& global, const std::vector<TestFrame>& frames,
               bool trailer = true) {
  // The signature is fixed at 89a whatever the frames contain, since control blocks belong to that
  // version.
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, screenW);
  Put16(b, screenH);
  // Smallest exponent whose table holds the colours, at least 1 because the format has no
  // one-entry table. Three or four colours give 2, five give 3.
  int gbits = 1;
  while ((1 << gbits) < int(global.size())) ++gbits;
  // Bit 7 announces the table, and both the colour resolution and the size field hold the exponent
  // minus one. Four colours: 0x80 | (1 << 4) | 1 = 0x91.
  b.push_back(global.empty() ? 0 : uint8_t(0x80 | ((gbits - 1) << 4) | (gbits - 1)));
  // Background index and then aspect byte, at file offsets 11 and 12. Tests that need other values
  // patch those two bytes in the finished file.
  b.push_back(0);
  b.push_back(0);
  if (!global.empty()) {
    std::vector<TRGB> t = global;
    // A reader takes as many entries as the size field announces, so a shorter table is filled up
    // with black to keep the following blocks in place.
    t.resize(size_t(1) << gbits, TRGB{0, 0, 0});
    PutTable(b, t);
  }
  for (const TestFrame& f : frames) {
    if (f.gce) {
      b.insert(b.end(), {0x21, 0xF9, 0x04});
      // Disposal sits from bit 2 upwards and the transparency flag in bit 0: disposal 3 with a
      // transparent index gives (3 << 2) | 1 = 0x0D.
      b.push_back(uint8_t((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
      Put16(b, f.delay);
      b.push_back(uint8_t(f.transparent >= 0 ? f.transparent : 0));
      b.push_back(0);
    }
    b.push_back(0x2C);
    Put16(b, f.left);
    Put16(b, f.top);
    Put16(b, f.width);
    Put16(b, f.height);
    int lbits = 1;
    while ((1 << lbits) < int(f.local.size())) ++lbits;
    // Unlike the screen descriptor, this byte has no colour resolution field: bit 7 is the table,
    // bit 6 interlacing, the low bits the size. An interlaced frame with two local colours gets
    // 0x80 | 0 | 0x40 = 0xC0.
    b.push_back(uint8_t((f.local.empty() ? 0 : 0x80 | (lbits - 1)) | (f.interlaced ? 0x40 : 0)));
    if (!f.local.empty()) {
      std::vector<TRGB> t = f.local;
      t.resize(size_t(1) << lbits, TRGB{0, 0, 0});
      PutTable(b, t);
    }
    if (!f.rawData.empty()) {
      b.insert(b.end(), f.rawData.begin(), f.rawData.end());
    } else {
      TMemoryStream s;
      // The index width follows the largest index, not the colour table, so a test can store
      // indices that its table does not have. Index 3 stays at 2 bits, index 4 raises it to 3.
      int bits = 2;
      for (uint8_t v : f.indices)
        while ((1 << bits) <= v) ++bits;
      // The indices are passed in display order; the encoder does the reordering when the frame is
      // interlaced.
      EXPECT_TRUE(GifLzwEncode(s, f.height, f.width, bits, f.indices.data(), f.interlaced));
      b.insert(b.end(), s.Data().begin(), s.Data().end());
    }
  }
  // Leaving the trailer off lets a test append further blocks behind the last image.
  if (trailer) b.push_back(0x3B);
  return b;
}

// Packs LZW codes least significant bit first, each with its own width, into
// one data sub-block stream (code size byte, blocks, terminator).
Bytes PackCodes(int codeSize, const std::vector<std::pair<int, int>>& codes, bool terminate = true) {
  // New codes are placed above the bits still waiting in acc, and whole bytes leave from the
  // bottom. {4,3} {1,3} {2,3} add up to 4 + 8 + 128 = 0x8C, with one zero bit left for the next
  // byte. The caller chooses the widths, so it has to widen them where the decoder would.
  Bytes data;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      data.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  // Leftover bits get a byte of their own with zeros above them. A test about data that just stops
  // must therefore fill its last byte exactly, or the padding could be read as part of another
  // code.
  if (bits) data.push_back(uint8_t(acc));
  Bytes out = {uint8_t(codeSize)};
  // A sub-block's length is a single byte, so longer data is split after each 255 bytes.
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + n));
  }
  if (terminate) out.push_back(0);
  return out;
}

// Holds what one read fills in. Tests make a fresh one for each frame, so a bitmap, mask or abort
// flag left by an earlier read cannot satisfy an expectation. The frames field receives the number
// of frames in the file, not the index that was read.
struct ReadResult {
  TIEBitmap bitmap;
  TIEMask mask;
  TIOParamsVals params;
  Progress progress;
  int frames = 0;
};

// Sets just the image index, so options a test has put into r.params beforehand, such as the
// native pixel format or a replacement decoder, reach the codec. It expects nothing itself: the
// caller has to look at r.progress, because some reads are meant to abort.
void ReadGif(const Bytes& data, ReadResult& r, int index = 0, bool parametersOnly = false) {
  TBorrowedMemoryStream s(data.data(), data.size());
  r.params.SetImageIndex(index);
  ReadGifStream(s, &r.bitmap, r.frames, false, &r.mask, parametersOnly, r.progress.rec, r.params);
}

// Treats an abort as a test failure, so it suits writes that should succeed. A test that wants the
// writer to fail calls WriteGifStream directly with its own Progress.
Bytes WriteGif(TIEBitmap& bitmap, TIOParamsVals& params, Progress* progress = nullptr) {
  TMemoryStream s;
  Progress local;
  WriteGifStream(s, &bitmap, params, (progress ? *progress : local).rec);
  EXPECT_FALSE((progress ? *progress : local).aborted) << (progress ? *progress : local).reason;
  return s.Data();
}

// A 24-bit image from a colour function.
void MakeImage(TIEBitmap& b, int w, int h, const std::function<TRGB(int, int)>& colour) {
  // The rows are filled through a TRGB pointer, which is valid only for the 24-bit format
  // requested here. Tests call this repeatedly on one bitmap, and add alpha or convert the format
  // afterwards.
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    TRGB* p = reinterpret_cast<TRGB*>(b.Row(y));
    for (int x = 0; x < w; ++x) p[x] = colour(x, y);
  }
}

// A picture of at most 8 colours with edges and areas.
TRGB EightColours(int x, int y) {
  // With eight colours the picture fits a 3-bit table exactly, so files written with 3 bits or
  // more can be compared pixel by pixel without quantisation loss.
  static const TRGB kColours[8] = {MakeRGB(255, 0, 0),   MakeRGB(0, 128, 0),   MakeRGB(0, 0, 255),
                                   MakeRGB(250, 250, 0), MakeRGB(0, 0, 0),     MakeRGB(255, 255, 255),
                                   MakeRGB(90, 20, 160), MakeRGB(10, 200, 190)};
  // The divisions make small areas and the product term breaks them up. Pixel (4, 3) gives 1 + 3 +
  // 12 % 5 = 6, the violet entry. In row 0 the last two terms vanish, leaving x / 3.
  return kColours[((x / 3) + (y / 2) * 3 + (x * y) % 5) % 8];
}

// Goes through the 24-bit view of each pixel, row after row, so bitmaps of different pixel formats
// compare equal when they show the same colours.
std::vector<TRGB> PixelsOf(TIEBitmap& b) {
  std::vector<TRGB> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.GetPixelAs24(x, y));
  return out;
}

// Positions of the blocks of a GIF: counts of frames, local tables and
// NETSCAPE blocks, and the loop count of the last one.
struct GifLayout {
  // A loopCount of -1 means that no NETSCAPE block was met, which keeps it apart from a stored
  // count of 0.
  int frames = 0, localTables = 0, loopBlocks = 0, loopCount = -1, comments = 0;
  std::vector<int> delays;
};
// Walks the blocks by their length bytes without calling the codec, so the writer's output is
// judged by something other than the library's own reader. It stops at the trailer, and data too
// short for a header gives zero counts.
GifLayout Layout(const Bytes& d) {
  GifLayout l;
  // Six signature bytes and the seven-byte screen descriptor come before the optional global
  // table.
  size_t p = 13;
  if (d.size() < 13) return l;
  // The size field n stands for 2 << n entries of three bytes. Flags 0x91 have n = 1, so four
  // entries or 12 bytes, and the first block starts at 25.
  if (d[10] & 0x80) p += 3 * (size_t(2) << (d[10] & 7));
  while (p < d.size()) {
    if (d[p] == 0x21 && p + 1 < d.size()) {
      const uint8_t label = d[p + 1];
      if (label == 0xFF && p + 14 <= d.size() && std::memcmp(&d[p + 3], "NETSCAPE2.0", 11) == 0) {
        ++l.loopBlocks;
        l.loopCount = d[p + 16] | (d[p + 17] << 8);
      }
      if (label == 0xF9) l.delays.push_back(d[p + 4] | (d[p + 5] << 8));
      if (label == 0xFE) ++l.comments;
      // Extensions share one form, introducer, label, then sub-blocks up to a zero length. This
      // jump therefore passes over labels the function does not count as well.
      size_t q = p + 2;
      while (q < d.size() && d[q]) q += d[q] + 1;
      p = q + 1;
    } else if (d[p] == 0x2C) {
      ++l.frames;
      const uint8_t flags = d[p + 9];
      size_t q = p + 10;
      if (flags & 0x80) {
        ++l.localTables;
        q += 3 * (size_t(2) << (flags & 7));
      }
      // The code size byte stands before the first sub-block length. Taken for a length itself, it
      // would throw the walk off course.
      ++q;
      while (q < d.size() && d[q]) q += d[q] + 1;
      p = q + 1;
    } else if (d[p] == 0x3B) {
      break;
    } else {
      // A byte that starts no known block is stepped over singly until a block start turns up.
      ++p;
    }
  }
  return l;
}

// ---------------------------------------------------------------- LZW

TEST(GifLzw, EncodeDecodeRoundTrip) {
  struct Case {
    int w, h, bits;
    bool interlaced;
    int kind;  // 0 random, 1 runs, 2 ramp
  };
  // The list covers a single pixel, 1-bit data, widths and heights above 255, images under eight
  // rows and both row orders. Random data keeps strings short, while runs and ramps build long
  // table entries.
  const Case cases[] = {
      {1, 1, 1, false, 0},   {7, 5, 2, false, 0},    {13, 9, 1, true, 1},   {100, 37, 4, true, 0},
      {256, 64, 8, false, 0}, {300, 200, 8, false, 0}, {300, 200, 8, true, 1}, {640, 3, 8, false, 2},
      {1, 257, 3, true, 2},
  };
  // A fixed seed gives the same indices on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bits " + std::to_string(c.bits));
    std::vector<uint8_t> idx(size_t(c.w) * c.h);
    for (size_t i = 0; i < idx.size(); ++i) {
      // The mask keeps values inside the case's depth: 3 bits give m = 7. Runs are 17 pixels long,
      // which does not divide the row widths used, so they start at shifting columns.
      const int m = (1 << c.bits) - 1;
      idx[i] = uint8_t(c.kind == 0 ? int(rng() & m) : c.kind == 1 ? int((i / 17) & m) : int(i & m));
    }
    TMemoryStream s;
    ASSERT_TRUE(GifLzwEncode(s, c.h, c.w, c.bits, idx.data(), c.interlaced));
    // GIF allows no minimum code size below 2, so the 1-bit images are stored with a size byte of
    // 2.
    EXPECT_EQ(s.Data()[0], std::max(2, c.bits));
    EXPECT_EQ(s.Data().back(), 0);  // block terminator
    s.SetPosition(0);
    // Prefilled so that positions the decoder skips show up: 0xEE is no possible index at depths
    // of 1 to 4 bits.
    std::vector<uint8_t> back(idx.size(), 0xEE);
    EXPECT_TRUE(GifLzwDecode(s, c.h, c.w, back.data(), c.interlaced));
    // The decoder has to consume the block terminator too, since the next block of a file is
    // parsed from where it stops.
    EXPECT_EQ(s.Position(), s.Size());
    EXPECT_EQ(back, idx);
  }
}

TEST(GifLzw, InterlaceOrder) {
  int order[10];
  GifInterlaceOrder(10, order);
  // Entry k is the image row stored in place k. The four passes over ten rows take 0 and 8, then
  // 4, then 2 and 6, then the odd rows. The inverse mapping would have 5 in place 1, so this also
  // fixes the direction.
  const int expected[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  EXPECT_TRUE(std::equal(order, order + 10, expected));
}

TEST(GifLzw, HandMadeCodeStreams) {
  // Code size 2: Clear 4, End 5, first free 6, codes of 3 bits until the
  // next free code reaches 8.
  struct Case {
    const char* name;
    Bytes data;
    int pixels;
    bool ok;
    std::vector<uint8_t> expected;  // decoded prefix; 0xEE = untouched
  };
  // In the plain stream, code 2 after code 1 defines entry 6 as the pair 1 2. Sending 6 then
  // yields that pair again, hence 1 2 1 2. In the second stream, 6 arrives before its entry is
  // complete and stands for the previous string plus its own first index.
  const Case cases[] = {
      {"plain", PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 3}}), 4, true, {1, 2, 1, 2}},
      // KwKwK: code 6 is being defined by its own use.
      {"kwkwk", PackCodes(2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 3, true, {1, 1, 1}},
      // The first code after Clear must be a root; 7 counts as 0.
      {"first code out of range", PackCodes(2, {{4, 3}, {7, 3}, {3, 3}, {5, 3}}), 2, true, {0, 3}},
      // Code 7 while the next free code is 7 would be fine; 7 while it is 6
      // is beyond the table: decoding stops, the indices before it stay.
      {"code beyond table", PackCodes(2, {{4, 3}, {1, 3}, {7, 3}, {1, 3}, {5, 3}}), 4, false, {1, 0xEE, 0xEE, 0xEE}},
      // End before the image is full.
      {"early end", PackCodes(2, {{4, 3}, {3, 3}, {5, 3}}), 3, false, {3, 0xEE, 0xEE}},
      // The sub-blocks stop without a terminator: fine once the image is
      // full, not before.
      // (Code size 3: four 4-bit codes fill two bytes exactly.)
      {"no terminator, image full", PackCodes(3, {{8, 4}, {2, 4}, {2, 4}, {3, 4}}, false), 3, true, {2, 2, 3}},
      {"no terminator, image short", PackCodes(3, {{8, 4}, {2, 4}, {2, 4}, {3, 4}}, false), 5, false,
       {2, 2, 3, 0xEE, 0xEE}},
      // Clear in the middle restarts the table and the width.
      {"clear again", PackCodes(2, {{4, 3}, {1, 3}, {4, 3}, {2, 3}, {5, 3}}), 2, true, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBorrowedMemoryStream s(c.data.data(), c.data.size());
    // No 2- or 3-bit index can be 0xEE, so comparing the whole buffer also proves that nothing was
    // written after the point where decoding stopped.
    std::vector<uint8_t> out(size_t(c.pixels), 0xEE);
    // Each stream is decoded as one row of c.pixels, which keeps row order out of the test. The
    // result is false whenever the row was not filled.
    EXPECT_EQ(GifLzwDecode(s, 1, c.pixels, out.data(), false), c.ok);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(GifLzw, BadMinimumCodeSizeRestoresThePosition) {
  // GIF code sizes run from 2 to 8, so these lie just outside that range or well beyond it.
  for (uint8_t size : {0, 1, 9, 12}) {
    // Apart from the size byte the stream is well formed, with one data byte and a terminator, so
    // the refusal can come from the size alone.
    Bytes data = {size, 1, 0x44, 0};
    TBorrowedMemoryStream s(data.data(), data.size());
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_FALSE(GifLzwDecode(s, 1, 4, out, false)) << int(size);
    // The size byte has been taken back, and the output stays untouched.
    EXPECT_EQ(s.Position(), 0);
    EXPECT_EQ(out[0], 0xEE);
  }
  // A stream without even a size byte has to fail rather than report an empty image.
  Bytes empty;
  TBorrowedMemoryStream s(empty.data(), 0);
  uint8_t out[1] = {0xEE};
  EXPECT_FALSE(GifLzwDecode(s, 1, 1, out, false));
}

TEST(GifLzw, TableFullKeepsTwelveBitCodes) {
  // 80,000 random 8-bit indices fill the table many times over: the encoder
  // sends Clear whenever it is full, and the decoder must follow.
  std::mt19937 rng(3);
  // Random indices seldom repeat a string, so nearly each one adds an entry. Codes 258 to 4095
  // give room for 3,838 entries, which makes some twenty fills out of 80,000 indices.
  std::vector<uint8_t> idx(80000);
  for (auto& v : idx) v = uint8_t(rng());
  TMemoryStream s;
  // The 200 rows of 400 account for the 80,000 indices. Encoder and decoder must agree on the
  // width at each step, because one code read with the wrong width shifts everything after it.
  ASSERT_TRUE(GifLzwEncode(s, 200, 400, 8, idx.data(), false));
  s.SetPosition(0);
  std::vector<uint8_t> back(idx.size());
  EXPECT_TRUE(GifLzwDecode(s, 200, 400, back.data(), false));
  EXPECT_EQ(back, idx);
}

// ---------------------------------------------------------------- reading

std::vector<TRGB> Gray4() { return {MakeRGB(0, 0, 0), MakeRGB(85, 85, 85), MakeRGB(170, 170, 170), MakeRGB(255, 255, 255)}; }

TEST(GifRead, HeaderAndFrameFields) {
  TestFrame f;
  // The values differ from the defaults and mostly from one another, so a field read from a wrong
  // offset is noticed.
  f.left = 3, f.top = 2, f.width = 4, f.height = 3, f.delay = 77, f.disposal = 3, f.transparent = 2;
  f.interlaced = true;
  f.indices = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1};
  Bytes gif = BuildGif(20, 10, Gray4(), {f});
  // Both bytes are patched because BuildGif writes zeros there. Index 3 selects white in Gray4,
  // which is the colour expected for GifBackground below.
  gif[11] = 3;  // background index
  // The pixel aspect is (49 + 15) / 64 = 1, that is, square pixels.
  gif[12] = 49;  // aspect byte
  ReadResult r;
  ReadGif(gif, r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  EXPECT_EQ(r.params.GifVersion, "GIF89a");
  EXPECT_EQ(r.params.GifScreenWidth, 20);
  EXPECT_EQ(r.params.GifScreenHeight, 10);
  EXPECT_EQ(r.params.GifAspectByte, 49);
  EXPECT_EQ(r.params.GifBackground, MakeRGB(255, 255, 255));
  EXPECT_EQ(r.params.GifFrameLeft, 3);
  EXPECT_EQ(r.params.GifFrameTop, 2);
  EXPECT_EQ(r.params.Width, 4);
  EXPECT_EQ(r.params.Height, 3);
  EXPECT_EQ(r.params.GifDelay, 77);
  EXPECT_EQ(r.params.GifDisposal, 3);
  EXPECT_TRUE(r.params.GifInterlaced);
  EXPECT_TRUE(r.params.GifHasTransparentColor);
  // Reported as the colour behind index 2 of the table, not as the index.
  EXPECT_EQ(r.params.GifTransparentColor, MakeRGB(170, 170, 170));
  // Two bits follow from the four-entry table in the file, although the bitmap itself is delivered
  // as 24-bit.
  EXPECT_EQ(r.params.BitsPerSample, 2);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.ColorMap.size(), 4u);
  // A GIF stores no resolution, so this value comes from the library and not from the file.
  EXPECT_EQ(r.params.DpiX(), 300);
  EXPECT_EQ(r.params.GifFrameCount, 1);
  EXPECT_EQ(r.params.ImageCount(), 1);
  ASSERT_EQ(r.bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(r.bitmap.GetPixel24(1, 0), MakeRGB(85, 85, 85));
  // This pixel also proves the row order. Three interlaced rows are stored as 0, 2, 1, so without
  // reordering row 1 would show the data of row 2, and this pixel would be black instead of white.
  EXPECT_EQ(r.bitmap.GetPixel24(0, 1), MakeRGB(255, 255, 255));
  // The two pixels of index 2 are transparent.
  ASSERT_FALSE(r.mask.IsEmpty());
  // Index 2 stands at positions 2 and 5 of the list, which are (2, 0) and (1, 1) at width 4. In
  // the mask 0 is transparent and 255 opaque.
  EXPECT_EQ(r.mask.GetPixel(2, 0), 0);
  EXPECT_EQ(r.mask.GetPixel(1, 1), 0);
  EXPECT_EQ(r.mask.GetPixel(0, 0), 255);
}

TEST(GifRead, FrameSelectionAndCount) {
  std::vector<TestFrame> frames(5);
  for (int k = 0; k < 5; ++k) {
    // Delays of 10 to 50 identify each frame independently of its pixels.
    frames[size_t(k)].width = 3, frames[size_t(k)].height = 2, frames[size_t(k)].delay = 10 * (k + 1);
    frames[size_t(k)].indices.assign(6, uint8_t(k % 4));
    frames[size_t(k)].local = k == 4 ? std::vector<TRGB>{MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)} : std::vector<TRGB>{};
  }
  // The last frame uses index 1 so that table selection matters: its local table gives (4, 5, 6),
  // while the global table would give gray 85.
  frames[4].indices.assign(6, 1);
  const Bytes gif = BuildGif(3, 2, Gray4(), frames);
  for (int k = 0; k < 5; ++k) {
    ReadResult r;
    ReadGif(gif, r, k);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    // The whole file is counted whichever frame is asked for, including the frames after it.
    EXPECT_EQ(r.frames, 5);
    EXPECT_EQ(r.params.GifFrameCount, 5);
    EXPECT_EQ(r.params.GifDelay, 10 * (k + 1));
    EXPECT_EQ(r.bitmap.GetPixel24(2, 1), k == 4 ? MakeRGB(4, 5, 6) : Gray4()[size_t(k % 4)]);
  }
  // Parameters only: the count and the frame's fields, no pixels.
  ReadResult p;
  // Frame 2 has delay 30, so the parameters must come from the requested frame and not from the
  // first one, even though no pixels are decoded.
  ReadGif(gif, p, 2, true);
  EXPECT_FALSE(p.progress.aborted);
  EXPECT_EQ(p.params.GifFrameCount, 5);
  EXPECT_EQ(p.params.GifDelay, 30);
  EXPECT_TRUE(p.bitmap.IsEmpty());
}

TEST(GifRead, PixelFormats) {
  struct Case {
    const char* name;
    std::vector<TRGB> table;
    bool native;
    TIEPixelFormat format;
  };
  // Only a table with black first and white second becomes a 1-bit image. The reversed table has
  // the same two colours, but its indices would mean the opposite, so it is delivered as 24-bit.
  // With the native format requested, red and blue keep their palette.
  const Case cases[] = {
      {"black and white", {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}, false, ie1g},
      {"black and white, native", {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)}, true, ie1g},
      {"white and black", {MakeRGB(255, 255, 255), MakeRGB(0, 0, 0)}, false, ie24RGB},
      {"red and blue", {MakeRGB(255, 0, 0), MakeRGB(0, 0, 255)}, false, ie24RGB},
      {"red and blue, native", {MakeRGB(255, 0, 0), MakeRGB(0, 0, 255)}, true, ie8p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFrame f;
    // Nine pixels make a 1-bit row reach into a second byte, which tests the bit packing at the
    // boundary.
    f.width = 9, f.height = 2;
    f.indices = {0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0};
    ReadResult r;
    r.params.NativePixelFormat = c.native;
    ReadGif(BuildGif(9, 2, c.table, {f}), r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    ASSERT_EQ(r.bitmap.PixelFormat(), c.format);
    // Describes the file's two-entry table, so it stays 1 whatever format the bitmap has.
    EXPECT_EQ(r.params.BitsPerSample, 1);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(r.bitmap.GetPixelAs24(x, y), c.table[f.indices[size_t(y * 9 + x)]]);
    if (c.format == ie8p) {
      // A palette image must carry the stored index itself, not just a matching colour.
      EXPECT_EQ(r.bitmap.GetPixel8(1, 0), 1);
    }
  }
}

TEST(GifRead, TransparentIndexThatNoPixelUsesGivesNoMask) {
  TestFrame f;
  // The control block declares index 3 transparent while the image consists of index 1. The
  // parameters still report the transparency, but a mask without a transparent pixel is not
  // delivered.
  f.transparent = 3;
  f.indices.assign(12, 1);
  ReadResult r;
  ReadGif(BuildGif(4, 3, Gray4(), {f}), r);
  EXPECT_FALSE(r.progress.aborted);
  EXPECT_TRUE(r.params.GifHasTransparentColor);
  EXPECT_TRUE(r.mask.IsEmpty());
  // Through the load bracket: no alpha channel.
  TempDir dir;
  WriteFile(dir.File("t.gif"), BuildGif(4, 3, Gray4(), {f}));
  TIEBitmap image;
  TImageIO io(&image);
  io.LoadFromFile(dir.File("t.gif"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_FALSE(image.HasAlphaChannel());
}

TEST(GifRead, CommentsOfTheWholeFile) {
  TestFrame f;
  f.indices.assign(12, 0);
  // Built without the trailer so that the comment extension lands behind the image. Reading frame
  // 0 must go on past that frame to find it.
  Bytes gif = BuildGif(4, 3, Gray4(), {f}, false);
  const std::string text = "made here";
  gif.insert(gif.end(), {0x21, 0xFE, uint8_t(text.size())});
  gif.insert(gif.end(), text.begin(), text.end());
  // A second sub-block of three bytes, 'a', 0, 'b', then the terminator and the trailer. Its text
  // ends at the embedded zero, so "a" is what the reader returns.
  gif.insert(gif.end(), {3, 'a', 0, 'b', 0, 0x3B});
  ReadResult r;
  // Comments present before the read must be replaced, not added to.
  r.params.GifComments = {"stale"};
  ReadGif(gif, r);
  EXPECT_FALSE(r.progress.aborted);
  EXPECT_EQ(r.params.GifComments, (std::vector<std::string>{"made here", "a"}));
}

TEST(GifRead, BadInput) {
  TestFrame good;
  // Eight pixels per row with indices repeating 0 to 3, so the colour of pixel i is simply Gray4
  // entry i % 4.
  good.width = 8, good.height = 4;
  for (int i = 0; i < 32; ++i) good.indices.push_back(uint8_t(i % 4));
  const Bytes valid = BuildGif(8, 4, Gray4(), {good});

  // The colour of pixel i (row after row) in a clean decode.
  using Expect = std::function<TRGB(int)>;
  const Expect plain = [](int i) { return Gray4()[size_t(i % 4)]; };
  struct Case {
    const char* name;
    Bytes data;
    int index;
    const char* reason;  // substring; nullptr: no abort
    int keptRows;        // rows expected decoded (-1: no image at all)
    Expect expect;
  };
  std::vector<Case> cases;
  cases.push_back({"not a GIF", Bytes{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, 0, "not a GIF", -1, plain});
  cases.push_back({"empty", Bytes{}, 0, "no data", -1, plain});
  // Nine of the thirteen header bytes: the signature is intact but the screen descriptor is cut.
  cases.push_back({"short header", Bytes(valid.begin(), valid.begin() + 9), 0, "truncated header", -1, plain});
  // Sixteen bytes leave one complete entry of the four that the header announces.
  cases.push_back({"short global table", Bytes(valid.begin(), valid.begin() + 16), 0, "colour table", -1, plain});
  {
    // Cut inside the image data: the first rows are kept.
    TestFrame f = good;
    f.height = 40;
    f.indices.clear();
    // A less regular pattern than i % 4 keeps the compressed data long enough to lose its end and
    // still hold the first row.
    for (int i = 0; i < 320; ++i) f.indices.push_back(uint8_t((i * 7 / 5) % 4));
    Bytes full = BuildGif(8, 40, Gray4(), {f});
    // The cut takes the trailer, the terminator and the tail of the data. Just the first row is
    // compared, so the case does not depend on how far the decoder got.
    cases.push_back({"truncated data", Bytes(full.begin(), full.end() - 30), 0, "truncated image data", 1,
                     [](int i) { return Gray4()[size_t((i * 7 / 5) % 4)]; }});
  }
  // The file has one frame, with index 0.
  cases.push_back({"frame not there", valid, 3, "frame 3 not found", -1, plain});
  {
    TestFrame f = good;
    // Clear, 1, 2, then 7 while the next free code is 7 (fine: 2 2); the
    // width is now 4 bits and 15 lies above the next free code 8.
    f.rawData = PackCodes(2, {{4, 3}, {1, 3}, {2, 3}, {7, 3}, {15, 4}});
    // Four of the eight pixels of the first row are decoded before the bad code. Zero kept rows
    // therefore means that a bitmap must exist but none of its rows is compared.
    cases.push_back({"code beyond table", BuildGif(8, 4, Gray4(), {f}), 0, "corrupt", 0, plain});
  }
  {
    TestFrame f = good;
    // The LZW data is sound here; the error appears only when indices are turned into colours. The
    // read reports it, yet keeps the image with entry 0 in place of the missing colour.
    f.indices.assign(32, 3);  // index 3 with a two-entry table
    cases.push_back({"palette shorter than indices", BuildGif(8, 4, {MakeRGB(9, 9, 9), MakeRGB(200, 0, 0)}, {f}), 0,
                     "beyond the colour table", 4, [](int) { return MakeRGB(9, 9, 9); }});
  }
  {
    TestFrame f = good;
    // The descriptor claims over four billion pixels, while the data holds a single index. The
    // read has to give up without delivering a bitmap.
    f.width = 65535, f.height = 65535;
    f.rawData = PackCodes(2, {{4, 3}, {1, 3}, {5, 3}});
    cases.push_back({"huge frame, no data", BuildGif(8, 4, Gray4(), {f}), 0, "not backed", -1, plain});
  }
  {
    TestFrame f = good;
    f.rawData = {12, 1, 0, 0};
    cases.push_back({"bad code size", BuildGif(8, 4, Gray4(), {f}), 0, "minimum code size", -1, plain});
  }
  {
    // A frame beyond the logical screen is read as stored.
    TestFrame f = good;
    // Position and screen size do not limit the decoding: a frame at (500, 300) on an 8 x 4 screen
    // gives its full 8 x 4 pixels and no abort.
    f.left = 500, f.top = 300;
    cases.push_back({"frame outside the screen", BuildGif(8, 4, Gray4(), {f}), 0, nullptr, 4, plain});
  }
  {
    // Removes the trailer and adds bytes that start no block. The reader must pass over them and
    // take the end of the data as the end of the file.
    Bytes noTrailer(valid.begin(), valid.end() - 1);
    noTrailer.insert(noTrailer.end(), {0x00, 0x17, 0x00});  // stray bytes, then the end
    cases.push_back({"stray bytes, no trailer", noTrailer, 0, nullptr, 4, plain});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r;
    ReadGif(c.data, r, c.index);
    if (c.reason) {
      EXPECT_TRUE(r.progress.aborted);
      // The reason is matched by substring, so wording around the key phrase may change without
      // breaking the test.
      EXPECT_NE(r.progress.reason.find(c.reason), std::string::npos) << r.progress.reason;
    } else {
      EXPECT_FALSE(r.progress.aborted) << r.progress.reason;
    }
    // An abort does not by itself decide about the bitmap: some failures leave a partial image,
    // others leave none.
    if (c.keptRows < 0) {
      EXPECT_TRUE(r.bitmap.IsEmpty());
      continue;
    }
    ASSERT_FALSE(r.bitmap.IsEmpty());
    const int w = r.bitmap.Width();
    for (int y = 0; y < c.keptRows; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(r.bitmap.GetPixel24(x, y), c.expect(y * w + x)) << x << "," << y;
  }
}

// ---------------------------------------------------------------- writing

TEST(GifWrite, HeaderTablesAndControlBlock) {
  TIEBitmap b;
  MakeImage(b, 12, 7, EightColours);
  TIOParamsVals p;
  // Three bits give room for exactly the eight colours of the picture, which is why the read-back
  // can demand equality.
  p.BitsPerSample = 3;
  p.GifDelay = 250;
  p.GifDisposal = 1;
  const Bytes gif = WriteGif(b, p);
  ASSERT_GT(gif.size(), 13u + 24 + 8);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  EXPECT_EQ(gif[6] | (gif[7] << 8), 12);
  EXPECT_EQ(gif[8] | (gif[9] << 8), 7);
  // A table flag with 2 in both size fields gives 0xA2 and means 2 << 2 = 8 entries.
  EXPECT_EQ(gif[10], 0x80 | (2 << 4) | 2);
  // The control block has to follow the table directly, at 13 + 24 = 37, so a plain write may put
  // no other extension before it.
  const size_t gce = 13 + 3 * 8;
  EXPECT_EQ(gif[gce], 0x21);
  EXPECT_EQ(gif[gce + 1], 0xF9);
  EXPECT_EQ(gif[gce + 3], 1 << 2);           // disposal 1, no transparency
  EXPECT_EQ(gif[gce + 4] | (gif[gce + 5] << 8), 250);
  // The control extension takes eight bytes, from introducer to terminator, so the image
  // descriptor begins right after it.
  EXPECT_EQ(gif[gce + 8], 0x2C);
  EXPECT_EQ(gif.back(), 0x3B);
  // Read back: exactly the eight colours.
  ReadResult r;
  ReadGif(gif, r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
  EXPECT_EQ(r.params.GifDelay, 250);
  EXPECT_EQ(r.params.GifDisposal, 1);
}

// Pixels below half opacity are transparent, the others shown.
TEST(GifWrite, AlphaGives255ColoursAndTransparentEntry) {
  TIEBitmap b;
  // The 200 pixels have 200 different colours, which fit the 255 entries left beside the
  // transparent one. Opaque pixels can therefore come back exactly.
  MakeImage(b, 20, 10, [](int x, int y) { return MakeRGB(uint8_t(x * 12), uint8_t(y * 25), 40); });
  TIEBitmap* a = b.AlphaChannel();
  // Columns 5 and 6 hold 127 and 128 to pin the threshold: the first becomes transparent, the
  // second opaque.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) a->Row(y)[x] = (x < 5) ? 0 : x == 5 ? 127 : x == 6 ? 128 : 255;
  TIOParamsVals p;
  p.BitsPerSample = 8;
  const Bytes gif = WriteGif(b, p);
  EXPECT_FALSE(p.GifHasTransparentColor);  // the caller's option is left alone
  EXPECT_EQ(gif[10], 0xF7);                  // 256-entry global table
  // The 256-entry table takes 768 bytes after the 13-byte header.
  const size_t gce = 13 + 768;
  ASSERT_EQ(gif[gce + 1], 0xF9);
  EXPECT_EQ(gif[gce + 3] & 1, 1);
  // The transparent index is the last entry, behind the 255 available for colours.
  EXPECT_EQ(gif[gce + 6], 255);
  ReadResult r;
  ReadGif(gif, r);
  ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
  ASSERT_FALSE(r.mask.IsEmpty());
  for (int x = 0; x < 20; ++x) EXPECT_EQ(r.mask.GetPixel(x, 3), x <= 5 ? 0 : 255) << x;
  EXPECT_EQ(r.bitmap.GetPixel24(10, 3), b.GetPixel24(10, 3));
}

TEST(GifWrite, DepthsAndSources) {
  struct Case {
    const char* name;
    int bits;
    TIEPixelFormat source;
    int expectedBits;  // colour table exponent in the file
  };
  const Case cases[] = {
      {"1 bit from two colours", 1, ie24RGB, 1}, {"1 bit from ie1g", 1, ie1g, 1},
      {"2 bits", 2, ie24RGB, 2},                 {"4 bits", 4, ie24RGB, 4},
      {"8 bits from ie8p", 8, ie8p, 8},          {"8 bits from gray", 8, ie8g, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    // One bit needs a picture of two colours. For two bits each row repeats row 0, where x / 3
    // runs from 0 to 5: six colours for four entries, so that case forces a reduction.
    if (c.bits == 1)
      MakeImage(b, 17, 5, [](int x, int y) { return (x + y) % 3 ? MakeRGB(200, 30, 30) : MakeRGB(10, 10, 90); });
    else
      MakeImage(b, 17, 5, [&](int x, int y) { return EightColours(x, y % (c.bits == 2 ? 1 : 5)); });
    if (c.source == ie1g) {
      // The two-colour picture is replaced by a black and white one before the conversion to ie1g,
      // whose two values can show nothing else.
      MakeImage(b, 17, 5, [](int x, int y) { return (x * y) % 4 ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0); });
      b.ConvertTo(ie1g);
    } else if (c.source != ie24RGB) {
      b.ConvertTo(c.source);
    }
    // Taken after the conversion, so that the comparison measures what the GIF writer does and not
    // what ConvertTo changed.
    std::vector<TRGB> want = PixelsOf(b);
    TIOParamsVals p;
    p.BitsPerSample = c.bits;
    const Bytes gif = WriteGif(b, p);
    // The size field stores the exponent minus one: flags ending in 2 mean a table of 2 to the
    // power 3.
    EXPECT_EQ((gif[10] & 7) + 1, c.expectedBits);
    ReadResult r;
    ReadGif(gif, r);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    if (c.bits == 2) {
      // At most four colours in the file.
      std::vector<TRGB> got = PixelsOf(r.bitmap);
      // Sorting brings equal colours together, which std::unique needs because it drops only
      // neighbouring duplicates.
      std::sort(got.begin(), got.end(), [](TRGB a, TRGB b) { return PackRGB(a) < PackRGB(b); });
      got.erase(std::unique(got.begin(), got.end()), got.end());
      EXPECT_LE(got.size(), 4u);
    } else {
      EXPECT_EQ(PixelsOf(r.bitmap), want);
    }
    if (std::string(c.name) == "1 bit from two colours") {
      // The darker colour is entry 0.
      EXPECT_EQ(r.params.ColorMap[0], MakeRGB(10, 10, 90));
      EXPECT_EQ(r.params.ColorMap[1], MakeRGB(200, 30, 30));
    }
  }
}

TEST(GifWrite, CommentsKeepTheirLengthModulo256) {
  TIEBitmap b;
  MakeImage(b, 4, 4, EightColours);
  TIOParamsVals p;
  const std::string longText(300, 'x');
  // Lengths of 5, 300, 256 and 0 become 5, 44, 0 and 0 in one byte. The last two are left out,
  // since a zero length would end the comment block early.
  p.GifComments = {"hello", longText, std::string(256, 'y'), ""};
  const Bytes gif = WriteGif(b, p);
  // The comment block: 0x21 0xFE, 5 "hello", 44 x's, 0, then the trailer.
  ASSERT_GE(gif.size(), 2u + 6 + 45 + 2);
  // Counted back from the end: trailer, terminator, 1 + 44 bytes, 1 + 5 bytes and the two bytes of
  // introducer and label.
  const size_t at = gif.size() - 1 - 1 - 45 - 6 - 2;
  EXPECT_EQ(gif[at], 0x21);
  EXPECT_EQ(gif[at + 1], 0xFE);
  EXPECT_EQ(gif[at + 2], 5);
  // The second length byte follows introducer, label, the first length byte and the five letters:
  // 2 + 1 + 5 = 8.
  EXPECT_EQ(gif[at + 8], 44);
  ReadResult r;
  ReadGif(gif, r);
  EXPECT_FALSE(r.progress.aborted);
  EXPECT_EQ(r.params.GifComments, (std::vector<std::string>{"hello", std::string(44, 'x')}));
}

TEST(GifWrite, VersionAndFramePosition) {
  TIEBitmap b;
  MakeImage(b, 6, 4, EightColours);
  TIOParamsVals p;
  // The requested signature is kept, although the writer would otherwise use GIF89a, as the header
  // test shows.
  p.GifVersion = "GIF87a";
  p.GifFrameLeft = 10;
  p.GifFrameTop = 3;
  p.GifInterlaced = true;
  const Bytes gif = WriteGif(b, p);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF87a");
  // The screen holds the frame at its position.
  EXPECT_EQ(gif[6] | (gif[7] << 8), 16);
  // Top 3 plus height 4 gives 7, just as left 10 plus width 6 gives 16 for the screen width.
  EXPECT_EQ(gif[8] | (gif[9] << 8), 7);
  ReadResult r;
  ReadGif(gif, r);
  ASSERT_FALSE(r.progress.aborted);
  EXPECT_EQ(r.params.GifVersion, "GIF87a");
  EXPECT_EQ(r.params.GifFrameLeft, 10);
  EXPECT_TRUE(r.params.GifInterlaced);
  EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
}

// Counts calls of the parameters' LZW routines.
int encodeCalls = 0, decodeCalls = 0;
// Has the signature that GifLzwCompress expects and forwards to the real encoder, so the file
// stays valid while the call is counted.
bool CountingEncode(TStream& s, int h, int w, int bits, const uint8_t* idx, bool interlaced) {
  ++encodeCalls;
  return GifLzwEncode(s, h, w, bits, idx, interlaced);
}
// The decoding counterpart, installed through GifLzwDecompress in the read parameters.
bool CountingDecode(TStream& s, int h, int w, uint8_t* dst, bool interlaced) {
  ++decodeCalls;
  return GifLzwDecode(s, h, w, dst, interlaced);
}

TEST(GifWrite, ReplaceableLzwRoutines) {
  TIEBitmap b;
  MakeImage(b, 5, 5, EightColours);
  TIOParamsVals p;
  p.GifLzwCompress = &CountingEncode;
  const Bytes gif = WriteGif(b, p);
  // The counters start at 0 and are not reset, so this holds as long as nothing has used the
  // counting routines before.
  EXPECT_EQ(encodeCalls, 1);
  ReadResult r;
  r.params.GifLzwDecompress = &CountingDecode;
  ReadGif(gif, r);
  EXPECT_EQ(decodeCalls, 1);
  EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));

  // Without any encoder the write fails.
  const TGifLzwCompressProc saved = IEDefGifLzwCompress;
  // The parameters q name no routine of their own, so with the library default gone there is
  // nothing to compress with.
  IEDefGifLzwCompress = nullptr;
  TIOParamsVals q;
  TMemoryStream s;
  Progress prog;
  WriteGifStream(s, &b, q, prog.rec);
  // The default is global. It is put back before the expectations run, so later tests can write
  // GIFs again.
  IEDefGifLzwCompress = saved;
  EXPECT_TRUE(prog.aborted);
  EXPECT_NE(prog.reason.find("no LZW encoder"), std::string::npos);
}

// ---------------------------------------------------------------- insertion

// One-colour frames of colour k.
TRGB FrameColour(int k) { return MakeRGB(uint8_t(40 * k + 10), uint8_t(200 - 30 * k), uint8_t(k * 17)); }

TEST(GifInsert, WriteInsertAndLoop) {
  TIEBitmap b;
  MakeImage(b, 6, 4, [](int, int) { return FrameColour(0); });
  TIOParamsVals p;
  std::vector<uint8_t> gif = WriteGif(b, p);
  for (int k = 1; k <= 2; ++k) {
    // Each inserted frame has two colours, entries k and k + 3, and differs from the global table
    // of the first frame. The left half identifies the frame when it is read back.
    MakeImage(b, 6, 4, [&](int x, int) { return x < 3 ? FrameColour(k) : FrameColour(k + 3); });
    p.GifFrameIndex = k;
    p.GifDelay = 5 * k;
    Progress prog;
    // Returns the number of frames after the insertion, so adding frame 1 to a one-frame file
    // gives 2.
    EXPECT_EQ(InsertGifFrame(gif, &b, p, prog.rec), k + 1);
    EXPECT_FALSE(prog.aborted) << prog.reason;
  }
  ASSERT_TRUE(SetGifLooping(gif, 0, 6, 4));
  const GifLayout l = Layout(gif);
  EXPECT_EQ(l.frames, 3);
  // The first frame uses the global table, and the two inserted ones bring their own.
  EXPECT_EQ(l.localTables, 2);
  EXPECT_EQ(l.loopBlocks, 1);
  EXPECT_EQ(l.loopCount, 0);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
  for (int k = 0; k < 3; ++k) {
    ReadResult r;
    ReadGif(gif, r, k);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    EXPECT_EQ(r.frames, 3);
    EXPECT_EQ(r.bitmap.GetPixel24(0, 0), FrameColour(k));
    // Frame 0 was written before a delay was set, so 0 is expected for it, then 5 and 10.
    EXPECT_EQ(r.params.GifDelay, 5 * k);
  }
  // Stamping again replaces the block and widens the screen.
  ASSERT_TRUE(SetGifLooping(gif, 3, 30, 2));
  const GifLayout l2 = Layout(gif);
  EXPECT_EQ(l2.loopBlocks, 1);
  EXPECT_EQ(l2.loopCount, 3);
  EXPECT_EQ(gif[6] | (gif[7] << 8), 30);
  // The new size only enlarges: 30 exceeds the old width of 6, but the requested height of 2 is
  // below the existing 4, which stays.
  EXPECT_EQ(gif[8] | (gif[9] << 8), 4);
}

TEST(GifInsert, Positions) {
  // A two-frame file (colours 0 and 1); a frame of colour 9 inserted at each
  // position.
  TIEBitmap b;
  TIOParamsVals p;
  MakeImage(b, 3, 3, [](int, int) { return FrameColour(0); });
  // Built once and copied for each case, because InsertGifFrame changes the vector it is given.
  const std::vector<uint8_t> base = [&] {
    std::vector<uint8_t> g = WriteGif(b, p);
    MakeImage(b, 3, 3, [](int, int) { return FrameColour(1); });
    p.GifFrameIndex = 1;
    Progress prog;
    InsertGifFrame(g, &b, p, prog.rec);
    return g;
  }();
  struct Case {
    int index;
    std::vector<int> order;
  };
  // An index past the end, such as 7 in a file of two frames, appends the new frame.
  const Case cases[] = {{0, {9, 0, 1}}, {1, {0, 9, 1}}, {2, {0, 1, 9}}, {7, {0, 1, 9}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    std::vector<uint8_t> gif = base;
    // The label 9 stands for colour 3. FrameColour(9) itself would exceed the byte range, as 40 *
    // 9 + 10 is 370, so both the picture and the check reduce the label modulo 6.
    MakeImage(b, 3, 3, [](int, int) { return FrameColour(9 % 6); });
    p.GifFrameIndex = c.index;
    Progress prog;
    EXPECT_EQ(InsertGifFrame(gif, &b, p, prog.rec), 3);
    for (int k = 0; k < 3; ++k) {
      ReadResult r;
      ReadGif(gif, r, k);
      EXPECT_EQ(r.bitmap.GetPixel24(1, 1), FrameColour(c.order[size_t(k)] % 6)) << k;
    }
  }
}

TEST(GifInsert, OneBitRequestForAColourFrameTakesEightBits) {
  TIEBitmap first, b;
  MakeImage(first, 8, 8, [](int, int) { return MakeRGB(0, 0, 0); });
  TIOParamsVals p;
  std::vector<uint8_t> gif = WriteGif(first, p);
  MakeImage(b, 8, 8, EightColours);
  p.BitsPerSample = 1;
  p.GifFrameIndex = 1;
  Progress prog;
  ASSERT_EQ(InsertGifFrame(gif, &b, p, prog.rec), 2);
  ReadResult r;
  ReadGif(gif, r, 1);
  // One bit cannot hold the eight colours. The inserted frame is widened to 8 bits instead of
  // being reduced to two colours, so its pixels come back unchanged.
  EXPECT_EQ(r.params.BitsPerSample, 8);
  EXPECT_EQ(PixelsOf(r.bitmap), PixelsOf(b));
}

TEST(GifInsert, BadTargets) {
  TIEBitmap b;
  MakeImage(b, 3, 3, EightColours);
  TIOParamsVals p;
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    const char* reason;
  };
  std::vector<uint8_t> good = WriteGif(b, p);
  const Case cases[] = {
      {"not a GIF", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, "not a GIF"},
      {"empty", {}, "not a GIF"},
      {"cut inside the image data", std::vector<uint8_t>(good.begin(), good.end() - 12), "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = c.data;
    Progress prog;
    // Zero is the failure result. A successful insertion returns at least 2 here, so the two
    // cannot be confused.
    EXPECT_EQ(InsertGifFrame(data, &b, p, prog.rec), 0);
    EXPECT_TRUE(prog.aborted);
    EXPECT_NE(prog.reason.find(c.reason), std::string::npos) << prog.reason;
    // A failed insertion must leave the caller's bytes as they were, which matters because the
    // vector is edited in place.
    EXPECT_EQ(data, c.data);
  }
  std::vector<uint8_t> notGif = {'P', '6'};
  EXPECT_FALSE(SetGifLooping(notGif, 0, 1, 1));
  EXPECT_EQ(notGif, (std::vector<uint8_t>{'P', '6'}));
}

TEST(GifInsert, FileForms) {
  TempDir dir;
  const std::string file = dir.File("f.gif");
  TIEBitmap b;
  MakeImage(b, 4, 2, [](int, int) { return FrameColour(1); });
  TIOParamsVals p;
  WriteFile(file, WriteGif(b, p));
  p.GifFrameIndex = 1;
  Progress prog;
  // The overload that takes a file name has the same counting as the one for vectors, but rewrites
  // the file.
  EXPECT_EQ(InsertGifFrame(file, &b, p, prog.rec), 2);
  EXPECT_FALSE(prog.aborted) << prog.reason;
  EXPECT_TRUE(SetGifLooping(file, 5, 8, 8));
  const GifLayout l = Layout(ReadFile(file));
  EXPECT_EQ(l.frames, 2);
  EXPECT_EQ(l.loopCount, 5);
  // A missing file, and a file that is not a GIF: nothing written.
  Progress missing;
  EXPECT_EQ(InsertGifFrame(dir.File("none.gif"), &b, p, missing.rec), 0);
  EXPECT_TRUE(missing.aborted);
  // An insertion that fails must not create the file it could not find.
  EXPECT_FALSE(FileExists(dir.File("none.gif")));
  EXPECT_FALSE(SetGifLooping(dir.File("none.gif"), 0, 1, 1));
  WriteFile(dir.File("x.gif"), Bytes{'P', '6', '\n'});
  EXPECT_FALSE(SetGifLooping(dir.File("x.gif"), 0, 1, 1));
  // Refusal leaves the file's content as it was.
  EXPECT_EQ(ReadFile(dir.File("x.gif")), (Bytes{'P', '6', '\n'}));
}

// ---------------------------------------------------------------- through TImageIO

// The batch driver's GIF to GIF loop: frames read from the last to the
// first with ImageIndex, the first one saved with the source's delay and
// screen, the others added in front with AddGifFrameToFile.
void RunDriverFrameLoop(const std::string& source, const std::string& output, int& framesSeen) {
  // Separate bitmaps keep the frame being saved apart from the loader. The function returns void
  // because the ASSERT macros need that, so the frame count goes out by reference. A failed ASSERT
  // leaves just this function, and the calling test continues.
  TIEBitmap sourceImage, workImage;
  TImageIO src(&sourceImage), work(&workImage);
  // Reads the parameters first, since the loop needs the frame count before it can start at the
  // last frame.
  src.ReadParams(source);
  ASSERT_FALSE(src.AbortFlag) << src.AbortReason;
  ASSERT_EQ(src.Params().FileType, ioGIF);
  framesSeen = src.Params().GifFrameCount;
  bool firstSaved = false;
  // Backwards, because each further frame is inserted at index 0. With four frames the file grows
  // as 3, then 2 3, then 1 2 3, then 0 1 2 3, which restores the source order.
  for (int s = framesSeen - 1; s >= 0; --s) {
    src.Params().SetImageIndex(s);
    src.LoadFromFile(source);
    ASSERT_FALSE(src.AbortFlag) << src.AbortReason;
    workImage.Assign(&sourceImage);
    if (!firstSaved) {
      // Set once, from the last source frame. The work parameters are kept for the later calls, so
      // the frames added in front carry this delay too.
      work.Params().GifDelay = src.Params().GifDelay;
      work.Params().GifScreenWidth = workImage.Width();
      work.Params().GifScreenHeight = workImage.Height();
      work.SaveToFile(output);
      firstSaved = true;
    } else {
      work.AddGifFrameToFile(output);
    }
    ASSERT_FALSE(work.AbortFlag) << work.AbortReason;
    // The insertion index has to stay 0 between calls, or the next frame would not land at the
    // front.
    EXPECT_EQ(work.Params().GifFrameIndex, 0);
  }
}

TEST(GifImageIO, DriverFrameLoop) {
  TempDir dir;
  std::vector<TestFrame> frames(4);
  const std::vector<TRGB> table = {MakeRGB(255, 0, 0), MakeRGB(0, 255, 0), MakeRGB(0, 0, 255), MakeRGB(9, 9, 9)};
  for (int k = 0; k < 4; ++k) {
    frames[size_t(k)].width = 5, frames[size_t(k)].height = 4;
    frames[size_t(k)].delay = 10 * (k + 1);
    // The same pattern shifted by k: the frames differ at each pixel, so a wrong order cannot
    // pass.
    for (int i = 0; i < 20; ++i) frames[size_t(k)].indices.push_back(uint8_t((i + k) % 4));
  }
  WriteFile(dir.File("in.gif"), BuildGif(5, 4, table, frames));
  int count = 0;
  RunDriverFrameLoop(dir.File("in.gif"), dir.File("out.gif"), count);
  EXPECT_EQ(count, 4);

  const Bytes out = ReadFile(dir.File("out.gif"));
  const GifLayout l = Layout(out);
  EXPECT_EQ(l.frames, 4);
  // BuildGif writes no NETSCAPE block, so this one comes from saving and adding. Four write steps
  // must still leave a single block.
  EXPECT_EQ(l.loopBlocks, 1);
  EXPECT_EQ(l.loopCount, 0);
  // Every output frame carries the delay of the source's last frame.
  EXPECT_EQ(l.delays, (std::vector<int>{40, 40, 40, 40}));
  for (int k = 0; k < 4; ++k) {
    ReadResult r;
    ReadGif(out, r, k);
    ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(r.bitmap.GetPixel24(i % 5, i / 5), table[size_t((i + k) % 4)]);
  }
  // ReadParams of the output sees the frames too.
  TIEBitmap scratch;
  TImageIO io(&scratch);
  io.ReadParams(dir.File("out.gif"));
  EXPECT_EQ(io.Params().GifFrameCount, 4);
  EXPECT_EQ(io.Params().ImageCount(), 4);
  EXPECT_EQ(DetectFileFormat(dir.File("out.gif"), true), ioGIF);
}

TEST(GifImageIO, AddFrameToANonGifFileFails) {
  TempDir dir;
  // Fourteen bytes are enough for a GIF header, so the refusal rests on the signature and not on
  // the length.
  WriteFile(dir.File("x.gif"), Bytes{'n', 'o', 't', ' ', 'g', 'i', 'f', '!', '!', '!', '!', '!', '!', '!'});
  TIEBitmap b;
  MakeImage(b, 3, 3, EightColours);
  TImageIO io(&b);
  io.AddGifFrameToFile(dir.File("x.gif"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("not a GIF"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("x.gif")).size(), 14u);
}

TEST(GifImageIO, FramePositionWidensTheScreen) {
  TempDir dir;
  TIEBitmap b;
  MakeImage(b, 4, 4, EightColours);
  TImageIO io(&b);
  io.SaveToFile(dir.File("a.gif"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  // Set after the first save, so frame 0 stays at the origin and only the added frame is shifted.
  io.Params().GifFrameLeft = 10;
  io.Params().GifFrameTop = 1;
  io.Params().GifFrameIndex = 1;
  io.AddGifFrameToFile(dir.File("a.gif"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const Bytes out = ReadFile(dir.File("a.gif"));
  // The screen grows to hold the shifted frame: 10 + 4 = 14 wide and 1 + 4 = 5 high, up from 4 x
  // 4.
  EXPECT_EQ(out[6] | (out[7] << 8), 14);
  EXPECT_EQ(out[8] | (out[9] << 8), 5);
  ReadResult r;
  ReadGif(out, r, 1);
  EXPECT_EQ(r.params.GifFrameLeft, 10);
  EXPECT_EQ(r.params.GifFrameTop, 1);
}

// ---------------------------------------------------------------- ImageMagick

bool HaveMagick() { return codectest::HaveTool("convert") && codectest::HaveTool("identify"); }

// The frame's RGBA bytes as ImageMagick decodes it (the raw frame, not the
// composed screen).
bool MagickFrameRgba(const std::string& file, int frame, Bytes& out) {
  // The index in brackets selects one frame, and "rgba:-" sends its raw bytes to standard output,
  // where RunTool collects them.
  out.clear();
  return RunTool("convert " + Quote(file + "[" + std::to_string(frame) + "]") + " -depth 8 rgba:-", &out) == 0;
}

std::string MagickIdentify(const std::string& file, const std::string& format) {
  Bytes out;
  // A failed run returns an empty string, which matches none of the expected texts, so the
  // caller's comparison fails.
  if (RunTool("identify -format " + Quote(format) + " " + Quote(file), &out) != 0) return "";
  return std::string(out.begin(), out.end());
}

// Lays pixels out in the order of ImageMagick's rgba output, four bytes each, row after row. An
// empty mask means that no pixel is transparent, so alpha becomes 255.
Bytes OurRgba(ReadResult& r) {
  Bytes out;
  for (int y = 0; y < r.bitmap.Height(); ++y)
    for (int x = 0; x < r.bitmap.Width(); ++x) {
      const TRGB c = r.bitmap.GetPixelAs24(x, y);
      out.insert(out.end(), {c.r, c.g, c.b, r.mask.IsEmpty() ? uint8_t(255) : r.mask.GetPixel(x, y)});
    }
  return out;
}

// Frames as PAM files for ImageMagick: an opaque one, one with transparent
// pixels, one with more colours.
void WriteSourceFrames(const TempDir& dir) {
  // The frames have 200, 12 and 60 different colours, so each fits a 256-entry table without loss
  // and exact comparison is possible. Their sizes differ so that mixed-up frames are noticed.
  Bytes f0, f1, f2;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) f0.insert(f0.end(), {uint8_t(200), uint8_t(x * 10), uint8_t(y * 20), 255});
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x)
      f1.insert(f1.end(), {uint8_t(x * 20), 220, 30, uint8_t((x + y) % 3 == 0 ? 0 : 255)});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) f2.insert(f2.end(), {uint8_t(x * 25), uint8_t(y * 40), uint8_t(255 - x * 20), 255});
  WriteFile(dir.File("f0.pam"), codectest::PamRgba(20, 10, f0));
  WriteFile(dir.File("f1.pam"), codectest::PamRgba(12, 8, f1));
  WriteFile(dir.File("f2.pam"), codectest::PamRgba(10, 6, f2));
}

TEST(GifImageMagick, AnimatedFramesReadAsStored) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  WriteSourceFrames(dir);
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    const std::string anim = dir.File(interlaced ? "i.gif" : "p.gif");
    // The first page setting fixes the 30 x 20 screen, the others place the smaller frames on it.
    const std::string cmd = "convert " + std::string(interlaced ? "-interlace GIF " : "") +
                            "-dispose none -delay 10 -page 30x20+0+0 " + Quote(dir.File("f0.pam")) +
                            " -dispose background -delay 20 -page +5+3 " + Quote(dir.File("f1.pam")) +
                            " -dispose previous -delay 35 -page +9+7 " + Quote(dir.File("f2.pam")) + " -loop 0 " +
                            Quote(anim);
    ASSERT_EQ(RunTool(cmd), 0);
    const Bytes data = ReadFile(anim);
    EXPECT_GE(Layout(data).localTables, 1);  // the fixture has local palettes
    // GIF codes for the methods named in the command: none is 1, background 2 and previous 3.
    const int disposals[3] = {1, 2, 3};
    const int delays[3] = {10, 20, 35};
    const int pos[3][2] = {{0, 0}, {5, 3}, {9, 7}};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      ReadResult r;
      ReadGif(data, r, k);
      ASSERT_FALSE(r.progress.aborted) << r.progress.reason;
      EXPECT_EQ(r.frames, 3);
      EXPECT_EQ(r.params.GifScreenWidth, 30);
      EXPECT_EQ(r.params.GifDelay, delays[k]);
      EXPECT_EQ(r.params.GifDisposal, disposals[k]);
      EXPECT_EQ(r.params.GifFrameLeft, pos[k][0]);
      EXPECT_EQ(r.params.GifFrameTop, pos[k][1]);
      EXPECT_EQ(r.params.GifInterlaced, interlaced);
      // Only the second source frame has pixels with alpha 0, so it alone may produce a mask.
      EXPECT_EQ(r.mask.IsEmpty(), k != 1);
      Bytes magick;
      ASSERT_TRUE(MagickFrameRgba(anim, k, magick));
      const Bytes ours = OurRgba(r);
      // Both buffers are indexed together below, so unequal sizes must stop the test here.
      ASSERT_EQ(ours.size(), magick.size());
      // Transparent pixels compare by alpha only.
      for (size_t i = 0; i < ours.size(); i += 4) {
        // Alpha is compared for each pixel, but colour only where the pixel shows, since the
        // colour behind a transparent pixel is not part of the picture.
        EXPECT_EQ(ours[i + 3], magick[i + 3]) << i / 4;
        if (magick[i + 3] != 0) {
          EXPECT_TRUE(std::equal(&ours[i], &ours[i + 3], &magick[i])) << i / 4;
        }
      }
    }
  }
}

TEST(GifImageMagick, WrittenFilesReadByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  struct Case {
    const char* name;
    int bits;
    bool interlaced, alpha;
  };
  const Case cases[] = {{"1 bit", 1, false, false}, {"3 bits interlaced", 3, true, false},
                        {"8 bits", 8, false, false}, {"8 bits with alpha", 8, true, true},
                        {"4 bits with alpha", 4, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEBitmap b;
    // The colour counts fit the depths: two for 1 bit, eight for 3 bits, and eight plus a
    // transparent entry within the sixteen of 4 bits. The colours can thus be expected unchanged.
    if (c.bits == 1)
      MakeImage(b, 23, 11, [](int x, int y) { return (x ^ y) & 2 ? MakeRGB(240, 200, 0) : MakeRGB(20, 0, 60); });
    else
      MakeImage(b, 23, 11, EightColours);
    if (c.alpha)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 23; ++x) b.AlphaChannel()->Row(y)[x] = (x % 7 == 0) ? 0 : 255;
    TImageIO io(&b);
    io.Params().BitsPerSample = c.bits;
    io.Params().GifInterlaced = c.interlaced;
    io.Params().GifComments = {"written by the test"};
    const std::string file = dir.File("w.gif");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    // Width, height and number of frames as the other program sees them.
    EXPECT_EQ(MagickIdentify(file, "%w %h %n"), "23 11 1");
    Bytes magick;
    ASSERT_TRUE(MagickFrameRgba(file, 0, magick));
    ASSERT_EQ(magick.size(), size_t(23 * 11 * 4));
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 23; ++x) {
        const uint8_t* m = &magick[size_t(4 * (y * 23 + x))];
        const bool clear = c.alpha && x % 7 == 0;
        EXPECT_EQ(m[3], clear ? 0 : 255);
        if (!clear) {
          const TRGB want = b.GetPixelAs24(x, y);
          EXPECT_EQ(MakeRGB(m[0], m[1], m[2]), want) << x << "," << y;
        }
      }
  }
}

TEST(GifImageMagick, DriverLoopOutputReadByImageMagick) {
  if (!HaveMagick()) GTEST_SKIP() << "ImageMagick is not installed";
  TempDir dir;
  WriteSourceFrames(dir);
  const std::string anim = dir.File("src.gif");
  ASSERT_EQ(RunTool("convert -delay 7 " + Quote(dir.File("f0.pam")) + " -delay 9 " + Quote(dir.File("f1.pam")) +
                    " -delay 12 " + Quote(dir.File("f2.pam")) + " -loop 0 " + Quote(anim)),
            0);
  int count = 0;
  RunDriverFrameLoop(anim, dir.File("out.gif"), count);
  EXPECT_EQ(count, 3);
  const std::string out = dir.File("out.gif");
  // The format is printed once per frame, so the text proves three frames. Each has delay 12, that
  // of the last source frame, which RunDriverFrameLoop passes on.
  EXPECT_EQ(MagickIdentify(out, "%n %T|"), "3 12|3 12|3 12|");
  // The frames keep their own sizes and their source order, although they were written from last
  // to first.
  EXPECT_EQ(MagickIdentify(out, "%w %h;"), "20 10;12 8;10 6;");
  for (int k = 0; k < 3; ++k) {
    Bytes a, b;
    ASSERT_TRUE(MagickFrameRgba(anim, k, a));
    ASSERT_TRUE(MagickFrameRgba(out, k, b));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i += 4) {
      EXPECT_EQ(a[i + 3], b[i + 3]);
      if (a[i + 3]) {
        EXPECT_TRUE(std::equal(&a[i], &a[i + 3], &b[i])) << k << " " << i / 4;
      }
    }
  }
  Bytes verbose;
  RunTool("identify -verbose " + Quote(out), &verbose);
  // A stored loop count of 0 means endless repetition, and ImageMagick lists it under this
  // heading.
  EXPECT_NE(std::string(verbose.begin(), verbose.end()).find("Iterations: 0"), std::string::npos);
}

}  // namespace
}  // namespace lumora
