// TIFF strip coders: hand-worked code streams, round trips of byte data and
// random bilevel pages, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiffcoders/coders.h"
#include "tests/codecs/tiffcoders_test_util.h"

namespace lumora {
namespace {

using namespace tctest;

// ============================================================== helpers

// Packs codes of the given widths most significant bit first.
struct CodeWriter {
  // Holds finished bytes only. Fewer than eight bits wait in acc between calls, and Done is what
  // moves them here.
  Bytes out;
  // Only the low n bits are pending. Older bits stay above them and are cut off by the uint8_t
  // cast or shifted out of the top, so they need no clearing.
  uint64_t acc = 0;
  int n = 0;
  // The code isn't masked, so it must fit in width bits or it would corrupt the bits queued before
  // it. Put(256, 9) on an empty writer emits 0x80 and keeps one zero bit.
  void Put(int code, int width) {
    acc = (acc << width) | uint64_t(code);
    n += width;
    while (n >= 8) {
      out.push_back(uint8_t(acc >> (n - 8)));
      n -= 8;
    }
  }
  Bytes Done() {
    // The last bits go to the top of the byte with zeros below. Resetting n lets a second Done
    // return the same bytes without adding another one.
    if (n) out.push_back(uint8_t(acc << (8 - n)));
    n = 0;
    return out;
  }
};

// The row count is a plain division, so data.size() has to be a multiple of a nonzero rowLength. A
// remainder would be dropped from the strip without any failure.
Bytes LzwEncode(const Bytes& data, int rowLength) {
  TMemoryStream ms;
  EXPECT_TRUE(TiffLzwEncodeStrip(data.data(), rowLength, int(data.size() / size_t(rowLength)), rowLength, ms));
  return ms.Data();
}

// The 0xEE fill makes bytes the decoder never wrote recognisable. A decoding error isn't reported
// here; a caller that cares passes res and checks the status.
Bytes LzwDecode(const Bytes& strip, int rowLength, int rows, TStripDecodeResult* res = nullptr, int fillOrder = 1) {
  Bytes out(size_t(rowLength) * size_t(rows), 0xEE);
  TStripDecodeResult r = TiffLzwDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, rows, out.data(),
                                            rowLength, fillOrder);
  if (res) *res = r;
  return out;
}

// The generator is seeded explicitly and reduced with %, not with a library distribution, so a
// seed gives the same bytes on every platform. The alphabet must not be 0, and an alphabet of 1
// gives all zeros.
Bytes RandomBytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    // runs and repeats so that long strings build up in the table
    if (i > 8 && rng() % 3 == 0) {
      // Reaches back one to eight bytes. The i > 8 test keeps the index at 1 or more.
      b[i] = b[i - 1 - rng() % 8];
    } else {
      b[i] = uint8_t(rng() % uint32_t(alphabet));
    }
  }
  return b;
}

// ============================================================== bit reversal

TEST(TiffCoderCommon, BitReverseTable) {
  // The values include a byte that reads the same both ways (0xA5) and one that doesn't: 0x35 is
  // 00110101, which reversed is 10101100, or 0xAC.
  EXPECT_EQ(ReverseBits(0x01), 0x80);
  EXPECT_EQ(ReverseBits(0xF0), 0x0F);
  EXPECT_EQ(ReverseBits(0xA5), 0xA5);
  EXPECT_EQ(ReverseBits(0x35), 0xAC);
  Bytes b = {0x01, 0x02, 0xC0};
  ReverseBitsInPlace(b.data(), b.size());
  EXPECT_EQ(b, (Bytes{0x80, 0x40, 0x03}));
}

// ============================================================== LZW

// The code stream of 7 7 7 8 8 7 7 6 6: Clear, 7, 258, 8, 8, 258, 6, 6, End,
// nine bits each.
const Bytes kLzwSample = {0x80, 0x01, 0xE0, 0x40, 0x80, 0x44, 0x08, 0x0C, 0x06, 0x80, 0x80};
// The codes expand as 7 | 7 7 | 8 | 8 | 7 7 | 6 | 6. The first 258 arrives while that entry is
// still being made, so the decoder has to build it from the previous string plus its first byte.
const Bytes kLzwSamplePlain = {7, 7, 7, 8, 8, 7, 7, 6, 6};

TEST(TiffCoderLzw, EncodesHandWorkedStream) {
  EXPECT_EQ(TiffLzwEncodeBuffer(kLzwSamplePlain.data(), kLzwSamplePlain.size()), kLzwSample);
  // The same bytes handed over in rows of 2, 3 and 4 give the same stream.
  TMemoryStream ms;
  // A null state marks the start of a strip. The first call creates the state, and later calls
  // carry the unfinished string and bits in it, so the string 7 7 can begin in one row and end in
  // the next.
  void* state = nullptr;
  EXPECT_TRUE(TiffLzwCompress(kLzwSamplePlain.data(), 2, ms, &state));
  EXPECT_TRUE(TiffLzwCompress(kLzwSamplePlain.data() + 2, 3, ms, &state));
  EXPECT_TRUE(TiffLzwCompress(kLzwSamplePlain.data() + 5, 4, ms, &state));
  // Null data closes the strip: the pending string and End are written and the state is released
  // and set back to null. Without this call the stream would be incomplete.
  EXPECT_TRUE(TiffLzwCompress(nullptr, 0, ms, &state));
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(ms.Data(), kLzwSample);
}

TEST(TiffCoderLzw, DecodesHandWorkedStreamRowByRow) {
  void* state = nullptr;
  // Each call gets the whole strip again, not the remainder. The read position lives in state.
  const uint8_t* row = TiffLzwDecompress(kLzwSample.data(), int64_t(kLzwSample.size()), 3, &state, 1);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(Bytes(row, row + 3), (Bytes{7, 7, 7}));
  // This row ends in the middle of the second 258, whose string is 7 7. The decoder must keep the
  // other 7 and put it first in the next row.
  row = TiffLzwDecompress(kLzwSample.data(), int64_t(kLzwSample.size()), 3, &state, 1);
  EXPECT_EQ(Bytes(row, row + 3), (Bytes{8, 8, 7}));
  row = TiffLzwDecompress(kLzwSample.data(), int64_t(kLzwSample.size()), 3, &state, 1);
  EXPECT_EQ(Bytes(row, row + 3), (Bytes{7, 6, 6}));
  // Reports how many bytes of the latest row came from the data, here the full three. It has to be
  // asked before the closing call below releases the state.
  EXPECT_EQ(TiffLzwLastRowBytes(state), 3);
  EXPECT_EQ(TiffLzwDecompress(nullptr, 0, 3, &state, 1), nullptr);
  EXPECT_EQ(state, nullptr);
}

TEST(TiffCoderLzw, FillOrder2ReversesEveryByte) {
  TStripDecodeResult r;
  // Reversing the bits of each sample byte and decoding with fill order 2 must cancel out, so the
  // plain bytes are the same as for order 1.
  EXPECT_EQ(LzwDecode(Reversed(kLzwSample), 9, 1, &r, 2), kLzwSamplePlain);
  EXPECT_EQ(r.Status, TCoderStatus::Complete);
  EXPECT_EQ(r.Rows, 1);
}

