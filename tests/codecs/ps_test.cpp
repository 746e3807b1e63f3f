// PostScript writer: the run-length and ASCII base-85 encoders, the DSC
// header with its page count rewritten in place, the page's operators for
// every coding, progress, failures, and rendering by Ghostscript.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/tiffcoders/ccitt.h"
#include "image/ioparams.h"
#include "io/imageio.h"
#include "codecs/ps/ps.h"
#include "codecs/ps/ps_filters.h"
#include "tests/codecs/pdf_test_util.h"

namespace lumora {
namespace {

using namespace pdftest;

std::string Text(const TMemoryStream& s) { return std::string(s.Data().begin(), s.Data().end()); }

// Splits at CRLF and drops the separators. A CRLF at the very end adds no empty last element, so
// for a finished document lines.back() is "%%EOF". An unterminated tail is kept, while an empty
// line in the middle comes back as an empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t a = 0;
  while (a < text.size()) {
    size_t b = text.find("\r\n", a);
    if (b == std::string::npos) b = text.size();
    out.push_back(text.substr(a, b - a));
    a = b + 2;
  }
  return out;
}

// Reference decoders of the two filters.
bool RunLengthDecode(const Bytes& in, Bytes& out, size_t* used = nullptr) {
  size_t i = 0;
  while (i < in.size()) {
    // The length byte selects the case: 0 to 127 copies the next n + 1 bytes, 129 to 255 repeats
    // the next byte 257 - n times, and 128 ends the data. Bytes after the 128 are left unread, and
    // used reports how many were consumed, the end byte included.
    const uint8_t n = in[i++];
    if (n == 128) {
      if (used) *used = i;
      return true;
    }
    if (n < 128) {
      if (i + n + 1 > in.size()) return false;
      out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + n + 1));
      i += n + 1;
    } else {
      if (i >= in.size()) return false;
      // 0xFF gives 257 - 255 = 2 copies, the shortest repeat, and 0x81 gives 257 - 129 = 128, the
      // longest.
      out.insert(out.end(), size_t(257 - n), in[i++]);
    }
  }
  // Input that runs out before the 128 end byte counts as an error, so a missing end marker fails
  // the tests even if the decoded bytes are right.
  return false;
}

// Decodes one ASCII base-85 block starting at text[pos]; pos ends after the
// "~>".
bool Ascii85Decode(const std::string& text, size_t& pos, Bytes& out) {
  uint32_t group[5];
  int n = 0;
  while (pos < text.size()) {
    const char c = text[pos++];
    // Line breaks may fall anywhere, also inside a group, so they are skipped without touching n.
    if (c == '\r' || c == '\n') continue;
    if (c == '~') {
      if (pos >= text.size() || text[pos] != '>') return false;
      ++pos;
      // Stepping over the CRLF behind the end marker leaves pos on the first character of the next
      // block. Callers rely on this to read consecutive blocks in a loop, and to compare pos with
      // the end of the data after the last one.
      if (text.compare(pos, 2, "\r\n") == 0) pos += 2;
      // A single leftover character cannot hold a whole byte; a short group of n characters yields
      // n - 1 bytes, so n must be at least 2.
      if (n == 1) return false;
      if (n > 0) {
        // The missing digits are filled with 84, the value of 'u', so that the bytes that are kept
        // are not rounded down. For "rr" the digits are 81, 81, 84, 84, 84, which make 4278608874,
        // and its top byte is 0xFF; filling with zeros would give 0xFE.
        for (int k = n; k < 5; ++k) group[k] = 84;
        uint32_t v = 0;
        for (int k = 0; k < 5; ++k) v = v * 85 + group[k];
        for (int k = 0; k < n - 1; ++k) out.push_back(uint8_t(v >> (24 - 8 * k)));
      }
      return true;
    }
    // "z" stands for four zero bytes and is valid between groups. Inside a group it falls through
    // to the range check, which rejects it because it lies above 'u'.
    if (c == 'z' && n == 0) {
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') return false;
    group[n++] = uint32_t(c - '!');
    if (n == 5) {
      // Five digits can reach 85^5 - 1 = 4437053124, which does not fit in 32 bits, hence the
      // wider sum.
      uint64_t v = 0;
      for (int k = 0; k < 5; ++k) v = v * 85 + group[k];
      for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (24 - 8 * k)));
      n = 0;
    }
  }
  return false;
}

