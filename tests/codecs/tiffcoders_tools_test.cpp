// The strip coders against an independent implementation: strips we write are
// wrapped in single-strip TIFF files and decoded by the libtiff tools
// (tiffcp, ImageMagick convert); strips those tools write are taken out of
// their files and decoded by our coders. Skipped when the tools are absent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/tiffcoders/coders.h"
#include "tests/codecs/tiffcoders_test_util.h"

namespace lumora {
namespace {

using namespace tctest;

// GTEST_SKIP returns from the enclosing function, so this macro belongs directly in a test body,
// before any work that depends on the tool. In a helper it would end the helper only.
#define REQUIRE_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// Ties one coder mode to the TIFF fields that describe the same coding: compression becomes tag
// 259, t4Options becomes tag 292 when compression is 3, and align goes to our encoder. The fields
// of a row must agree, or the tool is told to expect a different bit stream from the one in the
// strip.
struct CcittCase {
  const char* name;
  TCcittMode mode;
  int compression;
  uint32_t t4Options;
  bool align;
};

// In t4Options bit 0 means two-dimensional coding and bit 2 means fill bits before each EOL, so 5
// is both. Rows with bit 2 set are the ones with align true.
const CcittCase kCcittCases[] = {
    {"modified Huffman", TCcittMode::MH, 2, 0, false},
    {"Group 3 1D", TCcittMode::G3_1D, 3, 0, false},
    {"Group 3 1D with fill bits", TCcittMode::G3_1D, 3, 4, true},
    {"Group 3 2D", TCcittMode::G3_2D, 3, 1, false},
    {"Group 3 2D with fill bits", TCcittMode::G3_2D, 3, 5, true},
    {"Group 4", TCcittMode::G4, 4, 0, false},
};

// Uncompressed 1-bit rows of a TIFF written by tiffcp -c none, as 1 = black.
bool UncompressedBits(const std::string& file, const Page& like, Bytes& bits, std::string& why) {
  TiffImage img;
  if (!ReadTiff(ReadFile(file), img)) {
    why = "cannot read " + file;
    return false;
  }
  // The pad clearing below computes byte positions from the dimensions of `like`, so a file of
  // another size has to be turned away first. A missing tag reads as 0 and fails here too.
  if (img.Tag(259) != 1 || img.Tag(256) != uint32_t(like.width) || img.Tag(257) != uint32_t(like.height)) {
    why = "unexpected tags";
    return false;
  }
  bits = img.strip;
  // Without tag 266 the fill order is 1, most significant bit first. The bits must be reversed
  // before the pad bits are cleared, since the mask expects the padding at the low end of the last
  // byte.
  if (img.Tag(266, 1) == 2) bits = Reversed(bits);
  // Photometric 1 means 0 is black, the opposite of Page. Inverting also turns zero pad bits into
  // ones, which is why the padding is cleared afterwards: width 333 leaves 5 pixels in the last
  // byte, so the mask is 0xFF << 3, or 0xF8.
  if (img.Tag(262) == 1)
    for (auto& b : bits) b = uint8_t(~b);
  // clear pad bits
  if (like.width % 8)
    for (int y = 0; y < like.height; ++y) bits[(size_t(y) + 1) * like.RowBytes() - 1] &= uint8_t(0xFF << (8 - like.width % 8));
  return true;
}

TEST(TiffCoderTools, LibtiffDecodesOurCcittStrips) {
  REQUIRE_TOOL("tiffcp");
  TempDir dir;
  uint32_t seed = 1;
  // 1728 fills its last byte exactly, while 333 leaves three pad bits, so both row endings are
  // covered.
  for (int width : {1728, 333}) {
    const Page page = RandomPage(width, 60, seed++);
    for (const CcittCase& c : kCcittCases)
      for (int fo : {1, 2}) {
        const std::string what = std::string(c.name) + " width " + std::to_string(width) + " fill " + std::to_string(fo);
        TMemoryStream ms;
        ASSERT_TRUE(CcittEncodeStrip(c.mode, page.bits.data(), ptrdiff_t(page.RowBytes()), width, page.height, fo, ms,
                                     c.align));
        // The encoder and tag 266 get the same fill order; the tool has no other way to know how
        // the bits are packed.
        std::map<uint16_t, uint32_t> extra = {{266, uint32_t(fo)}};
        if (c.compression == 3) extra[292] = c.t4Options;
        if (c.compression == 4) extra[293] = 0;
        const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
        // Photometric 0 says that 0 is white, which matches the 1 = black bits of Page.
        ASSERT_TRUE(WriteFile(in, MakeTiff(uint32_t(width), uint32_t(page.height), 1, 1, c.compression, 0, ms.Data(), extra)));
        ASSERT_TRUE(RunQuiet("tiffcp -c none -r 100000 " + in + " " + out)) << what;
        Bytes bits;
        std::string why;
        ASSERT_TRUE(UncompressedBits(out, page, bits, why)) << what << ": " << why;
        EXPECT_EQ(bits, page.bits) << what;
      }
  }
}

TEST(TiffCoderTools, OurCcittDecodersReadLibtiffStrips) {
  REQUIRE_TOOL("tiffcp");
  TempDir dir;
  const char* options[] = {"-c g4", "-c g3", "-c g3:2d", "-c g3:fill", "-c g3:2d:fill",
                           "-c g4 -f lsb2msb", "-c g3:2d -f lsb2msb"};
  uint32_t seed = 50;
  // Width 5 gives rows of a single, partly used byte.
  for (int width : {1728, 200, 5}) {
    const Page page = RandomPage(width, 50, seed++);
    const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
    ASSERT_TRUE(WriteFile(in, MakeTiff(uint32_t(width), uint32_t(page.height), 1, 1, 1, 0, page.bits)));
    for (const char* opt : options) {
      const std::string what = std::string(opt) + " width " + std::to_string(width);
      ASSERT_TRUE(RunQuiet(std::string("tiffcp ") + opt + " -r 100000 " + in + " " + out)) << what;
      TiffImage img;
      ASSERT_TRUE(ReadTiff(ReadFile(out), img)) << what;
      // The decoder call below expects the whole page in one strip. The -r 100000 option asks for
      // more rows per strip than the page has, which keeps it in one.
      ASSERT_EQ(img.strips.size(), 1u) << what;
      TCcittMode mode;
      // The mode comes from the tags of the written file, not from the option string, so the tag
      // mapping is tested along with the decoder.
      ASSERT_TRUE(CcittModeForTiff(int(img.Tag(259)), img.Tag(292), mode)) << what;
      Bytes rows(page.bits.size());
      const TStripDecodeResult r =
          CcittDecodeStrip(mode, img.strip.data(), int64_t(img.strip.size()), int(img.Tag(266, 1)), width,
                           page.height, rows.data(), ptrdiff_t(page.RowBytes()));
      EXPECT_EQ(r.Status, TCoderStatus::Complete) << what << ": " << r.Reason;
      EXPECT_EQ(r.Rows, page.height) << what;
      // Our decoder returns 1 = white with pad bits 1, so each row is compared with its WhiteIsOne
      // form. The loop stops at the first bad row to report one failure per option.
      for (int y = 0; y < page.height; ++y) {
        const Bytes want = WhiteIsOne(page, y);
        if (!std::equal(want.begin(), want.end(), rows.begin() + ptrdiff_t(y) * ptrdiff_t(page.RowBytes()))) {
          ADD_FAILURE() << what << ": row " << y << " differs";
          break;
        }
      }
    }
  }
}

// 8-bit gray rows with long repeats and noise (exercises LZW table resets).
Bytes GrayRows(int width, int height, uint32_t seed) {
  // The pattern changes every 7 rows: noise, then a ramp with steps 5 bytes long, then four random
  // levels (0, 60, 120, 180). In row 8, byte 12 is (12 / 5) * 3 + 8 = 14. The fixed seed makes the
  // data repeatable.
  Bytes b(size_t(width) * size_t(height));
  std::mt19937 rng(seed);
  for (size_t i = 0; i < b.size(); ++i) {
    const size_t x = i % size_t(width), y = i / size_t(width);
    switch ((y / 7) % 3) {
      case 0: b[i] = uint8_t(rng()); break;
      case 1: b[i] = uint8_t((x / 5) * 3 + y); break;
      default: b[i] = uint8_t(rng() % 4 * 60); break;
    }
  }
  return b;
}

enum class ByteCoder { Lzw, PackBits, Deflate };

// Failures are reported with EXPECT because ASSERT needs a function returning void.
Bytes EncodeBytes(ByteCoder c, const Bytes& rows, int rowLength, int height) {
  TMemoryStream ms;
  switch (c) {
    case ByteCoder::Lzw:
      EXPECT_TRUE(TiffLzwEncodeStrip(rows.data(), rowLength, height, rowLength, ms));
      break;
    case ByteCoder::PackBits:
      // Each row is packed by its own call, so no run crosses a row boundary, as TIFF requires.
      for (int y = 0; y < height; ++y) EXPECT_TRUE(PackBitsEncodeRow(rows.data() + size_t(y) * size_t(rowLength), rowLength, ms));
      break;
    case ByteCoder::Deflate: {
      TTiffDeflateEncoder enc;
      EXPECT_TRUE(enc.Begin(ms, 1));
      for (int y = 0; y < height; ++y) EXPECT_TRUE(enc.AddRow(rows.data() + size_t(y) * size_t(rowLength), rowLength));
      // The deflate stream is complete only after Finish, so the strip is taken from ms after it.
      EXPECT_TRUE(enc.Finish());
      break;
    }
  }
  return ms.Data();
}

TStripDecodeResult DecodeBytes(ByteCoder c, const Bytes& strip, int rowLength, int height, Bytes& rows) {
  // Sizing the buffer to the full page first means rows that a short decode never reaches stay 0
  // and show up in the comparison.
  rows.assign(size_t(rowLength) * size_t(height), 0);
  switch (c) {
    case ByteCoder::Lzw:
      return TiffLzwDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, height, rows.data(), rowLength, 1);
    case ByteCoder::PackBits:
      return PackBitsDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, height, rows.data(), rowLength, 1);
    default:
      return DeflateDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, height, rows.data(), rowLength);
  }
}