TEST(TiffCoderLzw, EarlyWidthChangeAt511Entries) {
  // After Clear, 254 literal codes in 9 bits grow the table to 511 entries;
  // from there codes are 10 bits: 511 (the entry being made: the previous
  // string and its first byte) and End.
  CodeWriter w;
  Bytes expect;
  w.Put(256, 9);
  // The first literal after Clear adds no entry and each later one adds one, so 254 literals give
  // 258 + 253 = 511. The modulus only varies the bytes; the last one is 253 % 200 = 53.
  for (int i = 0; i < 254; ++i) {
    w.Put(i % 200, 9);
    expect.push_back(uint8_t(i % 200));
  }
  // Entry 511 is the previous string, the single byte 53, followed by its own first byte, so this
  // code yields 53 53. Read with nine bits, everything from here on would be out of step.
  w.Put(511, 10);
  expect.push_back(uint8_t(253 % 200));
  expect.push_back(uint8_t(253 % 200));
  w.Put(0x41, 10);
  expect.push_back(0x41);
  w.Put(257, 10);
  const Bytes strip = w.Done();
  TStripDecodeResult r;
  EXPECT_EQ(LzwDecode(strip, int(expect.size()), 1, &r), expect);
  EXPECT_EQ(r.Status, TCoderStatus::Complete);

  // Our encoder changes width at the same point: a stream of 300 distinct
  // pairs decodes back.
  Bytes data;
  // 37 is odd, so the first 256 bytes are all different. Their 255 neighbouring pairs alone take
  // the table from 258 entries past 511, which forces the encoder through the width change.
  for (int i = 0; i < 600; ++i) data.push_back(uint8_t((i * 37 + i / 256) & 255));
  EXPECT_EQ(LzwDecode(LzwEncode(data, 600), 600, 1, &r), data);
  EXPECT_EQ(r.Status, TCoderStatus::Complete);
}

TEST(TiffCoderLzw, RoundTripsAcrossTableResets) {
  struct Case {
    size_t size;
    int alphabet;
    int rowLength;
  };
  // Each size is a multiple of its row length, as LzwEncode needs. The 200,000 bytes over 256
  // values fill the table again and again, rows of 3 make strings span rows, and the one-value
  // case builds strings about 370 bytes long.
  const Case cases[] = {{1, 256, 1}, {5000, 2, 100}, {200000, 256, 1000}, {150000, 16, 3}, {70000, 1, 7000}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Bytes data = RandomBytes(c.size, seed++, c.alphabet);
    const Bytes strip = LzwEncode(data, c.rowLength);
    TStripDecodeResult r;
    EXPECT_EQ(LzwDecode(strip, c.rowLength, int(c.size / size_t(c.rowLength)), &r), data) << c.size;
    EXPECT_EQ(r.Status, TCoderStatus::Complete);
    EXPECT_EQ(r.Rows, int(c.size / size_t(c.rowLength)));
  }
}

TEST(TiffCoderLzw, OnePassAndRowByRowDecodingAgree) {
  // The built-in decoder runs in one pass over contiguous rows and row by
  // row otherwise (a wider stride): both give the same rows, the same count
  // and the same status on whole, cut, damaged and random strips.
  std::mt19937 rng(11);
  for (int t = 0; t < 400; ++t) {
    const int rowLength = 1 + int(rng() % 700), rows = 1 + int(rng() % 40);
    // The alphabet is 256 for every third t and otherwise between 2 and 9, so both short and long
    // table strings occur.
    const Bytes data = RandomBytes(size_t(rowLength) * size_t(rows), uint32_t(t + 1), t % 3 == 0 ? 256 : 1 + t % 9);
    Bytes strip = LzwEncode(data, rowLength);
    switch (t % 4) {
      case 1: strip.resize(strip.size() * size_t(1 + rng() % 9) / 10); break;
      case 2:
        for (int k = 0; k < 4 && !strip.empty(); ++k) strip[rng() % strip.size()] = uint8_t(rng());
        break;
      case 3:
        strip.resize(rng() % 300);
        for (uint8_t& b : strip) b = uint8_t(rng());
        break;
      default: break;
    }
    const int fillOrder = 1 + t % 2;
    // Both buffers start with the same filler, because the comparison below also covers bytes that
    // neither decoder wrote.
    Bytes contiguous(size_t(rowLength) * size_t(rows), 0xA5);
    // Three spare bytes per row make the stride differ from the row length, which is what selects
    // the row-by-row path.
    Bytes strided(size_t(rowLength + 3) * size_t(rows), 0xA5);
    const TStripDecodeResult a = TiffLzwDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, rows,
                                                    contiguous.data(), rowLength, fillOrder);
    const TStripDecodeResult b = TiffLzwDecodeStrip(strip.data(), int64_t(strip.size()), rowLength, rows,
                                                    strided.data(), rowLength + 3, fillOrder);
    ASSERT_EQ(a.Status, b.Status) << t;
    ASSERT_EQ(a.Rows, b.Rows) << t;
    // Whole rows always; with a strip that ends early also the partial row
    // and the untouched rest.
    const int compared = a.Status == TCoderStatus::BadData ? a.Rows : rows;
    for (int y = 0; y < compared; ++y)
      ASSERT_EQ(0, std::memcmp(contiguous.data() + size_t(y) * size_t(rowLength),
                               strided.data() + size_t(y) * size_t(rowLength + 3), size_t(rowLength)))
          << t << " row " << y;
  }
}

TEST(TiffCoderLzw, EncoderWritesPacketsOf254Bytes) {
  // A stream that counts written blocks.
  struct Counting : TMemoryStream {
    // Records the size of each write and still forwards the data, so the encoder sees an ordinary
    // stream that accepts everything.
    std::vector<int64_t> writes;
    int64_t Write(const void* b, int64_t n) override {
      writes.push_back(n);
      return TMemoryStream::Write(b, n);
    }
  } s;
  const Bytes data = RandomBytes(20000, 7, 256);
  ASSERT_TRUE(TiffLzwEncodeStrip(data.data(), 1000, 20, 1000, s));
  // With more than two writes the loop below has full packets to check. The last write is left out
  // of it, because it carries whatever remains.
  ASSERT_GT(s.writes.size(), 2u);
  for (size_t i = 0; i + 1 < s.writes.size(); ++i) EXPECT_EQ(s.writes[i], 254);
  EXPECT_LE(s.writes.back(), 254);
}

TEST(TiffCoderLzw, EmptyStripIsClearAndEnd) {
  TMemoryStream ms;
  // Null data is accepted when there are no rows. The two nine-bit codes, 256 and 257, pack into
  // 0x80 0x40 0x40, the last six bits being padding.
  EXPECT_TRUE(TiffLzwEncodeStrip(nullptr, 0, 0, 0, ms));
  CodeWriter w;
  w.Put(256, 9);
  w.Put(257, 9);
  EXPECT_EQ(ms.Data(), w.Done());
}