// Also checks that the encoder returns exactly the number of bytes it put into the empty buffer.
Bytes Rle(const Bytes& in) {
  Bytes out;
  const size_t n = RunLengthEncode(in.data(), in.size(), out);
  EXPECT_EQ(n, out.size());
  return out;
}

// The encoder adds to its counter, so the counter starts at zero here and count receives the
// characters of this call alone.
std::string A85(const Bytes& in, int64_t* count = nullptr) {
  Bytes out;
  int64_t c = 0;
  const size_t n = ASCII85Encode(in.data(), in.size(), out, c);
  EXPECT_EQ(n, out.size());
  if (count) *count = c;
  return std::string(out.begin(), out.end());
}

TEST(PsFilters, RunLengthEncode) {
  const uint8_t A = 'A', B = 'B', C = 'C', v = 7;
  struct Case {
    Bytes in, out;
  };
  // The expected codes fix how runs are split. A literal run takes in the first byte of a
  // following repeat: A B C C C becomes a literal of three, A B C, and then a repeat of two C.
  // With A B B one B is left over, which becomes a literal of one. 300 equal bytes split into 128
  // + 128 + 44, and 257 - 44 = 213 = 0xD5; 129 split into 128 and a literal of one.
  std::vector<Case> cases = {
      {{}, {0x80}},
      {{A}, {0, A, 0x80}},
      {{A, A}, {0xFF, A, 0x80}},
      {{A, B, C, C, C}, {2, A, B, C, 0xFF, C, 0x80}},
      {{A, B, B}, {1, A, B, 0, B, 0x80}},
      {Bytes(300, v), {0x81, v, 0x81, v, 0xD5, v, 0x80}},
      {Bytes(129, v), {0x81, v, 0, v, 0x80}},
  };
  // A literal run holds at most 128 bytes, so 130 different bytes need two: length byte 127 for
  // the first 128, then length byte 1 for the values 128 and 129. That 128 is data, not the end
  // marker.
  Bytes distinct;
  for (int i = 0; i < 130; ++i) distinct.push_back(uint8_t(i));
  Bytes distinctOut = {127};
  distinctOut.insert(distinctOut.end(), distinct.begin(), distinct.begin() + 128);
  distinctOut.insert(distinctOut.end(), {1, 128, 129, 0x80});
  cases.push_back({distinct, distinctOut});
  for (const Case& c : cases) EXPECT_EQ(Rle(c.in), c.out) << c.in.size();

  // Round trips through the reference decoder, within the stated bound.
  std::mt19937 rng(5);
  for (int t = 0; t < 200; ++t) {
    Bytes in(rng() % 700);
    // One to four different values make short and long repeats as well as literals likely. With
    // one value the whole input is a single repeated byte; the length can also be zero.
    const int alphabet = 1 + int(rng() % 4);
    for (auto& b : in) b = uint8_t(rng() % uint32_t(alphabet));
    const Bytes code = Rle(in);
    EXPECT_LE(code.size(), in.size() + in.size() / 2 + 3);
    Bytes back;
    ASSERT_TRUE(RunLengthDecode(code, back));
    EXPECT_EQ(back, in);
  }
}