// The compression value serves both directions: it is written to tag 259 for our strips and
// expected there in files made with tiffcpOption.
struct ByteCase {
  const char* name;
  ByteCoder coder;
  int compression;
  const char* tiffcpOption;
};
const ByteCase kByteCases[] = {
    {"LZW", ByteCoder::Lzw, 5, "-c lzw"},
    {"PackBits", ByteCoder::PackBits, 32773, "-c packbits"},
    {"deflate", ByteCoder::Deflate, 8, "-c zip"},
};

TEST(TiffCoderTools, LibtiffDecodesOurByteStrips) {
  REQUIRE_TOOL("tiffcp");
  TempDir dir;
  // Gray 8-bit and RGB pages; the large one passes several LZW Clear codes.
  struct Shape {
    int width, height, samples;
  };
  for (Shape s : {Shape{257, 300, 1}, Shape{64, 40, 3}, Shape{1, 1, 1}}) {
    // Here a row is counted in bytes, not pixels: 64 RGB pixels give 192.
    const int rowLength = s.width * s.samples;
    const Bytes rows = GrayRows(rowLength, s.height, uint32_t(s.width));
    for (const ByteCase& c : kByteCases) {
      const std::string what = std::string(c.name) + " " + std::to_string(s.width) + "x" + std::to_string(s.height);
      const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
      ASSERT_TRUE(WriteFile(in, MakeTiff(uint32_t(s.width), uint32_t(s.height), 8, s.samples, c.compression,
                                         s.samples == 3 ? 2 : 1, EncodeBytes(c.coder, rows, rowLength, s.height))));
      ASSERT_TRUE(RunQuiet("tiffcp -c none -r 100000 " + in + " " + out)) << what;
      TiffImage img;
      ASSERT_TRUE(ReadTiff(ReadFile(out), img)) << what;
      EXPECT_EQ(img.strip, rows) << what;
    }
  }
}