TEST(TiffCoderLzw, StripWithoutEndDecodesTheRowsAvailable) {
  const Bytes data = RandomBytes(3000, 3, 256);
  Bytes strip = LzwEncode(data, 100);
  // Cutting the strip in half removes End and leaves the final code possibly split, so the decoder
  // must stop on running out of data alone.
  strip.resize(strip.size() / 2);
  TStripDecodeResult r;
  const Bytes out = LzwDecode(strip, 100, 30, &r);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  // The row count depends on how well the random bytes pack, so only a range is checked. The
  // comparison below then covers exactly the rows reported as whole.
  EXPECT_GT(r.Rows, 2);
  EXPECT_LT(r.Rows, 30);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.Rows * 100, data.begin()));
  // Rows past the end are left alone.
  EXPECT_EQ(out.back(), 0xEE);

  // Through the row routine the rows keep coming, zero past the data.
  void* state = nullptr;
  const uint8_t* row = nullptr;
  // The strip holds fewer than 30 rows, so the later calls run past its end. They still return a
  // row, which lets a caller fill an image of known height.
  for (int y = 0; y < 30; ++y) row = TiffLzwDecompress(strip.data(), int64_t(strip.size()), 100, &state, 1);
  ASSERT_NE(row, nullptr);
  // Zero bytes of this row came from the data. This count and the ended flag are how a caller
  // tells a padded row from a real row of zeros.
  EXPECT_EQ(TiffLzwLastRowBytes(state), 0);
  EXPECT_TRUE(TiffLzwStripEnded(state));
  EXPECT_EQ(row[0], 0);
  // The closing call comes last because the row and the state are still read just above it.
  TiffLzwDecompress(nullptr, 0, 100, &state, 1);
}

TEST(TiffCoderLzw, BadStreams) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> codes;  // code, width
    // A code that makes no sense straight after Clear is BadData, while one too high with a
    // previous code present only ends the strip: with 400, the bytes 65 66 67 were already out, so
    // one row is whole and the second is short.
    TCoderStatus status;
    int rows;  // rows of 2 bytes decoded
  };
  const Case cases[] = {
      {"code not in the table after Clear", {{256, 9}, {300, 9}}, TCoderStatus::BadData, 0},
      {"code 258 after Clear", {{256, 9}, {65, 9}, {66, 9}, {256, 9}, {258, 9}}, TCoderStatus::BadData, 1},
      {"new-entry code with no previous code", {{258, 9}}, TCoderStatus::BadData, 0},
      {"code beyond the next free one ends the strip",
       {{256, 9}, {65, 9}, {66, 9}, {67, 9}, {400, 9}, {68, 9}},
       TCoderStatus::ShortData,
       1},
      {"End right after Clear", {{256, 9}, {257, 9}}, TCoderStatus::ShortData, 0},
      {"double Clear is accepted", {{256, 9}, {256, 9}, {65, 9}, {66, 9}, {257, 9}}, TCoderStatus::Complete, 1},
  };
  for (const Case& c : cases) {
    CodeWriter w;
    for (auto [code, width] : c.codes) w.Put(code, width);
    TStripDecodeResult r;
    // Failing streams are asked for two rows and good ones for one. With a single row, the stream
    // 65 66 Clear 258 would be complete before its bad code was ever read.
    LzwDecode(w.Done(), 2, 1 + (c.status == TCoderStatus::Complete ? 0 : 1), &r);
    EXPECT_EQ(r.Status, c.status) << c.name;
    EXPECT_EQ(r.Rows, c.rows) << c.name;
    if (r.Status != TCoderStatus::Complete) {
      EXPECT_STRNE(r.Reason, "") << c.name;
    }
  }
}

TEST(TiffCoderLzw, TableGrowingPast4096EntriesIsAnError) {
  // Literals only, never a Clear: entry 4,096 would be the 3,840th literal.
  CodeWriter w;
  w.Put(256, 9);
  // Mirrors the decoder's table size. Clear leaves 258, the first literal adds nothing and each
  // later one adds one, so the table holds 4,096 entries after literal 3,839.
  int size = 258;
  for (int i = 0; i < 3841; ++i) {
    // Each width starts one entry early, at 511, 1,023 and 2,047. The width must follow the
    // decoder exactly, or the stream would fail for another reason than the full table.
    const int width = size >= 2047 ? 12 : size >= 1023 ? 11 : size >= 511 ? 10 : 9;
    w.Put(i & 255, width);
    if (i > 0) ++size;
  }
  const Bytes strip = w.Done();
  TStripDecodeResult r;
  // Rows of one byte make the row count equal to the number of literals decoded before the error.
  Bytes out = LzwDecode(strip, 1, 3841, &r);
  EXPECT_EQ(r.Status, TCoderStatus::BadData);
  EXPECT_EQ(r.Rows, 3839);
  EXPECT_EQ(out[3838], uint8_t(3838 & 255));
  // The row routine returns no row and stays failed.
  void* state = nullptr;
  // One row of 3,839 bytes takes exactly the literals that fit, so the error appears only on the
  // next call.
  const uint8_t* row = TiffLzwDecompress(strip.data(), int64_t(strip.size()), 3839, &state, 1);
  EXPECT_NE(row, nullptr);
  EXPECT_EQ(TiffLzwDecompress(strip.data(), int64_t(strip.size()), 10, &state, 1), nullptr);
  EXPECT_EQ(TiffLzwDecompress(strip.data(), int64_t(strip.size()), 10, &state, 1), nullptr);
  // A failed state still has to be released by the closing call.
  TiffLzwDecompress(nullptr, 0, 0, &state, 1);
}

TEST(TiffCoderLzw, BadArguments) {
  Bytes out(16);
  EXPECT_EQ(TiffLzwDecodeStrip(kLzwSample.data(), 11, 0, 1, out.data(), 16, 1).Status, TCoderStatus::BadArgs);
  EXPECT_EQ(TiffLzwDecodeStrip(kLzwSample.data(), 11, 4, 0, out.data(), 16, 1).Status, TCoderStatus::BadArgs);
  EXPECT_EQ(TiffLzwDecodeStrip(kLzwSample.data(), 11, 4, 1, nullptr, 16, 1).Status, TCoderStatus::BadArgs);
  // A row of 17 bytes doesn't fit a stride of 16. Accepting it would let each row run into the
  // next.
  EXPECT_EQ(TiffLzwDecodeStrip(kLzwSample.data(), 11, 17, 1, out.data(), 16, 1).Status, TCoderStatus::BadArgs);
  void* state = nullptr;
  // A row length of zero or less is refused with null. The closing call that follows must work
  // whether or not a state was created, and must leave it null.
  EXPECT_EQ(TiffLzwDecompress(kLzwSample.data(), 11, 0, &state, 1), nullptr);
  EXPECT_EQ(TiffLzwDecompress(kLzwSample.data(), 11, -5, &state, 1), nullptr);
  TiffLzwDecompress(nullptr, 0, 0, &state, 1);
  EXPECT_EQ(state, nullptr);
  // An empty strip gives no row data.
  TStripDecodeResult r = TiffLzwDecodeStrip(nullptr, 0, 4, 2, out.data(), 4, 1);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_EQ(r.Rows, 0);
}