TEST(PsFilters, ASCII85Encode) {
  int64_t count = 0;
  EXPECT_EQ(A85({0, 0, 0, 0}, &count), "z~>\r\n");
  // The counter counts the characters written, not the bytes they stand for: "z" counts as one,
  // and neither the "~>" nor the line breaks are included.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(A85({}, &count), "~>\r\n");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(A85({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
  EXPECT_EQ(A85({0}), "!!~>\r\n");          // a short group is not "z"
  EXPECT_EQ(A85({0, 0, 0, 0, 0xFF}), "zrr~>\r\n");
  EXPECT_EQ(A85({0xFF, 0xFF, 0xFF, 0xFF}), "s8W-!~>\r\n");

  // Lines break once they hold more than 74 characters: 15 groups (75).
  const Bytes many(4 * 31, 0x55);
  // 31 groups of 5 make 155 characters: two full lines of 75, then the last 5 with the end marker
  // behind them.
  const std::string text = A85(many, &count);
  EXPECT_EQ(count, 31 * 5);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 75u);
  EXPECT_EQ(lines[1].size(), 75u);
  EXPECT_EQ(lines[2], "<E3%!~>");  // the last group, then the end marker

  // Round trips; the counter adds up.
  std::mt19937 rng(9);
  // The total is deliberately carried from call to call, because the encoder must add to the
  // counter instead of setting it.
  int64_t total = 0;
  for (int t = 0; t < 100; ++t) {
    Bytes in(rng() % 300);
    // A third of the bytes are forced to zero so that groups of four zeros, and with them "z",
    // turn up now and then.
    for (auto& b : in) b = (rng() % 3 == 0) ? 0 : uint8_t(rng());
    int64_t before = total;
    Bytes out;
    ASCII85Encode(in.data(), in.size(), out, total);
    const std::string s(out.begin(), out.end());
    int64_t groupChars = 0;
    for (char c : s) groupChars += (c != '\r' && c != '\n') ? 1 : 0;
    // groupChars includes the two characters of "~>", which the counter leaves out.
    EXPECT_EQ(total - before, groupChars - 2);
    // A line with 74 characters is not yet broken and can still take a group of five, which makes
    // 79.
    for (const auto& line : Lines(s)) EXPECT_LE(line.size(), 79u);
    size_t pos = 0;
    Bytes back;
    ASSERT_TRUE(Ascii85Decode(s, pos, back));
    EXPECT_EQ(back, in);
  }
}

TEST(PsWriter, CreationDate) {
  // The weekday is not part of the input, so it has to be computed from the date. Day and time
  // fields are padded to two digits.
  EXPECT_EQ(PsCreationDate(TIEDateTime{2024, 1, 2, 3, 4, 5}), "Tue Jan 02 03:04:05 2024");
  EXPECT_EQ(PsCreationDate(TIEDateTime{2000, 12, 31, 23, 59, 58}), "Sun Dec 31 23:59:58 2000");
}

TEST(PsWriter, FreshHeader) {
  // The header contains the current time, so the clock must be fixed before the document is begun
  // for the text to be comparable.
  FixedClock clock;
  TMemoryStream out;
  TIOParamsVals params;
  bool aborted = false;
  TProgressRec progress;
  progress.abortFlag = &aborted;
  TIEPSDocument doc(out, params, progress);
  ASSERT_TRUE(doc.PSBeginDocument());
  const std::string text = Text(out);
  EXPECT_EQ(text,
            "%!PS-Adobe-3.0\r\n%%Creator: Lumora\r\n%%Title: No Title\r\n%%CreationDate: Tue Jan 02 03:04:05 2024\r\n"
            "%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 0     \r\n%%BoundingBox: 0 0 594 841\r\n"
            "%%EndComments\r\n");
  // The count is padded with spaces to six characters. This lets a later count overwrite it
  // without moving the bytes behind it, provided that the remembered position is the start of this
  // line: 9 characters of "%%Pages: " plus 6.
  EXPECT_EQ(text.substr(size_t(doc.PagesLinePosition()), 15), "%%Pages: 0     ");
  // Before any page is written, the next page belongs right behind the header.
  EXPECT_EQ(doc.NextPagePosition(), int64_t(text.size()));
}

// Result of one WritePS call: the document, the abort state with its reason, and each percentage
// reported, in order.
struct PsDoc {
  std::string text;
  bool aborted = false;
  std::string reason;
  std::vector<int> percents;
};

// Writes to the given stream, or to a memory stream of its own when there is none. Text is taken
// from the memory stream alone, so it stays empty when the caller passes a stream and must then
// read that stream itself. The params are passed on by reference, so changes made by the writer
// are visible to the caller.
PsDoc WriteDoc(TIEBitmap& bitmap, TIOParamsVals& params, TStream* stream = nullptr) {
  PsDoc d;
  TProgressRec progress;
  // The progress record points into d and its callback captures d by reference, so it must not be
  // used after this function returns.
  progress.abortFlag = &d.aborted;
  progress.abortReason = &d.reason;
  progress.callback = [&](int p) { d.percents.push_back(p); };
  TMemoryStream mem;
  WritePS(stream ? *stream : mem, &bitmap, params, progress);
  d.text = Text(mem);
  return d;
}

// The ASCII data between the BeginData line's successor and "%%EndData".
std::string DataOf(const std::string& text, const char* op) {
  // The operator name is searched together with its line end, and the data starts right behind it.
  // The result keeps the CRLF of the last block's end marker. An empty string means that the
  // operator or the end line was not found.
  const std::string start = std::string(op) + "\r\n";
  const size_t a = text.find(start);
  const size_t b = text.find("%%EndData\r\n");
  if (a == std::string::npos || b == std::string::npos || b < a) return "";
  return text.substr(a + start.size(), b - a - start.size());
}