TEST(TiffCoderTools, OurByteDecodersReadLibtiffStrips) {
  REQUIRE_TOOL("tiffcp");
  TempDir dir;
  const int width = 300, height = 400;
  const Bytes rows = GrayRows(width, height, 9);
  const std::string in = dir.File("in.tif"), out = dir.File("out.tif");
  ASSERT_TRUE(WriteFile(in, MakeTiff(width, height, 8, 1, 1, 1, rows)));
  for (const ByteCase& c : kByteCases) {
    ASSERT_TRUE(RunQuiet(std::string("tiffcp ") + c.tiffcpOption + " -r 100000 " + in + " " + out)) << c.name;
    TiffImage img;
    ASSERT_TRUE(ReadTiff(ReadFile(out), img)) << c.name;
    ASSERT_EQ(img.strips.size(), 1u);
    // Confirms that tiffcp really used the requested scheme before the strip goes to the matching
    // decoder.
    ASSERT_EQ(img.Tag(259), uint32_t(c.compression)) << c.name;
    Bytes got;
    const TStripDecodeResult r = DecodeBytes(c.coder, img.strip, width, height, got);
    EXPECT_EQ(r.Status, TCoderStatus::Complete) << c.name << ": " << r.Reason;
    EXPECT_EQ(got, rows) << c.name;
  }
}

TEST(TiffCoderTools, ImageMagickReadsOurGroup4Page) {
  REQUIRE_TOOL("convert");
  TempDir dir;
  const Page page = RandomPage(517, 80, 3);
  TMemoryStream ms;
  ASSERT_TRUE(CcittEncodeStrip(TCcittMode::G4, page.bits.data(), ptrdiff_t(page.RowBytes()), page.width, page.height,
                               1, ms));
  const std::string in = dir.File("g4.tif"), out = dir.File("g4.pbm");
  ASSERT_TRUE(WriteFile(in, MakeTiff(517, 80, 1, 1, 4, 0, ms.Data(), {{293, 0}})));
  ASSERT_TRUE(RunQuiet("convert " + in + " " + out));
  const Bytes pbm = ReadFile(out);
  // The comparison needs exactly this header, as the pixel data is taken to start right after it.
  const std::string head = "P4\n517 80\n";
  ASSERT_GE(pbm.size(), head.size());
  ASSERT_EQ(std::string(pbm.begin(), pbm.begin() + ptrdiff_t(head.size())), head);
  // Binary PBM also stores 1 as black, high bit first, so only the pad bits need work: 517 % 8 is
  // 5, giving the mask 0xF8.
  Bytes bits(pbm.begin() + ptrdiff_t(head.size()), pbm.end());
  for (int y = 0; y < page.height; ++y) bits[(size_t(y) + 1) * page.RowBytes() - 1] &= uint8_t(0xFF << (8 - 517 % 8));
  EXPECT_EQ(bits, page.bits);
}

}  // namespace
}  // namespace lumora