TEST(TiffCoderLzw, ReplaceableRoutines) {
  // The replaceable procedure variables start out pointing at the built-in routines.
  EXPECT_EQ(IEDefTiffLzwDecompress, &TiffLzwDecompress);
  EXPECT_EQ(IEDefTiffLzwCompress, &TiffLzwCompress);
  // A foreign routine is called through the strip helper.
  static int calls;
  // The lambda must not capture to convert to a plain function pointer, so the counter is static,
  // and it is reset here in case the test runs more than once in a process.
  calls = 0;
  TTiffLzwDecompressProc proc = [](const uint8_t* data, int64_t size, int rowLength, void** state,
                                   int fillOrder) -> const uint8_t* {
    // Static, because the helper reads the row after the routine has returned.
    static uint8_t row[4] = {1, 2, 3, 4};
    // Null data is the closing call that releases a state. It isn't counted, so calls ends up
    // equal to the number of rows.
    if (!data) return nullptr;
    ++calls;
    return row;
  };
  Bytes out(8);
  TStripDecodeResult r = TiffLzwDecodeStrip(kLzwSample.data(), 11, 4, 2, out.data(), 4, 1, proc);
  EXPECT_EQ(r.Rows, 2);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(TiffCoderLzw, ShortWriteIsReported) {
  struct Failing : TMemoryStream {
    // Claims that no bytes were written. The encoder has to compare the returned count with what
    // it asked for, and pass the failure on.
    int64_t Write(const void*, int64_t) override { return 0; }
  } s;
  const Bytes data = RandomBytes(5000, 9, 256);
  EXPECT_FALSE(TiffLzwEncodeStrip(data.data(), 1000, 5, 1000, s));
}

// ============================================================== PackBits

Bytes PackRow(const Bytes& row) {
  Bytes out;
  // This overload appends to a byte vector; the strip test further down uses the one that writes
  // to a stream.
  PackBitsEncodeRow(row.data(), int(row.size()), out);
  return out;
}

TEST(TiffCoderPackBits, EncodesByTheRules) {
  // The TIFF 6.0 sample row; runs of 3 stay literal here.
  const Bytes sample = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                        0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // A header of 0 to 127 means that many plus one literal bytes; a negative one, -n, means n + 1
  // copies. So 0x05 announces 6 literals, 0xFD (-3) 4 copies and 0xF7 (-9) 10 copies: 6 + 4 + 4 +
  // 10 = 24 bytes.
  EXPECT_EQ(PackRow(sample), (Bytes{0x05, 0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A,
                                    0x22, 0xF7, 0xAA}));
  // 200 equal bytes: (-127, b), (-71, b).
  EXPECT_EQ(PackRow(Bytes(200, 0x5C)), (Bytes{0x81, 0x5C, 0xB9, 0x5C}));
  // Two equal, three equal, then 100 distinct bytes: literals only.
  Bytes mixed = {9, 9, 4, 4, 4};
  for (int i = 0; i < 100; ++i) mixed.push_back(uint8_t(i * 2 + 11));
  // Header 104 announces 105 literals: the 5 leading bytes and the 100 that follow. The short runs
  // of two and three don't break the block.
  Bytes expect = {104};
  expect.insert(expect.end(), mixed.begin(), mixed.end());
  EXPECT_EQ(PackRow(mixed), expect);
  // Literal blocks hold at most 128 bytes.
  Bytes distinct;
  for (int i = 0; i < 130; ++i) distinct.push_back(uint8_t(i));
  const Bytes packed = PackRow(distinct);
  // 130 bytes split into blocks of 128 and 2, so the size is 1 + 128 + 1 + 2. The second header
  // sits at index 129 and holds 1, for two bytes.
  ASSERT_EQ(packed.size(), 132u);
  EXPECT_EQ(packed[0], 127);
  EXPECT_EQ(packed[129], 1);
  // A run of 4 and a single byte.
  EXPECT_EQ(PackRow(Bytes{1, 1, 1, 1, 2}), (Bytes{0xFD, 1, 0, 2}));
  // An empty row writes nothing at all, not even a header.
  EXPECT_EQ(PackRow(Bytes{}), Bytes{});
}

TEST(TiffCoderPackBits, DecodesTheTiffSample) {
  // Opens with 0xFE, a run of three. The decoder must accept such runs even though the encoder
  // above stores them as literals.
  const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  const Bytes expect = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                        0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  Bytes row(24);
  // Counts bytes and is advanced by the decoder, so the next row can start where this one stopped.
  int64_t pos = 0;
  EXPECT_EQ(PackBitsDecodeRow(packed.data(), int64_t(packed.size()), pos, row.data(), 24, 1), 24);
  EXPECT_EQ(pos, int64_t(packed.size()));
  EXPECT_EQ(row, expect);
  // Stored with FillOrder 2 every byte, headers included, is bit-reversed.
  pos = 0;
  const Bytes rev = Reversed(packed);
  Bytes row2(24);
  PackBitsDecodeRow(rev.data(), int64_t(rev.size()), pos, row2.data(), 24, 2);
  EXPECT_EQ(row2, expect);
}

TEST(TiffCoderPackBits, DecoderEdgeCases) {
  struct Case {
    const char* name;
    Bytes data;
    int rowLength;
    Bytes expect;  // row after decoding, starting from 0xEE bytes
    // The number of row bytes written; anything after them must keep its old value.
    int filled;
    // Where the next row would start. A packet that overruns the row is consumed whole: 0xF9 is a
    // run of 8 cut to 4, and pos moves to 2, past the run byte; the cut literal block of 4 moves
    // pos to 5, past the two bytes that found no room.
    int64_t pos;
  };
  const Case cases[] = {
      {"-128 is skipped", {0x80, 0x80, 0x01, 7, 8}, 2, {7, 8}, 2, 5},
      {"data ends inside a literal", {0x04, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}, 2, 3},
      {"data ends before a run byte", {0x00, 5, 0xFE}, 4, {5, 0xEE, 0xEE, 0xEE}, 1, 3},
      {"run cut at the row end", {0xF9, 3, 0x00, 4}, 4, {3, 3, 3, 3}, 4, 2},
      {"literal cut at the row end, rest consumed", {0x03, 1, 2, 3, 4, 0x00, 9}, 2, {1, 2}, 2, 5},
      {"empty data", {}, 3, {0xEE, 0xEE, 0xEE}, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes row(size_t(c.rowLength), 0xEE);
    int64_t pos = 0;
    EXPECT_EQ(PackBitsDecodeRow(c.data.data(), int64_t(c.data.size()), pos, row.data(), c.rowLength, 1), c.filled)
        << c.name;
    EXPECT_EQ(row, c.expect) << c.name;
    EXPECT_EQ(pos, c.pos) << c.name;
  }
}

TEST(TiffCoderPackBits, StripRoundTripAndShortData) {
  const Bytes data = RandomBytes(64 * 50, 11, 4);
  TMemoryStream ms;
  // Rows are packed one at a time, so no packet crosses a row end and each row can be decoded from
  // its own start.
  for (int y = 0; y < 50; ++y) ASSERT_TRUE(PackBitsEncodeRow(data.data() + y * 64, 64, ms));
  Bytes out(data.size());
  TStripDecodeResult r = PackBitsDecodeStrip(ms.Memory(), ms.Size(), 64, 50, out.data(), 64, 1);
  EXPECT_EQ(r.Status, TCoderStatus::Complete);
  EXPECT_EQ(r.Rows, 50);
  EXPECT_EQ(out, data);
  // Only the number of rows is checked here, because out still holds the good rows of the decode
  // before.
  r = PackBitsDecodeStrip(ms.Memory(), ms.Size() / 2, 64, 50, out.data(), 64, 1);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_GT(r.Rows, 10);
  EXPECT_LT(r.Rows, 50);
  EXPECT_EQ(PackBitsDecodeStrip(ms.Memory(), ms.Size(), 0, 50, out.data(), 64, 1).Status, TCoderStatus::BadArgs);
}

// ============================================================== deflate

TEST(TiffCoderDeflate, RoundTripAtEveryLevel) {
  const Bytes data = RandomBytes(100 * 300, 5, 8);
  // Levels 0 to 2 have their own zlib settings, checked at the end of the test. 7 lies outside
  // them and must still give a stream that decodes.
  for (int level : {0, 1, 2, 7}) {
    TMemoryStream ms;
    TTiffDeflateEncoder enc;
    ASSERT_TRUE(enc.Begin(ms, level));
    for (int y = 0; y < 300; ++y) ASSERT_TRUE(enc.AddRow(data.data() + y * 100, 100));
    // Finish has to come before the size is read, since zlib holds back output until the stream is
    // closed.
    ASSERT_TRUE(enc.Finish());
    EXPECT_EQ(enc.BytesWritten(), ms.Size());
    ASSERT_GE(ms.Size(), 2);
    EXPECT_EQ(ms.Data()[0], 0x78);  // zlib header
    Bytes out(data.size());
    TStripDecodeResult r = DeflateDecodeStrip(ms.Memory(), ms.Size(), 100, 300, out.data(), 100);
    EXPECT_EQ(r.Status, TCoderStatus::Complete) << level;
    EXPECT_EQ(r.Rows, 300);
    EXPECT_EQ(out, data);
  }
  // The three levels stand for zlib's fastest setting (1), its default (-1) and its best
  // compression (9).
  EXPECT_EQ(TiffDeflateZlibLevel(0), 1);
  EXPECT_EQ(TiffDeflateZlibLevel(1), -1);
  EXPECT_EQ(TiffDeflateZlibLevel(2), 9);
  EXPECT_LT(DeflateCompressBuffer(data.data(), data.size(), 2).size(),
            DeflateCompressBuffer(data.data(), data.size(), 0).size());
}

TEST(TiffCoderDeflate, TruncatedAndCorruptStrips) {
  const Bytes data = RandomBytes(50 * 40, 6, 256);
  const Bytes z = DeflateCompressBuffer(data.data(), data.size(), 1);
  Bytes out(data.size(), 0);
  // Truncated: the rows that arrived.
  TStripDecodeResult r = DeflateDecodeStrip(z.data(), int64_t(z.size() / 2), 50, 40, out.data(), 50);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_GT(r.Rows, 5);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.Rows * 50, data.begin()));
  // A stream shorter than the rows asked for.
  Bytes out2(data.size() + 100);
  r = DeflateDecodeStrip(z.data(), int64_t(z.size()), 50, 42, out2.data(), 50);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_EQ(r.Rows, 40);
  // Corrupt data.
  Bytes bad = z;
  // Starting at 10 leaves the zlib header intact, so the damage is met inside the compressed data.
  // Where the inflater trips depends on the bits, which is why either failing status is accepted
  // below.
  for (size_t i = 10; i < bad.size(); i += 7) bad[i] ^= 0x5A;
  r = DeflateDecodeStrip(bad.data(), int64_t(bad.size()), 50, 40, out.data(), 50);
  EXPECT_TRUE(r.Status == TCoderStatus::BadData || r.Status == TCoderStatus::ShortData);
  EXPECT_LT(r.Rows, 40);
  const Bytes junk = {1, 2, 3, 4, 5};
  // Fails at the very start: the low four bits of the first byte are 1, whereas zlib requires 8
  // there for deflate.
  EXPECT_EQ(DeflateDecodeStrip(junk.data(), 5, 4, 1, out.data(), 4).Status, TCoderStatus::BadData);
  EXPECT_EQ(DeflateDecodeStrip(z.data(), 0, 4, 1, out.data(), 4).Status, TCoderStatus::ShortData);
  EXPECT_EQ(DeflateDecodeStrip(z.data(), int64_t(z.size()), -4, 1, out.data(), 4).Status, TCoderStatus::BadArgs);
  // Whole-buffer helpers.
  Bytes back;
  EXPECT_TRUE(DeflateDecompressBuffer(z.data(), z.size(), back, 1 << 20));
  EXPECT_EQ(back, data);
  // The last argument caps the output. Reaching the cap counts as success, with the result cut to
  // 10 bytes.
  EXPECT_TRUE(DeflateDecompressBuffer(z.data(), z.size(), back, 10));
  EXPECT_EQ(back.size(), 10u);
  // The last four bytes of a zlib stream are its checksum. Without three of them the data may be
  // there in full, yet the stream never ends properly and the call must fail.
  EXPECT_FALSE(DeflateDecompressBuffer(z.data(), z.size() - 3, back, 1 << 20));
}