// Recounts the data the way the "%%BeginData" number is expected to be counted: everything except
// line breaks and end markers. The four-character marker is tested first, since otherwise its "~>"
// would count as two characters. "z~>\r\n" gives 1.
int64_t GroupCharacters(const std::string& data) {
  int64_t n = 0;
  size_t i = 0;
  while (i < data.size()) {
    if (data.compare(i, 4, "~>\r\n") == 0) {
      i += 4;
    } else if (data.compare(i, 2, "\r\n") == 0) {
      i += 2;
    } else {
      ++n;
      ++i;
    }
  }
  return n;
}

TEST(PsWriter, ExampleColourPage) {
  FixedClock clock;
  TIEBitmap bitmap(1190, 842, ie24RGB);
  FillPicture(bitmap);
  TIOParamsVals params;
  // These values do not fit a 24-bit picture on purpose; the writer must replace them with 8 and
  // 3, which is checked below.
  params.BitsPerSample = 4;
  params.SamplesPerPixel = 1;
  const PsDoc d = WriteDoc(bitmap, params);
  ASSERT_FALSE(d.aborted) << d.reason;
  const auto lines = Lines(d.text);
  // The page is 595 x 842 points, so the width limits the scale: 595 / 1190 = 0.5, and 842 * 0.5 =
  // 421. The origin moves to the top of the page and the height is negative, so rows run downwards
  // from there. Each plane has its own string of one row, and "true 3" announces three separate
  // sources.
  const std::vector<std::string> head = {
      "%!PS-Adobe-3.0",
      "%%Creator: Lumora",
      "%%Title: No Title",
      "%%CreationDate: Tue Jan 02 03:04:05 2024",
      "%%DocumentData: Clean7Bit",
      "%%LanguageLevel: 2",
      "%%Pages: 1     ",
      "%%BoundingBox: 0 0 594 841",
      "%%EndComments",
      "%%Page: 1 1",
      "0 842 translate",
      "595 -421 scale",
      "1190 842 8",
      "[ 1190 0 0 842 0 0 ]",
      "/rstr 1190 string def",
      "/gstr 1190 string def",
      "/bstr 1190 string def",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop}",
      "{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop}",
      "true 3",
  };
  ASSERT_GT(lines.size(), head.size() + 2);
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  const std::string data = DataOf(d.text, "colorimage");
  EXPECT_EQ(lines[head.size()], "%%BeginData:      " + std::to_string(GroupCharacters(data)) + " ASCII Bytes");
  EXPECT_EQ(lines[head.size() + 1], "colorimage");
  const std::string end = "%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n";
  EXPECT_EQ(d.text.substr(d.text.size() - end.size()), end);
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);

  // The data: per row, the red, green and blue planes, each its own block.
  size_t pos = 0;
  // One flag collects the result of all 842 * 3 = 2526 blocks, so a mismatch stops the loops and
  // is reported once instead of for every pixel.
  bool same = true;
  for (int y = 0; y < 842 && same; ++y)
    for (int c = 0; c < 3 && same; ++c) {
      Bytes code, plane;
      if (!Ascii85Decode(data, pos, code) || !RunLengthDecode(code, plane) || plane.size() != 1190) {
        same = false;
        break;
      }
      for (int x = 0; x < 1190; x += 7) {
        const TRGB p = bitmap.GetPixel24(x, y);
        if (plane[size_t(x)] != (c == 0 ? p.r : c == 1 ? p.g : p.b)) same = false;
      }
    }
  EXPECT_TRUE(same);
  // No data may be left behind the last blue block.
  EXPECT_EQ(data.substr(pos), "");
}

TEST(PsWriter, EqualPlaneOf300Bytes) {
  TIEBitmap bitmap(300, 1, ie24RGB);
  bitmap.Fill(0);
  for (int x = 0; x < 300; ++x) bitmap.SetPixel24(x, 0, MakeRGB(9, 9, 9));
  // The defaults are expected to give run-length coding for a colour picture.
  TIOParamsVals params;
  const PsDoc d = WriteDoc(bitmap, params);
  const std::string data = DataOf(d.text, "colorimage");
  size_t pos = 0;
  for (int c = 0; c < 3; ++c) {
    Bytes code;
    ASSERT_TRUE(Ascii85Decode(data, pos, code));
    // Three equal planes must each be coded from scratch: 128 + 128 + 44 copies of 9 and an end
    // byte.
    EXPECT_EQ(code, (Bytes{0x81, 9, 0x81, 9, 0xD5, 9, 0x80}));
  }
}