// ============================================================== CCITT

Bytes EncodeRows(TCcittMode mode, const Page& p, int fillOrder = 1, bool align = false) {
  TMemoryStream ms;
  EXPECT_TRUE(CcittEncodeStrip(mode, p.bits.data(), ptrdiff_t(p.RowBytes()), p.width, p.height, fillOrder, ms, align));
  return ms.Data();
}

// Each string needs at least width characters, since they are indexed without a check. The bits
// start at zero, which is white, and '#' sets a pixel.
Page PageFromRows(int width, const std::vector<std::string>& rows) {
  Page p;
  p.width = width;
  p.height = int(rows.size());
  p.bits.assign(p.RowBytes() * rows.size(), 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < width; ++x) p.Set(x, y, rows[size_t(y)][size_t(x)] == '#');
  return p;
}

// Decodes a strip and checks it against the page (decoder polarity).
void ExpectDecodes(TCcittMode mode, const Bytes& strip, const Page& p, int fillOrder, const std::string& what) {
  // 0x55 is neither an all-white nor an all-black byte, so a row the decoder skipped can't pass
  // for a decoded one.
  Bytes out(p.RowBytes() * size_t(p.height), 0x55);
  TStripDecodeResult r =
      CcittDecodeStrip(mode, strip.data(), int64_t(strip.size()), fillOrder, p.width, p.height, out.data(),
                       ptrdiff_t(p.RowBytes()));
  EXPECT_EQ(r.Status, TCoderStatus::Complete) << what << ": " << r.Reason;
  EXPECT_EQ(r.Rows, p.height) << what;
  for (int y = 0; y < p.height; ++y) {
    // The page stores black as set pixels while the decoder writes white as 1, so the expected row
    // is inverted first. Whole bytes are compared, pad bits included.
    const Bytes want = WhiteIsOne(p, y);
    if (!std::equal(want.begin(), want.end(), out.begin() + ptrdiff_t(y) * ptrdiff_t(p.RowBytes()))) {
      ADD_FAILURE() << what << ": row " << y << " differs";
      // Stops at the first wrong row. In the two-dimensional modes an error spreads to the rows
      // below, and reporting each of them would hide where it began.
      return;
    }
  }
}

TEST(TiffCoderCcitt, ModifiedHuffmanHandWorkedRows) {
  struct Case {
    const char* name;
    int width;
    std::string row;  // '#' black, '.' white; empty = all white
    std::string bits;
  };
  // A run is written as 2,560 make-ups while they fit, then at most one smaller multiple of 64,
  // then a terminating code from 0 to 63 that is present even when zero. 5,130 is 2,560 + 2,560 +
  // 10; 2,560 still ends with the code for white 0. Rows begin with white, so a black first pixel
  // needs a white run of 0.
  const Case cases[] = {
      // 2,560 make-up, 384 make-up, terminating 56.
      {"white row of 3000", 3000, "", "000000011111 00110111 01011001"},
      {"3 white 2 black 3 white", 8, "...##...", "1000 11 1000"},
      {"first pixel black", 4, "####", "00110101 011"},
      {"black run of 64", 70, "......" + std::string(64, '#'), "1110 0000001111 0000110111"},
      {"white run of 1728 + 1", 1729, "", "010011011 000111"},
      {"white run of 1800", 1800, "", "00000001000 10011"},
      {"white run of 2560", 2560, "", "000000011111 00110101"},
      {"white run of 5130", 5130, "", "000000011111 000000011111 00111"},
      {"black run of 2561", 2562, "." + std::string(2561, '#'), "000111 000000011111 010"},
  };
  for (const Case& c : cases) {
    const Page p = PageFromRows(c.width, {c.row.empty() ? std::string(size_t(c.width), '.') : c.row});
    const Bytes want = BitsToBytes(c.bits);
    EXPECT_EQ(EncodeRows(TCcittMode::MH, p), want) << c.name;
    // Fill order 2 changes only the bit order within the finished bytes, never the codes
    // themselves.
    EXPECT_EQ(EncodeRows(TCcittMode::MH, p, 2), Reversed(want)) << c.name;
    ExpectDecodes(TCcittMode::MH, want, p, 1, c.name);
    ExpectDecodes(TCcittMode::MH, Reversed(want), p, 2, c.name);
  }
}

TEST(TiffCoderCcitt, RowsOfEachModeByHand) {
  const Page p = PageFromRows(16, {"....####........", "....####........"});
  // Row 1: horizontal (white 4, black 4), then V0 at the row end.
  // Row 2: V0 three times.
  const std::string row1_2d = "001 1011 011 1";
  // The changes at 4 and 8 and the row end at 16 lie directly below those of row 1, so each costs
  // one bit.
  const std::string row2_2d = "1 1 1";
  const std::string row_1d = "1011 011 10011";
  const std::string eol = "000000000001";
  struct Case {
    TCcittMode mode;
    std::string bits;
  };
  // MH pads its 12-bit row with four zeros to reach a byte. G3 2D puts a tag bit after each EOL
  // that starts a row, 1 for a one-dimensional row and 0 for a two-dimensional one, and closes
  // with one more EOL. G4 has no EOL between rows and ends with two.
  const Case cases[] = {
      {TCcittMode::MH, row_1d + "0000" + row_1d},
      {TCcittMode::G3_1D, eol + row_1d + eol + row_1d},
      {TCcittMode::G3_2D, eol + "1" + row_1d + eol + "0" + row2_2d + eol},
      {TCcittMode::G4, row1_2d + row2_2d + eol + eol},
  };
  for (const Case& c : cases) {
    const Bytes want = BitsToBytes(c.bits);
    EXPECT_EQ(EncodeRows(c.mode, p), want) << int(c.mode);
    ExpectDecodes(c.mode, want, p, 1, "mode " + std::to_string(int(c.mode)));
  }
}

TEST(TiffCoderCcitt, TwoIdenticalRowsInGroup4AreAllV0) {
  Page p = RandomPage(300, 1, 77);
  p.height = 2;
  p.bits.insert(p.bits.end(), p.bits.begin(), p.bits.end());
  // Collects the columns where the colour changes. The pixel before column 0 counts as white, as
  // in the coding itself, so a black first pixel is a change.
  std::vector<int> changes;
  for (int x = 0; x < p.width; ++x)
    if (p.Get(x, 0) != (x > 0 ? p.Get(x - 1, 0) : false)) changes.push_back(x);
  // The second row adds one V0 code ("1") per change of the first row and
  // one for the row end.
  TCcittEncodeState s;
  TMemoryStream m;
  ASSERT_TRUE(CcittEncodeG4(p.Row(0), 300, m, 1, s));
  // Counts the bits produced so far: whole bytes in out plus the bitCount bits not yet forming a
  // byte. The difference between two such counts is the exact cost of a row.
  const size_t bits1 = s.out.size() * 8 + size_t(s.bitCount);
  ASSERT_TRUE(CcittEncodeG4(p.Row(1), 300, m, 1, s));
  const size_t bits2 = s.out.size() * 8 + size_t(s.bitCount);
  ASSERT_EQ(bits2 - bits1, changes.size() + 1);
  Bytes all = s.out;
  // Appends the pending bits left-aligned so that they can be indexed like the rest. With none
  // pending this adds a spare byte that the loop below doesn't reach.
  all.push_back(uint8_t(s.bits << (8 - s.bitCount)));
  for (size_t i = bits1; i < bits2; ++i) EXPECT_EQ((all[i / 8] >> (7 - i % 8)) & 1, 1) << i;
  // A null row closes the strip by writing the end codes and the last bits, after which the stream
  // can be decoded.
  ASSERT_TRUE(CcittEncodeG4(nullptr, 300, m, 1, s));
  ExpectDecodes(TCcittMode::G4, m.Data(), p, 1, "identical rows");
}

TEST(TiffCoderCcitt, RoundTripsRandomPagesThroughEveryMode) {
  // Picked around limits: 7, 8, 9 for the byte edge, 63, 64, 65 for the first make-up code, and
  // 2,561 and 5,300 for runs that may need one or two 2,560 make-ups.
  const int widths[] = {1, 7, 8, 9, 63, 64, 65, 200, 1728, 2561, 5300};
  const TCcittMode modes[] = {TCcittMode::MH, TCcittMode::G3_1D, TCcittMode::G3_2D, TCcittMode::G4};
  uint32_t seed = 100;
  for (int w : widths) {
    const Page p = RandomPage(w, w > 2000 ? 12 : 40, seed++);
    for (TCcittMode mode : modes)
      for (int fo : {1, 2})
        for (bool align : {false, true}) {
          // Alignment concerns the EOL in front of each row. MH and G4 rows have none, so the
          // combination is skipped.
          if (align && mode != TCcittMode::G3_2D && mode != TCcittMode::G3_1D) continue;
          const Bytes strip = EncodeRows(mode, p, fo, align);
          ExpectDecodes(mode, strip, p, fo,
                        "width " + std::to_string(w) + " mode " + std::to_string(int(mode)) + " fill " +
                            std::to_string(fo) + (align ? " aligned" : ""));
        }
  }
}

TEST(TiffCoderCcitt, AlignedEolsEndOnByteBoundaries) {
  const Page p = RandomPage(100, 20, 5);
  const Bytes strip = EncodeRows(TCcittMode::G3_2D, p, 1, true);
  // Every EOL (eleven zeros then a one) ends at a byte boundary.
  int zeros = 0, eols = 0;
  for (size_t i = 0; i < strip.size() * 8; ++i) {
    const int bit = (strip[i / 8] >> (7 - i % 8)) & 1;
    // The test is for eleven or more zeros, because the fill bits that move an EOL to a byte edge
    // are also zeros. No run of valid codes contains that many.
    if (bit && zeros >= 11) {
      EXPECT_EQ((i + 1) % 8, 0u) << "EOL ending at bit " << i;
      ++eols;
    }
    zeros = bit ? 0 : zeros + 1;
  }
  // One EOL before each of the 20 rows and one at the end of the strip.
  EXPECT_EQ(eols, 21);
}