TEST(PsWriter, OperatorsOfEveryCoding) {
  // A compression that does not suit the bitmap falls back to run-length coding: 3 (JPEG) for
  // 1-bit pictures and 1 (CCITT) for colour ones. For JPEG, "false" announces a single source, and
  // the number behind it is 1 for color space 1 and otherwise 3 in these cases.
  struct Case {
    bool mono;
    int compression;
    uint8_t jpegSpace;
    std::vector<std::string> lines;  // after the matrix line
    const char* op;
  };
  const std::string ccitt =
      " /BlackIs1 true /Columns 37 /Rows 23 /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock "
      "false >> /CCITTFaxDecode filter";
  const std::string rle1 = "currentfile /ASCII85Decode filter /RunLengthDecode filter";
  const std::string dct = "currentfile /ASCII85Decode filter << >> /DCTDecode filter";
  const Case cases[] = {
      {true, 0, 2, {rle1}, "image"},
      {true, 1, 2, {"currentfile /ASCII85Decode filter << /K -1" + ccitt}, "image"},
      {true, 2, 2, {"currentfile /ASCII85Decode filter << /K 1" + ccitt}, "image"},
      {true, 3, 2, {rle1}, "image"},
      {false, 3, 2, {dct, "false 3"}, "colorimage"},
      {false, 3, 1, {dct, "false 1"}, "colorimage"},
      {false, 3, 3, {dct, "false 3"}, "colorimage"},
      {false, 1, 2, {"/rstr 37 string def"}, "colorimage"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.mono ? "1-bit" : "colour") + " " + std::to_string(c.compression);
    TIEBitmap bitmap(37, 23, c.mono ? ie1g : ie24RGB);
    FillPicture(bitmap);
    TIOParamsVals params;
    params.PsCompression = uint8_t(c.compression);
    params.JpegColorSpace = c.jpegSpace;
    const PsDoc d = WriteDoc(bitmap, params);
    ASSERT_FALSE(d.aborted) << what << ": " << d.reason;
    const auto lines = Lines(d.text);
    // The highest index used below is 15, the second operator line after the matrix line.
    ASSERT_GT(lines.size(), 16u);
    // Nine header lines and the page, translate and scale lines come first, so the image size is
    // at index 12, the matrix at 13 and the coding's own lines from 14 on.
    EXPECT_EQ(lines[12], c.mono ? "37 23 1" : "37 23 8") << what;
    EXPECT_EQ(lines[13], "[ 37 0 0 23 0 0 ]") << what;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[14 + i], c.lines[i]) << what;
    const std::string data = DataOf(d.text, c.op);
    ASSERT_FALSE(data.empty()) << what;
    EXPECT_NE(d.text.find("%%BeginData:      " + std::to_string(GroupCharacters(data)) + " ASCII Bytes\r\n" + c.op +
                          "\r\n"),
              std::string::npos)
        << what;
    EXPECT_EQ(params.JpegColorSpace, c.jpegSpace);
    if (c.mono && (c.compression == 1 || c.compression == 2)) {
      // One block of the CCITT coder's output for the stored rows.
      TMemoryStream coded;
      // The rows go through one state object from top to bottom, because two-dimensional coding
      // describes a row by its difference from the one above. The call with a null row must come
      // last, as it finishes the coded data.
      TCcittEncodeState state;
      for (int y = 0; y < 23; ++y)
        c.compression == 1 ? CcittEncodeG4(bitmap.Row(y), 37, coded, 1, state)
                           : CcittEncodeG3_2D(bitmap.Row(y), 37, coded, 1, state);
      c.compression == 1 ? CcittEncodeG4(nullptr, 37, coded, 1, state) : CcittEncodeG3_2D(nullptr, 37, coded, 1, state);
      size_t pos = 0;
      Bytes back;
      ASSERT_TRUE(Ascii85Decode(data, pos, back));
      EXPECT_EQ(back, coded.Data()) << what;
      EXPECT_EQ(pos, data.size());
    }
    if (c.mono && c.compression == 0) {
      // All rows packed and run-length coded as one block.
      size_t pos = 0;
      Bytes code, rows;
      ASSERT_TRUE(Ascii85Decode(data, pos, code));
      ASSERT_TRUE(RunLengthDecode(code, rows));
      // 37 pixels take 5 bytes per row. All 5 are compared, so the 3 unused bits at the end must
      // match the bitmap as well.
      ASSERT_EQ(rows.size(), 5u * 23);
      for (int y = 0; y < 23; ++y) EXPECT_EQ(std::memcmp(rows.data() + 5 * y, bitmap.Row(y), 5), 0) << y;
    }
  }
}