TEST(TiffCoderCcitt, RowDecodersFollowTheBitPosition) {
  // Two MH rows of 5 pixels: each starts on a byte.
  const Page p = PageFromRows(5, {"..###", "#...."});
  const Bytes strip = EncodeRows(TCcittMode::MH, p);
  uint8_t row[1];
  int64_t pos = 0;
  TCcittRowEnd end;
  pos = CcittDecodeMH(row, strip.data(), int64_t(strip.size()), 1, pos, 5, &end);
  EXPECT_EQ(end, TCcittRowEnd::Complete);
  // The two codes take only 6 bits, but an MH row ends on a byte, so the position moves on to 8.
  // The one-dimensional decoder below stops at 6 for the same row.
  EXPECT_EQ(pos, 8);
  EXPECT_EQ(row[0], 0xC7);  // ..### -> 11000 + pad 111
  pos = CcittDecodeMH(row, strip.data(), int64_t(strip.size()), 1, pos, 5, &end);
  EXPECT_EQ(row[0], 0x7F);
  // Positions are in bits: the second row uses 15, rounded up to 16, and ends exactly at the end
  // of the strip.
  EXPECT_EQ(pos, int64_t(strip.size()) * 8);
  // The same rows as G3 1D without end-of-line codes: positions are bit
  // positions, rows follow each other bit by bit.
  const Bytes g3 = BitsToBytes("0111 10  00110101 010 1011");
  pos = CcittDecode1D(row, g3.data(), int64_t(g3.size()), 1, 0, 5, &end);
  EXPECT_EQ(end, TCcittRowEnd::Complete);
  EXPECT_EQ(pos, 6);  // white 2 "0111", black 3 "10"
  EXPECT_EQ(row[0], 0xC7);
  pos = CcittDecode1D(row, g3.data(), int64_t(g3.size()), 1, pos, 5, &end);
  EXPECT_EQ(pos, 6 + 15);  // white 0 "00110101", black 1 "010", white 4 "1011"
  EXPECT_EQ(row[0], 0x7F);
  // With end-of-line codes (and fill bits before them) they are skipped.
  const Bytes eols = BitsToBytes("0000 000000000001 0111 10  000000000000000001 00110101 010 1011");
  pos = CcittDecode1D(row, eols.data(), int64_t(eols.size()), 1, 0, 5, &end);
  // 4 fill bits and 12 EOL bits are skipped before the 6 bits of the row.
  EXPECT_EQ(pos, 16 + 6);
  EXPECT_EQ(row[0], 0xC7);
  pos = CcittDecode1D(row, eols.data(), int64_t(eols.size()), 1, pos, 5, &end);
  EXPECT_EQ(end, TCcittRowEnd::Complete);
  EXPECT_EQ(pos, 22 + 18 + 15);
  EXPECT_EQ(row[0], 0x7F);
}


TEST(TiffCoderCcitt, SingleRowDecoderCases) {
  // Rows in decoder polarity (1 = white). `ref` is the reference row for 2D.
  enum Kind { k1D, kMH, kG4, kG3_2D };
  struct Case {
    const char* name;
    Kind kind;
    int width;
    std::string bits;
    // Empty means that a null pointer is passed, which stands for a white reference row. In the
    // case left of a0, 0xBF has its only black pixel at column 1, so the code for three to the
    // left would land on column -2.
    Bytes ref;
    Bytes expect;
    // Tells why the row stopped. In the case that passes the row end, 0x87 is black from 1 to 4:
    // pass mode moves to 5, the next change is the row end at 8, and one to the right of it would
    // be 9.
    TCcittRowEnd end;
    // After an EOL inside a row the position stays on the first EOL bit, so the next row can begin
    // with it: 4 after the code for white 4. A cut MH row still ends on a byte, so its 7-bit code
    // gives 8.
    int64_t pos;  // -1: end of the data
  };
  const Case cases[] = {
      {"EOL inside a row when black is due: rest black", k1D, 16, "1011 000000000001", {}, {0xF0, 0x00},
       TCcittRowEnd::Eol, 4},
      {"EOL inside a row when white is due: rest white", k1D, 16, "1011 11 000000000001", {}, {0xF3, 0xFF},
       TCcittRowEnd::Eol, 6},
      {"run past the row end is cut", kMH, 8, "0001000", {}, {0xFF}, TCcittRowEnd::RunPastRow, 8},
      {"bad white code", k1D, 8, "0000000001 1111", {}, {0xFF}, TCcittRowEnd::BadCode, -1},
      {"data ends inside the row", k1D, 16, "1011 011", {}, {0xF0, 0xFF}, TCcittRowEnd::DataEnd, 7},
      {"make-up without terminating code", k1D, 100, "11011", {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
       0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, TCcittRowEnd::DataEnd, 5},
      // Uncompressed mode: "1" black, "01" white black, "00001" four whites and
      // a black, exit after one white with the next colour black; V0 to the end.
      {"uncompressed mode in a 2D row", kG4, 10, "0000001111 1 01 00001 00000001 1  1", {}, {0x5E, 0xBF},
       TCcittRowEnd::Complete, 28},
      {"uncompressed mode in a 1D row", k1D, 10, "000000001111 1 01 00001 00000001 1  010", {}, {0x5E, 0xBF},
       TCcittRowEnd::Complete, 32},
      {"uncompressed exit to white", kG4, 10, "0000001111 1 0000001 0  1", {}, {0x7F, 0xFF},
       TCcittRowEnd::Complete, 20},
      {"five whites in uncompressed mode", kG4, 10, "0000001111 000001 1 0000001 0  1", {}, {0xFB, 0xFF},
       TCcittRowEnd::Complete, 26},
      {"exit to black in uncompressed mode", kG4, 10, "0000001111 000001 1 0000001 1  1", {}, {0xF8, 0x3F},
       TCcittRowEnd::Complete, 26},
      {"vertical mode left of a0", kG4, 16, "0000010", {0xBF, 0xFF}, {0xFF, 0xFF}, TCcittRowEnd::BadCode, -1},
      {"unknown extension", kG4, 16, "0000001000", {}, {0xFF, 0xFF}, TCcittRowEnd::BadCode, -1},
      // Reference .##..##. : pass to 3, VR1 (a1 = 6), V0 (7), V0 (row end).
      {"pass mode then vertical", kG4, 8, "0001 011 1 1", {0x99}, {0xFD}, TCcittRowEnd::Complete, 9},
      {"vertical past the row end", kG4, 8, "0001 011", {0x87}, {0xFF}, TCcittRowEnd::RunPastRow, 7},
      {"G3 2D row with tag 1 is one-dimensional", kG3_2D, 8, "000000000001 1 1000 11 1000", {}, {0xE7},
       TCcittRowEnd::Complete, 23},
      {"G3 2D row with tag 0 is two-dimensional", kG3_2D, 8, "0000000000000001 0 111", {0xE7}, {0xE7},
       TCcittRowEnd::Complete, 20},
  };
  for (const Case& c : cases) {
    const Bytes data = BitsToBytes(c.bits);
    // The filler differs from each expected byte, so a row that was left unwritten would fail the
    // comparison.
    Bytes row(c.expect.size(), 0x11);
    TCcittRowEnd end;
    const uint8_t* ref = c.ref.empty() ? nullptr : c.ref.data();
    int64_t pos = 0;
    switch (c.kind) {
      case k1D: pos = CcittDecode1D(row.data(), data.data(), int64_t(data.size()), 1, 0, c.width, &end); break;
      case kMH: pos = CcittDecodeMH(row.data(), data.data(), int64_t(data.size()), 1, 0, c.width, &end); break;
      case kG4:
        // With false the data is plain G4: no EOL and no tag bit are looked for. The G3 case below
        // passes true, which makes the decoder read both before choosing the coding of the row.
        pos = CcittDecode2D(row.data(), data.data(), int64_t(data.size()), false, 1, 0, ref, c.width, &end);
        break;
      case kG3_2D:
        pos = CcittDecode2D(row.data(), data.data(), int64_t(data.size()), true, 1, 0, ref, c.width, &end);
        break;
    }
    EXPECT_EQ(row, c.expect) << c.name;
    EXPECT_EQ(int(end), int(c.end)) << c.name;
    EXPECT_EQ(pos, c.pos < 0 ? int64_t(data.size()) * 8 : c.pos) << c.name;
  }
}

TEST(TiffCoderCcitt, StripDecoderKeepsGoodRowsAndResynchronises) {
  // Group 3: a bad row, then decoding picks up at the next EOL.
  const std::string eol = "000000000001";
  const Bytes g3 = BitsToBytes(eol + "0000000001 1" + eol + "0111 10" + eol + "0111 10");
  Bytes rows(3, 0);
  // Rows counts the good rows before the first bad one, so it is 0 here although the second and
  // third rows decode. The bad row comes out white, and the status stays BadData after decoding
  // has recovered.
  TStripDecodeResult r = CcittDecodeStrip(TCcittMode::G3_1D, g3.data(), int64_t(g3.size()), 1, 5, 3, rows.data(), 1);
  EXPECT_EQ(r.Status, TCoderStatus::BadData);
  EXPECT_EQ(r.Rows, 0);
  EXPECT_EQ(rows, (Bytes{0xFF, 0xC7, 0xC7}));

  // Group 4 data cut short: rows before the cut are exact, the rest white.
  const Page p = RandomPage(100, 20, 8);
  Bytes strip = EncodeRows(TCcittMode::G4, p);
  strip.resize(strip.size() / 2);
  Bytes out(p.bits.size(), 0);
  // 13 is the stride of a 100-pixel row, (100 + 7) / 8.
  r = CcittDecodeStrip(TCcittMode::G4, strip.data(), int64_t(strip.size()), 1, 100, 20, out.data(), 13);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_GT(r.Rows, 0);
  EXPECT_LT(r.Rows, 20);
  for (int y = 0; y < r.Rows; ++y) {
    const Bytes want = WhiteIsOne(p, y);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + y * 13)) << y;
  }
  // Starts one row after the counted ones, because row r.Rows itself may be partly decoded and
  // then is neither exact nor wholly white.
  for (int y = r.Rows + 1; y < 20; ++y)
    EXPECT_TRUE(std::all_of(out.begin() + y * 13, out.begin() + y * 13 + 13, [](uint8_t b) { return b == 0xFF; }));

  // No data at all: white rows.
  r = CcittDecodeStrip(TCcittMode::G4, nullptr, 0, 1, 100, 2, out.data(), 13);
  EXPECT_EQ(r.Status, TCoderStatus::ShortData);
  EXPECT_EQ(out[0], 0xFF);
}

TEST(TiffCoderCcitt, BadArguments) {
  Bytes out(16, 0x11);
  const Bytes data = {0x12, 0x34};
  EXPECT_EQ(CcittDecodeStrip(TCcittMode::G4, data.data(), 2, 1, 0, 1, out.data(), 1).Status, TCoderStatus::BadArgs);
  EXPECT_EQ(CcittDecodeStrip(TCcittMode::G4, data.data(), 2, 1, 8, 0, out.data(), 1).Status, TCoderStatus::BadArgs);
  // 17 pixels need 3 bytes, more than the stride of 2.
  EXPECT_EQ(CcittDecodeStrip(TCcittMode::G4, data.data(), 2, 1, 17, 1, out.data(), 2).Status, TCoderStatus::BadArgs);
  // A width of 0 makes the row decoder return the position it was given and write nothing. The end
  // argument is optional and left out here.
  EXPECT_EQ(CcittDecodeMH(out.data(), data.data(), 2, 1, 3, 0), 3);
  EXPECT_EQ(out[0], 0x11);
  TMemoryStream ms;
  EXPECT_FALSE(CcittEncodeStrip(TCcittMode::G4, out.data(), 2, 0, 1, 1, ms));
  TCcittEncodeState s;
  EXPECT_FALSE(CcittEncodeG4(out.data(), -1, ms, 1, s));
  // The refused width above must not have been stored in the state, so a first row of 8 pixels is
  // accepted. From then on the width is fixed, because each row is coded against the one before
  // it.
  EXPECT_TRUE(CcittEncodeG4(out.data(), 8, ms, 1, s));
  EXPECT_FALSE(CcittEncodeG4(out.data(), 9, ms, 1, s));  // width changed inside the strip
  TCcittMode mode;
  // The arguments are the TIFF compression number and the option bits. 5 isn't a CCITT scheme. For
  // 3, Group 3, bit 0 of the options selects two-dimensional coding, so 5 (binary 101) gives 2D
  // and 4 (binary 100) gives 1D.
  EXPECT_FALSE(CcittModeForTiff(5, 0, mode));
  ASSERT_TRUE(CcittModeForTiff(3, 5, mode));
  EXPECT_EQ(mode, TCcittMode::G3_2D);
  ASSERT_TRUE(CcittModeForTiff(3, 4, mode));
  EXPECT_EQ(mode, TCcittMode::G3_1D);
}

TEST(TiffCoderCcitt, GarbageNeverEscapesTheRow) {
  std::mt19937 rng(4);
  for (int i = 0; i < 300; ++i) {
    Bytes data(rng() % 64);
    // About a third of the bytes are forced to zero, so long zero runs that look like EOLs or fill
    // turn up far more often than in plain random data.
    for (auto& b : data) b = uint8_t(rng() % 3 ? rng() : 0);
    const int width = 1 + int(rng() % 70);
    const int rows = 1 + int(rng() % 5);
    const size_t rb = (size_t(width) + 7) / 8;
    // Four guard bytes follow the last row. The check below reads the first of them, the one a run
    // drawn past the final row would hit first.
    Bytes out(rb * size_t(rows) + 4, 0xA5);
    for (TCcittMode mode : {TCcittMode::MH, TCcittMode::G3_1D, TCcittMode::G3_2D, TCcittMode::G4}) {
      // The result is ignored on purpose, since garbage may end in different ways. What counts is
      // that the call returns and leaves the guard byte alone.
      CcittDecodeStrip(mode, data.data(), int64_t(data.size()), 1 + int(rng() % 2), width, rows, out.data(),
                       ptrdiff_t(rb));
      EXPECT_EQ(out[rb * size_t(rows)], 0xA5);
    }
  }
}

}  // namespace
}  // namespace lumora