// Covers rows of less than a byte, of exactly one byte and of 100000 pixels. The wide JPEG case
// must fail for colour, since JPEG stores the width in 16 bits, but the 1-bit picture is written
// because it falls back to run-length coding.
TEST(PsWriter, TinyAndVeryWideImages) {
  for (bool mono : {false, true})
    for (int compression : {0, 1, 2, 3})
      for (int width : {1, 8, 100000}) {
        const std::string what = std::string(mono ? "1-bit" : "colour") + " compression " +
                                 std::to_string(compression) + " width " + std::to_string(width);
        TIEBitmap bitmap(width, width == 100000 ? 2 : 1, mono ? ie1g : ie24RGB);
        FillPicture(bitmap);
        TIOParamsVals params;
        params.PsCompression = uint8_t(compression);
        const PsDoc d = WriteDoc(bitmap, params);
        if (!mono && compression == 3 && width == 100000) {
          EXPECT_TRUE(d.aborted) << what;  // wider than JPEG allows
          continue;
        }
        ASSERT_FALSE(d.aborted) << what << ": " << d.reason;
        const auto lines = Lines(d.text);
        EXPECT_EQ(lines[12], std::to_string(width) + " " + std::to_string(bitmap.Height()) + (mono ? " 1" : " 8"))
            << what;
        EXPECT_EQ(lines.back(), "%%EOF") << what;
        const std::string data = DataOf(d.text, mono ? "image" : "colorimage");
        EXPECT_NE(d.text.find("%%BeginData:      " + std::to_string(GroupCharacters(data)) + " ASCII Bytes"),
                  std::string::npos)
            << what;
      }
}

TEST(PsWriter, ProgressOfTheRunLengthPaths) {
  for (bool mono : {false, true}) {
    TIEBitmap bitmap(5, 7, mono ? ie1g : ie24RGB);
    FillPicture(bitmap);
    TIOParamsVals params;
    // Both values lead to run-length coding: 0 selects it for 1-bit pictures, and 1 falls back to
    // it for colour.
    params.PsCompression = mono ? 0 : 1;
    const PsDoc d = WriteDoc(bitmap, params);
    // One report per row, not per plane, with y * 100 / 7 rounded down: row 4 gives 400 / 7 = 57.
    // The last is 85, so 100 is not reported here.
    EXPECT_EQ(d.percents, (std::vector<int>{0, 14, 28, 42, 57, 71, 85})) << mono;
  }
  TIEBitmap bitmap(5, 7, ie1g);
  TIOParamsVals params;  // CCITT: no progress
  EXPECT_TRUE(WriteDoc(bitmap, params).percents.empty());
}

// Seeks only to where it already is.
class ForwardOnlyStream : public TMemoryStream {
 public:
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // Asking for the current position still works, so the writer can learn where it is; a real
    // move, even to an absolute position, returns -1.
    if (origin == TSeekOrigin::Current && offset == 0) return TMemoryStream::Seek(0, TSeekOrigin::Current);
    return -1;
  }
};

TEST(PsWriter, Failures) {
  TIEBitmap bitmap(40, 30, ie24RGB);
  FillPicture(bitmap);
  {
    ForwardOnlyStream out;
    TIOParamsVals params;
    const PsDoc d = WriteDoc(bitmap, params, &out);
    EXPECT_TRUE(d.aborted);
    // The page count is rewritten by going back to the header, so a stream that cannot seek has to
    // be refused with its own message, not as a failed write.
    EXPECT_EQ(d.reason, "PostScript: the output stream cannot seek");
  }
  // The header is 203 bytes long, so limits 0 and 50 stop the writer inside it, and 400 and 2000
  // stop it later, in the page.
  for (int64_t limit : {0, 50, 400, 2000}) {
    ShortStream out(limit);
    TIOParamsVals params;
    const PsDoc d = WriteDoc(bitmap, params, &out);
    EXPECT_TRUE(d.aborted) << limit;
    EXPECT_EQ(d.reason, "PostScript: write failed") << limit;
    EXPECT_LE(out.Size(), limit);
  }
  TIEBitmap empty;
  TIOParamsVals params;
  EXPECT_TRUE(WriteDoc(empty, params).aborted);
  // A title cannot break out of its comment line.
  TIOParamsVals titled;
  // CR and LF are each replaced by a space, which is why two spaces appear. Left as they were,
  // "lines" would start a header line of its own.
  titled.PsTitle = "two\r\nlines";
  const PsDoc d = WriteDoc(bitmap, titled);
  EXPECT_EQ(Lines(d.text)[2], "%%Title: two  lines");
}

TEST(PsWriter, PageCountOfAStreamThatHeldData) {
  TIEBitmap bitmap(3, 3, ie1g);
  TIOParamsVals params;
  TMemoryStream out;
  // The document now starts at offset 15. The position of the page count must include that offset,
  // or rewriting the count would hit the wrong bytes.
  out.WriteString("leading bytes\r\n");
  const PsDoc d = WriteDoc(bitmap, params, &out);
  ASSERT_FALSE(d.aborted) << d.reason;
  const std::string text = Text(out);
  EXPECT_EQ(text.compare(0, 15, "leading bytes\r\n"), 0);
  EXPECT_NE(text.find("\r\n%%Pages: 1     \r\n"), std::string::npos);
  EXPECT_NE(text.find("%%EndComments\r\n%%Page: 1 1\r\n"), std::string::npos);
}

TEST(PsWriter, SavedThroughTheIoObject) {
  iotest::TempDir dir;
  for (const char* name : {"a.ps", "b.eps"}) {
    TIEBitmap bitmap(6, 4, ie8g);
    bitmap.Fill(100);
    TImageIO io(&bitmap);
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    const Bytes b = iotest::ReadFile(dir.File(name));
    const std::string text(b.begin(), b.end());
    EXPECT_EQ(text.compare(0, 16, "%!PS-Adobe-3.0\r\n"), 0) << name;
    // An 8-bit gray bitmap is written with 8 bits per component, like a colour one.
    EXPECT_NE(text.find("\r\n6 4 8\r\n"), std::string::npos) << name;
    EXPECT_NE(text.find("\r\n%%Pages: 1     \r\n%%BoundingBox: 0 0 594 841\r\n"), std::string::npos) << name;
  }
}

// ---------------------------------------------------------------- Ghostscript

TEST(PsWriterTools, GhostscriptRendersEveryCoding) {
  PDF_REQUIRE_TOOL("gs");
  iotest::TempDir dir;
  struct Case {
    bool mono;
    int compression;
    uint8_t jpegSpace;
    // Zero for the lossless codings, which must match exactly; JPEG changes the pixels, so its
    // cases allow a difference.
    int tolerance;
  };
  const Case cases[] = {{true, 0, 2, 0},  {true, 1, 2, 0},   {true, 2, 2, 0},  {true, 3, 2, 0},  {false, 0, 2, 0},
                        {false, 1, 2, 0}, {false, 3, 2, 24}, {false, 3, 0, 24}, {false, 3, 4, 24}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.mono ? "1-bit" : "colour") + " " + std::to_string(c.compression) +
                             " jpeg space " + std::to_string(c.jpegSpace);
    TIEBitmap bitmap(37, 23, c.mono ? ie1g : ie24RGB);
    FillPicture(bitmap);
    TImageIO io(&bitmap);
    io.Params().PsCompression = uint8_t(c.compression);
    io.Params().JpegColorSpace = c.jpegSpace;
    const std::string file = dir.File("page.ps");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << what << ": " << io.AbortReason;
    Picture page;
    ASSERT_TRUE(RenderPs(file, dir.Path(), page)) << what;
    // The page is rendered with one pixel per point, so its size is that of the default paper.
    ASSERT_EQ(page.width, 595);
    ASSERT_EQ(page.height, 842);
    // The picture fills the width, and its height is 595 * 23 / 37 = 369.8, cut to 369.
    ExpectPicture(page, 37, 23, c.mono, 595, 369, c.tolerance, what, c.tolerance > 0 ? 4 : 0);
  }
}

TEST(PsWriterTools, GhostscriptRendersGrayJpeg) {
  PDF_REQUIRE_TOOL("gs");
  iotest::TempDir dir;
  TIEBitmap bitmap(40, 40, ie24RGB);
  // A ramp of equal red, green and blue from 0 to 195, so reducing it to one component loses no
  // colour.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) bitmap.SetPixel24(x, y, MakeRGB(uint8_t(x * 5), uint8_t(x * 5), uint8_t(x * 5)));
  TImageIO io(&bitmap);
  io.Params().PsCompression = 3;
  io.Params().JpegColorSpace = 1;
  io.SaveToFile(dir.File("gray.ps"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  Picture page;
  ASSERT_TRUE(RenderPs(dir.File("gray.ps"), dir.Path(), page));
  for (int x = 4; x < 36; x += 4) {
    // Each source pixel is 595 / 40 = 14.875 points wide; adding 0.5 samples its middle. For x = 4
    // that is 4.5 * 14.875 = 66.9, so column 66. Row 300 lies inside the picture, which is 595
    // points high.
    const TRGB p = page.At(int((x + 0.5) * 595 / 40), 300);
    EXPECT_NEAR(p.r, x * 5, 12) << x;
    // The level may differ through JPEG, but with a single component the three channels must be
    // exactly equal.
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
  }
}

TEST(PsWriterTools, GhostscriptSizesAndPaper) {
  PDF_REQUIRE_TOOL("gs");
  iotest::TempDir dir;
  struct Case {
    int w, h;
    bool mono;
    int paperW, paperH;
  };
  // The cases cover enlarging one pixel, a picture limited by the page height (20 x 60), a custom
  // paper size, and a picture so flat that it shrinks below one point in height.
  const Case cases[] = {{1, 1, false, 595, 842}, {1, 1, true, 595, 842}, {20, 60, false, 595, 842},
                        {30, 20, true, 300, 400}, {5000, 3, false, 595, 842}, {5000, 3, true, 595, 842}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mono ? " 1-bit" : " colour");
    TIEBitmap bitmap(c.w, c.h, c.mono ? ie1g : ie24RGB);
    // A single pixel has to be black to stand out from the white paper.
    if (c.w == 1)
      bitmap.Fill(0);
    else
      FillPicture(bitmap);
    TImageIO io(&bitmap);
    io.Params().PsPaperWidth = c.paperW;
    io.Params().PsPaperHeight = c.paperH;
    const std::string file = dir.File("size.ps");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << what << ": " << io.AbortReason;
    int sw = 0, sh = 0;
    FitToPage(c.w, c.h, c.paperW, c.paperH, sw, sh);
    Picture page;
    ASSERT_TRUE(RenderPs(file, dir.Path(), page, c.paperW, c.paperH)) << what;
    ASSERT_EQ(page.width, c.paperW);
    ASSERT_EQ(page.height, c.paperH);
    // One pixel grows to a 595 x 595 square limited by the page width. Both of its corners must be
    // black, and row 597, just below it, must be paper white.
    if (c.w == 1) {
      EXPECT_EQ(sw, 595);
      EXPECT_EQ(sh, 595);
      EXPECT_EQ(page.At(0, 0), MakeRGB(0, 0, 0)) << what;
      EXPECT_EQ(page.At(594, 594), MakeRGB(0, 0, 0)) << what;
      EXPECT_TRUE(NearWhite(page.At(300, 597))) << what;
    } else if (sh > 2) {
      ExpectPicture(page, c.w, c.h, c.mono, sw, sh, 0, what);
    } else {
      // 5000 x 3 scales to 595 * 3 / 5000 = 0.36 points in height, too little to compare pixel by
      // pixel. It is enough that over a quarter of the top row shows ink and that row 3 has none.
      int dark = 0, below = 0;
      for (int x = 0; x < page.width; ++x) {
        dark += NearWhite(page.At(x, 0)) ? 0 : 1;
        below += NearWhite(page.At(x, 3)) ? 0 : 1;
      }
      EXPECT_GT(dark, page.width / 4) << what;
      EXPECT_EQ(below, 0) << what;
    }
  }
}

}  // namespace
}  // namespace lumora
