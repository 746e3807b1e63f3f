// JPEG 2000 adapter: signatures, the encoder options, what we write as read
// by OpenJPEG's own tools (opj_decompress, opj_dump), what those tools write
// as read by us (opj_compress: gray, RGB, 16 bits, subsampled chroma, tiles,
// signed and 4-bit components), opacity, and bad input of every kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <locale>
#include <random>
#include <string>
#include <vector>

#include "codecs/jpeg2000/jpeg2000.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/imageio.h"
#include "tests/io/io_test_util.h"

namespace lumora {
namespace {

using iotest::Bytes;
using iotest::TempDir;

// `command -v` exits with status 0 only when the shell can resolve the name, and std::system hands
// that status back. The printed path goes to /dev/null so it doesn't clutter the test log.
bool HaveTool(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}
// True only for exit status 0. The tool's own messages are thrown away, so a failing ASSERT_TRUE
// around this shows the command failed but not why.
bool RunQuiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a TEST body and
// before any work that needs the tool. A machine without the tool reports the test as skipped, not
// failed.
#define J2K_REQUIRE_TOOL(name) \
  if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed"

// Collects what the codec reports. `rec` holds pointers to this object's own `aborted` and
// `reason`, so a copy would still point at the original's members. Callers of Read() therefore
// look only at `aborted` and `reason` of the returned value and don't pass its `rec` on.
struct Result {
  bool aborted = false;
  std::string reason;
  TProgressRec rec;
  Result() {
    rec.abortFlag = &aborted;
    rec.abortReason = &reason;
  }
};

// `format` is 0 for a JP2 file and 1 for a bare code stream. `params` is not const because the
// writer may change it: the one-bit test below checks the values it leaves there. On failure the
// returned bytes are whatever was written so far, so test `r.aborted` before using them.
Bytes Write(TIEBitmap& bitmap, TIOParamsVals& params, int format, Result& r) {
  TMemoryStream out;
  WriteJ2000Stream(out, &bitmap, params, format, r.rec);
  return out.Data();
}

// Starts from a fresh Result on each call, so an earlier failure can't leak into a later read.
// With `parametersOnly` the bitmap is expected to stay empty; `mask` is passed only by the test
// that looks at opacity.
Result Read(const Bytes& data, TIEBitmap& bitmap, TIOParamsVals& params, bool parametersOnly = false,
            TIEMask* mask = nullptr) {
  Result r;
  TBorrowedMemoryStream in(data.data(), data.size());
  ReadJ2000Stream(in, &bitmap, params, parametersOnly, r.rec, mask);
  return r;
}

// The products wrap at 256, which gives sharp steps between neighbours, and the three channels
// follow different formulas so that swapped channels show up. For example (5, 5) gives red 200,
// green 152 and blue 0, and (7, 0) gives red 259 - 256 = 3.
TRGB Colour(int x, int y) { return MakeRGB(uint8_t(x * 37 + y * 3), uint8_t(y * 29 + 7), uint8_t((x ^ y) * 11)); }

void FillColour(TIEBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel24(x, y, Colour(x, y));
}

// A PNM picture: maxval up to 65535, 1 or 3 channels.
struct Pnm {
  int width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<int> samples;
  // Samples are interleaved by pixel, row after row. In a 37 pixel wide RGB picture, x = 2, y = 1,
  // c = 1 is index (37 + 2) * 3 + 1 = 118. There is no range check, so callers compare width and
  // height, or channels, first.
  int At(int x, int y, int c) const { return samples[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)]; }
};

// Splits the header into four words (magic, width, height, maxval), skipping white space and '#'
// comments before each, then unpacks the samples to int. Returns false for another magic or for
// too little data.
bool ReadPnm(const std::string& file, Pnm& p) {
  const Bytes d = iotest::ReadFile(file);
  size_t i = 0;
  std::string f[4];
  for (int k = 0; k < 4; ++k) {
    while (i < d.size() && (std::isspace(d[i]) || d[i] == '#')) {
      if (d[i] == '#')
        while (i < d.size() && d[i] != '\n') ++i;
      else
        ++i;
    }
    while (i < d.size() && !std::isspace(d[i])) f[k] += char(d[i++]);
  }
  // Exactly one white space byte separates maxval from the samples. Skipping more would be wrong,
  // because a first sample of 10 or 32 looks like white space too.
  ++i;
  if (f[0] != "P5" && f[0] != "P6") return false;
  p.channels = f[0] == "P5" ? 1 : 3;
  p.width = std::atoi(f[1].c_str());
  p.height = std::atoi(f[2].c_str());
  p.maxval = std::atoi(f[3].c_str());
  const size_t n = size_t(p.width) * size_t(p.height) * size_t(p.channels);
  const size_t bytes = p.maxval > 255 ? 2 : 1;
  // Checked before the copy, so a truncated file is refused instead of being read past its end.
  // Extra bytes after the samples are accepted.
  if (d.size() < i + n * bytes) return false;
  p.samples.resize(n);
  for (size_t k = 0; k < n; ++k)
    p.samples[k] = bytes == 2 ? (d[i + 2 * k] << 8) | d[i + 2 * k + 1] : d[i + k];
  return true;
}

// The counterpart of ReadPnm: binary PGM for one channel, PPM otherwise. Samples above 8 bits take
// two bytes, high byte first, as the format demands; 0x1234 is stored as 12 34.
void WritePnm(const std::string& file, int w, int h, int channels, int maxval, const std::vector<int>& samples) {
  std::string head = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                     "\n" + std::to_string(maxval) + "\n";
  Bytes b(head.begin(), head.end());
  for (int v : samples) {
    if (maxval > 255) b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  }
  iotest::WriteFile(file, b);
}

// The marker segment `marker` of the code stream's main header (its bytes
// after the length field), searched from the start of the code stream.
Bytes MainHeaderSegment(const Bytes& file, uint16_t marker) {
  // Looking for the FF 4F start marker first makes this work on a JP2 file as well as on a bare
  // code stream, since the boxes in front are stepped over.
  size_t i = 0;
  for (; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == 0x4F) break;
  // If no start marker was found, this puts `i` past the end, so the loop below doesn't run and
  // the result is empty.
  i += 2;
  while (i + 4 <= file.size()) {
    const uint16_t m = uint16_t((file[i] << 8) | file[i + 1]);
    // The length counts its own two bytes but not the marker. The payload therefore starts at i +
    // 4 and ends at i + 2 + len, which is also where the next marker stands. A SIZ segment for one
    // component has length 41 and yields 39 bytes.
    const size_t len = size_t((file[i + 2] << 8) | file[i + 3]);
    if (m == marker) return Bytes(file.begin() + long(i + 4), file.begin() + long(std::min(file.size(), i + 2 + len)));
    // A length below 2 can't be valid, as the field includes itself, so the walk stops there as
    // well.
    if (m == 0xFF90 || len < 2) break;  // first tile part: main header over
    i += 2 + len;
  }
  // Empty means not found. Callers check the size before indexing, so a missing segment shows as a
  // failed assertion instead of a bad access.
  return {};
}

// ---------------------------------------------------------------- basics

TEST(Jpeg2000, Signatures) {
  // The 12-byte signature box: its length, its type and the four fixed bytes, followed by two
  // bytes that belong to no box.
  const Bytes jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0};
  // Start of code stream (FF 4F) directly followed by the SIZ marker (FF 51).
  const Bytes j2k = {0xFF, 0x4F, 0xFF, 0x51, 0};
  TBorrowedMemoryStream a(jp2.data(), jp2.size()), b(j2k.data(), j2k.size());
  EXPECT_TRUE(IsJp2Stream(a));
  EXPECT_FALSE(IsJ2kStream(a));
  // Both probes must leave the stream where they found it, because the detection and the reader
  // that follow start from the current position.
  EXPECT_EQ(a.Position(), 0);
  EXPECT_TRUE(IsJ2kStream(b));
  EXPECT_FALSE(IsJp2Stream(b));
  EXPECT_EQ(b.Position(), 0);
  // One byte short of the two markers: a probe has to answer no rather than judge by the part it
  // got.
  const Bytes shortOne = {0xFF, 0x4F, 0xFF};
  TBorrowedMemoryStream c(shortOne.data(), shortOne.size());
  EXPECT_FALSE(IsJ2kStream(c));

  // What we write is detected as what it is.
  TIEBitmap bitmap(9, 7, ie24RGB);
  FillColour(bitmap);
  for (int format : {0, 1}) {
    TIOParamsVals params;
    Result r;
    const Bytes data = Write(bitmap, params, format, r);
    ASSERT_FALSE(r.aborted) << r.reason;
    TBorrowedMemoryStream s(data.data(), data.size());
    EXPECT_EQ(DetectStreamFormat(s), format == 0 ? ioJP2 : ioJ2K);
  }
}

// Follows the options through both directions: the parameters become a text, and the text is
// parsed back into encoder settings. The parsed value may differ from the one put in, which is why
// the table has separate columns for it.
TEST(Jpeg2000, EncoderOptions) {
  struct Case {
    double rate;
    int progression;
    const char* text;
    double parsedRate;
    int parsedProgression;
  };
  // Progression 2 is left out of the text and is what the parser falls back to. Rates 2.5 and 0
  // are written as given, and the parser turns both into 1.0.
  const Case cases[] = {{1.0, 0, "rate=1 prg=lrcp", 1.0, 0},
                        {0.25, 0, "rate=0.25 prg=lrcp", 0.25, 0},
                        {0.5, 1, "rate=0.5 prg=rlcp", 0.5, 1},
                        {0.125, 2, "rate=0.125", 0.125, 2},
                        {2.5, 0, "rate=2.5 prg=lrcp", 1.0, 0},
                        {0, 0, "rate=0 prg=lrcp", 1.0, 0}};
  // A decimal comma in the program's locale changes nothing.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The new locale owns the Comma facet and deletes it, so there is no delete here. The call
  // returns the previous global locale, which is kept for the end of the test.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new Comma));
  for (const Case& c : cases) {
    TIOParamsVals params;
    params.J2kRate = c.rate;
    params.J2kProgression = uint8_t(c.progression);
    const std::string text = J2kEncoderOptions(params);
    EXPECT_EQ(text, c.text);
    const TJ2kEncoderSettings s = ParseJ2kEncoderOptions(text);
    EXPECT_DOUBLE_EQ(s.Rate, c.parsedRate) << text;
    EXPECT_EQ(s.Progression, c.parsedProgression) << text;
  }
  // The loop uses EXPECT, not ASSERT, so a failed case still gets here. Otherwise the comma would
  // stay in force for the tests that run later in the process.
  std::locale::global(saved);
}

// Uses noise because it hardly compresses: the file size then shows whether the rate was obeyed. A
// smooth picture could stay under the limit even if the rate never reached the encoder.
TEST(Jpeg2000, RateAndProgressionReachTheEncoder) {
  TIEBitmap bitmap(64, 48, ie24RGB);
  std::mt19937 rng(3);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) bitmap.SetPixel24(x, y, MakeRGB(uint8_t(rng()), uint8_t(rng()), uint8_t(rng())));
  const size_t raw = 64 * 48 * 3;
  struct Case {
    double rate;
    int progression;
    uint8_t codProgression;
  };
  for (const Case& c : {Case{0.25, 0, 0}, Case{0.5, 1, 1}, Case{1.0, 1, 1}}) {
    TIOParamsVals params;
    params.J2kRate = c.rate;
    params.J2kProgression = uint8_t(c.progression);
    Result r;
    const Bytes data = Write(bitmap, params, 1, r);
    ASSERT_FALSE(r.aborted) << r.reason;
    // In the COD payload, byte 0 is the coding style, byte 1 the progression order and bytes 2 and
    // 3 the number of quality layers, high byte first.
    const Bytes cod = MainHeaderSegment(data, 0xFF52);
    ASSERT_GE(cod.size(), 5u);
    EXPECT_EQ(cod[1], c.codProgression) << c.rate;
    EXPECT_EQ((cod[2] << 8) | cod[3], 1) << "one quality layer";
    if (c.rate < 1) {
      // The raw size is 9216 bytes, so rate 0.25 allows 2304 + 64 = 2368 bytes and rate 0.5 allows
      // 4672. The 64 bytes are slack on top of the exact share.
      EXPECT_LE(data.size(), size_t(double(raw) * c.rate) + 64) << c.rate;
    } else {
      // Noise: lossless needs about the raw size.
      EXPECT_GT(data.size(), raw * 9 / 10);
      TIEBitmap back;
      TIOParamsVals rp;
      ASSERT_FALSE(Read(data, back, rp).aborted);
      bool same = true;
      // Compares just the 64 * 3 pixel bytes of a row, so any padding behind them doesn't matter.
      for (int y = 0; y < 48; ++y)
        if (std::memcmp(back.Row(y), bitmap.Row(y), 64 * 3) != 0) same = false;
      EXPECT_TRUE(same);
    }
  }
}

TEST(Jpeg2000, OneBitImageIsOneComponentOfPrecisionOne) {
  TIEBitmap bitmap(21, 9, ie1g);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) bitmap.SetPixel1(x, y, ((x * 3 + y) % 5) < 2);
  TIOParamsVals params;
  // Asks for colour on purpose. A one-bit image can't have it, and the writer is expected to
  // correct the parameters to gray (0) and one bit per sample, as checked below.
  params.J2kColorSpace = 1;
  Result r;
  const Bytes data = Write(bitmap, params, 1, r);
  ASSERT_FALSE(r.aborted) << r.reason;
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.J2kColorSpace, 0);
  const Bytes siz = MainHeaderSegment(data, 0xFF51);
  // The SIZ payload has 34 fixed bytes, 2 for the component count and 3 per component (precision,
  // horizontal and vertical step).
  ASSERT_EQ(siz.size(), 36u + 3);
  EXPECT_EQ((siz[34] << 8) | siz[35], 1);  // one component
  // The byte holds the precision minus one, with the top bit set for signed samples; 0 thus means
  // one unsigned bit.
  EXPECT_EQ(siz[36], 0);                   // precision 1, unsigned
  TIEBitmap back;
  TIOParamsVals rp;
  const Result rr = Read(data, back, rp);
  ASSERT_FALSE(rr.aborted) << rr.reason;
  ASSERT_EQ(back.PixelFormat(), ie1g);
  EXPECT_EQ(rp.BitsPerSample, 1);
  EXPECT_EQ(rp.SamplesPerPixel, 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x) EXPECT_EQ(back.GetPixel1(x, y), bitmap.GetPixel1(x, y)) << x << "," << y;
}

TEST(Jpeg2000, ParametersOnly) {
  TIEBitmap bitmap(13, 11, ie24RGB);
  FillColour(bitmap);
  TIOParamsVals params;
  Result r;
  const Bytes data = Write(bitmap, params, 0, r);
  TIEBitmap none;
  TIOParamsVals rp;
  // A value set beforehand: the file carries no resolution, so the read has to replace it with the
  // default instead of leaving the caller's 72.
  rp.SetDpiX(72);
  const Result rr = Read(data, none, rp, true);
  ASSERT_FALSE(rr.aborted) << rr.reason;
  // Only the header is evaluated; no pixels may be allocated in the caller's bitmap.
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(rp.Width, 13);
  EXPECT_EQ(rp.Height, 11);
  EXPECT_EQ(rp.StoredWidth, 13);
  EXPECT_EQ(rp.StoredHeight, 11);
  EXPECT_EQ(rp.BitsPerSample, 8);
  EXPECT_EQ(rp.SamplesPerPixel, 3);
  EXPECT_EQ(rp.DpiX(), IEDefaultDpiX);
  EXPECT_EQ(rp.ImageCount(), 1);
}

TEST(Jpeg2000, OpacityComponent) {
  TIEBitmap bitmap(12, 10, ie24RGB);
  FillColour(bitmap);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) bitmap.SetAlpha(x, y, uint8_t(x * 20 + y));
  // Clears the flag by hand so that the channel counts as not fully opaque. The opaque bitmap at
  // the end of this test, whose flag is left alone, is written with three components only.
  bitmap.AlphaChannel()->SetFull(false);
  for (int format : {0, 1}) {
    TIOParamsVals params;
    Result r;
    const Bytes data = Write(bitmap, params, format, r);
    ASSERT_FALSE(r.aborted) << r.reason;
    const Bytes siz = MainHeaderSegment(data, 0xFF51);
    ASSERT_GE(siz.size(), 36u);
    EXPECT_EQ((siz[34] << 8) | siz[35], 4);
    TIEBitmap back;
    TIOParamsVals rp;
    TIEMask mask;
    const Result rr = Read(data, back, rp, false, &mask);
    ASSERT_FALSE(rr.aborted) << rr.reason;
    EXPECT_EQ(back.GetPixel24(5, 5), bitmap.GetPixel24(5, 5));
    // Only the JP2 case checks the mask. A bare code stream has no boxes, so nothing in it says
    // what the fourth component means.
    if (format == 0) {
      // The JP2 channel definition types the fourth component opacity.
      ASSERT_FALSE(mask.IsEmpty());
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) EXPECT_EQ(mask.GetPixel(x, y), uint8_t(x * 20 + y));
    }
  }
  // An opaque alpha channel adds nothing.
  TIEBitmap opaque(4, 4, ie24RGB);
  // The call alone gives the bitmap an alpha channel; nothing is made transparent in it.
  opaque.AlphaChannel();
  TIOParamsVals params;
  Result r;
  const Bytes data = Write(opaque, params, 1, r);
  const Bytes siz = MainHeaderSegment(data, 0xFF51);
  ASSERT_GE(siz.size(), 36u);
  EXPECT_EQ((siz[34] << 8) | siz[35], 3);
}

TEST(Jpeg2000, ThroughTheIoObject) {
  TempDir dir;
  TIEBitmap bitmap(17, 5, ie8p);
  for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 17; ++x) bitmap.SetPixel8(x, y, uint8_t(x * 15));
  // The four extensions stand for two formats: only .jp2 gets the boxes, the other three are bare
  // code streams and must be reported as ioJ2K.
  for (const char* name : {"a.jp2", "a.j2k", "a.jpc", "a.j2c"}) {
    TImageIO io(&bitmap);
    io.SaveToFile(dir.File(name));
    ASSERT_FALSE(io.AbortFlag) << name << ": " << io.AbortReason;
    TIEBitmap back;
    TImageIO reader(&back);
    reader.LoadFromFile(dir.File(name));
    ASSERT_FALSE(reader.AbortFlag) << name << ": " << reader.AbortReason;
    EXPECT_EQ(reader.Params().FileType, std::string(name) == "a.jp2" ? ioJP2 : ioJ2K);
    ASSERT_EQ(back.Width(), 17);
    // The original is looked up through its palette, while the picture read back holds the colours
    // themselves. One row is enough to compare, since the index x * 15 is the same in all rows.
    for (int x = 0; x < 17; ++x) EXPECT_EQ(back.GetPixel24(x, 2), bitmap.GetPixelAs24(x, 2)) << name << " " << x;
    reader.ReadParams(dir.File(name));
    EXPECT_EQ(reader.Params().Width, 17);
    EXPECT_EQ(reader.Params().Height, 5);
  }
  EXPECT_EQ(bitmap.PixelFormat(), ie8p);  // converted on a copy
}

// A stream that takes only the first `limit` bytes.
class ShortStream : public TMemoryStream {
 public:
  // `limit` is a position in the stream, not a count of calls or of bytes passed in.
  explicit ShortStream(int64_t limit) : limit_(limit) {}
  // Writes what still fits and returns that smaller count without any other sign of failure, as a
  // full disk might. With limit 100 at position 90, a request for 64 bytes stores 10 and returns
  // 10; the next one returns 0. The writer has to compare the counts to notice.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t room = std::max<int64_t>(0, limit_ - Position());
    return TMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  int64_t limit_;
};

TEST(Jpeg2000, WriteFailure) {
  TIEBitmap bitmap(40, 40, ie24RGB);
  FillColour(bitmap);
  for (int format : {0, 1}) {
    ShortStream out(100);
    TIOParamsVals params;
    Result r;
    WriteJ2000Stream(out, &bitmap, params, format, r.rec);
    EXPECT_TRUE(r.aborted) << format;
    // rfind with start 0 can only match at the very beginning, so this tests for a prefix.
    EXPECT_EQ(r.reason.rfind("JPEG 2000:", 0), 0u) << r.reason;
  }
  TIEBitmap empty;
  TIOParamsVals params;
  Result r;
  TMemoryStream out;
  WriteJ2000Stream(out, &empty, params, 0, r.rec);
  EXPECT_TRUE(r.aborted);
}

// ---------------------------------------------------------------- bad input

// Redirects standard error into a file while alive; Text() reads it.
class CaptureStderr {
 public:
  // Redirects descriptor 2 itself, so text printed by C code in the library is caught too, not
  // just std::cerr. The flush comes first so that text already waiting still goes to the real
  // standard error. If no temporary file can be made, nothing is redirected and Text() returns an
  // empty string.
  CaptureStderr() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_) dup2(fileno(file_), 2);
  }
  ~CaptureStderr() { Restore(); }
  // Ends the capture, and closes the file after reading it. A second call returns an empty string.
  std::string Text() {
    Restore();
    std::string s;
    if (!file_) return s;
    // The file and the redirected descriptor shared one file position, which now stands behind the
    // last message. Without the rewind nothing would be read.
    std::rewind(file_);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), file_)) > 0) s.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return s;
  }

 private:
  void Restore() {
    // `saved_` becomes -1 once the descriptor is restored, so calling Text() and then the
    // destructor restores it only once.
    if (saved_ >= 0) {
      // Must happen before the descriptor is switched back, or text still buffered would miss the
      // file and appear on the real standard error.
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// Builds the start marker and a SIZ segment with whatever sizes the test wants, however absurd.
// `ssiz` is the precision minus one, so 7 means 8 bits and 37 means 38 bits. The image and tile
// offsets are zero, and `dx` serves as the step in both directions.
Bytes SizMarker(uint32_t w, uint32_t h, uint32_t tw, uint32_t th, uint16_t comps, uint8_t ssiz, uint8_t dx = 1) {
  Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
  // The length covers itself and the 36 fixed bytes behind it, plus 3 per component: 47 for three
  // components. Even 16384 components give 49190, which still fits in 16 bits.
  iotest::Put16BE(b, 4, uint16_t(38 + 3 * comps));
  iotest::Put16BE(b, 6, 0);
  iotest::Put32BE(b, 8, w);
  iotest::Put32BE(b, 12, h);
  iotest::Put32BE(b, 16, 0);
  iotest::Put32BE(b, 20, 0);
  iotest::Put32BE(b, 24, tw);
  iotest::Put32BE(b, 28, th);
  iotest::Put32BE(b, 32, 0);
  iotest::Put32BE(b, 36, 0);
  // The fields are put down in rising order without gaps and end at byte 42, which is where the
  // component entries are appended.
  iotest::Put16BE(b, 40, comps);
  for (int i = 0; i < comps; ++i) {
    b.push_back(ssiz);
    b.push_back(dx);
    b.push_back(dx);
  }
  return b;
}

TEST(Jpeg2000, BadInput) {
  TIEBitmap bitmap(30, 20, ie24RGB);
  FillColour(bitmap);
  TIOParamsVals wp;
  Result wr;
  const Bytes good = Write(bitmap, wp, 1, wr);
  TIOParamsVals wp2;
  const Bytes goodJp2 = Write(bitmap, wp2, 0, wr);
  ASSERT_FALSE(wr.aborted);

  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"not JPEG 2000", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}});
  cases.push_back({"code stream signature only", {0xFF, 0x4F, 0xFF, 0x51}});
  // The first 12 bytes are exactly the signature box, so the file is recognised as JP2 but has
  // nothing after it.
  cases.push_back({"JP2 signature only", Bytes(goodJp2.begin(), goodJp2.begin() + 12)});
  // Sizes the data cannot hold or the library should never allocate.
  auto withTail = [&](Bytes b) {
    b.insert(b.end(), good.begin() + 4 + 2 + 38 + 9, good.end());  // the rest of a real stream
    return b;
  };
  cases.push_back({"huge image", withTail(SizMarker(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 3, 7))});
  // One tile of 10 billion pixels in three components, far more than a decoder should try to
  // allocate for a few kilobytes of input.
  cases.push_back({"huge single tile", withTail(SizMarker(100000, 100000, 100000, 100000, 3, 7))});
  // The opposite case: tiles of one pixel, 3.6 billion of them, which would make a table with one
  // entry per tile enormous.
  cases.push_back({"many tiles", withTail(SizMarker(60000, 60000, 1, 1, 3, 7))});
  cases.push_back({"many components", withTail(SizMarker(30, 20, 30, 20, 16384, 7))});
  cases.push_back({"zero components", withTail(SizMarker(30, 20, 30, 20, 0, 7))});
  cases.push_back({"precision 38", withTail(SizMarker(30, 20, 30, 20, 3, 37))});
  cases.push_back({"zero subsampling", withTail(SizMarker(30, 20, 30, 20, 3, 7, 0))});
  cases.push_back({"zero tile size", withTail(SizMarker(30, 20, 0, 0, 3, 7))});
  Bytes noCodeStream(goodJp2.begin(), goodJp2.end());
  // Renames the box type and leaves the box lengths alone. The file can still be walked box by
  // box, but it no longer contains a code stream box.
  for (size_t i = 0; i + 4 < noCodeStream.size(); ++i)
    if (std::memcmp(&noCodeStream[i], "jp2c", 4) == 0) noCodeStream[i] = 'x';
  cases.push_back({"JP2 without code stream box", noCodeStream});
  // Bytes 20 and 50 lie inside the SIZ segment, which ends at byte 51 for three components; the
  // later cuts leave the sizes readable but lose data behind them.
  for (size_t cut : {size_t(20), size_t(50), size_t(90), good.size() / 2, good.size() - 3}) {
    cases.push_back({"code stream cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut))});
    // In the box layout that WrapJp2 below builds, the code stream starts at byte 85: 12 for the
    // signature, 20 for ftyp, 45 for jp2h and 8 for the jp2c box header. Adding 85 thus aims at
    // the same spot of the code stream. The minimum makes sure at least one byte is missing.
    cases.push_back(
        {"JP2 cut at " + std::to_string(cut), Bytes(goodJp2.begin(), goodJp2.begin() + long(std::min(cut + 85, goodJp2.size() - 1)))});
  }
  // Starts after the good files are written, so that only reading is covered. The reader must
  // report through the reason string and leave standard error silent.
  CaptureStderr capture;
  for (const Case& c : cases) {
    for (bool paramsOnly : {false, true}) {
      TIEBitmap out;
      TIOParamsVals params;
      const Result r = Read(c.data, out, params, paramsOnly);
      if (paramsOnly && !r.aborted) continue;  // a cut stream may still have a readable header
      EXPECT_TRUE(r.aborted) << c.name;
      EXPECT_EQ(r.reason.rfind("JPEG 2000:", 0), 0u) << c.name << ": " << r.reason;
    }
  }
  // Random damage: whatever happens, no crash and no hang.
  std::mt19937 rng(11);
  for (int t = 0; t < 150; ++t) {
    // Alternates between the bare code stream and the JP2 file, so damage hits both the markers
    // and the boxes. The generator has a fixed seed, so a failure can be repeated.
    Bytes data = (t & 1) ? goodJp2 : good;
    const int flips = 1 + int(rng() % 6);
    // The XOR value is 1 to 255, never 0, so a flip always changes the byte it hits.
    for (int k = 0; k < flips; ++k) data[rng() % data.size()] ^= uint8_t(1 + rng() % 255);
    TIEBitmap out;
    TIOParamsVals params;
    const Result r = Read(data, out, params);
    // A damaged file may still decode, for instance when only sample data was hit, so success is
    // accepted too. Only the form of the failure message is checked.
    if (r.aborted) {
      EXPECT_EQ(r.reason.rfind("JPEG 2000:", 0), 0u) << r.reason;
    }
  }
  // Text() also puts standard error back.
  EXPECT_EQ(capture.Text(), "");
}

// ---------------------------------------------------------------- OpenJPEG tools

TEST(Jpeg2000Tools, OpjDecompressReadsWhatWeWrite) {
  J2K_REQUIRE_TOOL("opj_decompress");
  TempDir dir;
  struct Case {
    const char* name;
    TIEPixelFormat format;
    uint8_t space;
    int bits;
  };
  // `space` is 0 for gray, 1 for RGB and 2 for YCbCr. The mono case asks for RGB but must still
  // come out as one channel, because its bitmap has one bit per pixel.
  const Case cases[] = {{"rgb", ie24RGB, 1, 8},  {"ycbcr", ie24RGB, 2, 8}, {"gray", ie24RGB, 0, 8},
                        {"rgb16", ie24RGB, 1, 16}, {"gray4", ie24RGB, 0, 4}, {"mono", ie1g, 1, 8},
                        {"tiny", ie24RGB, 1, 8}};
  for (const Case& c : cases) {
    const bool tiny = std::string(c.name) == "tiny";
    const int w = tiny ? 1 : 37, h = tiny ? 1 : 23;
    TIEBitmap bitmap(w, h, c.format);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (c.format == ie1g)
          bitmap.SetPixel1(x, y, (x + y) % 3 == 0);
        else
          bitmap.SetPixel24(x, y, Colour(x, y));
      }
    for (int format : {0, 1}) {
      const std::string what = std::string(c.name) + (format == 0 ? " jp2" : " j2k");
      TIOParamsVals params;
      params.J2kColorSpace = c.space;
      params.BitsPerSample = c.bits;
      Result r;
      const Bytes data = Write(bitmap, params, format, r);
      ASSERT_FALSE(r.aborted) << what << ": " << r.reason;
      const std::string in = dir.File(format == 0 ? "in.jp2" : "in.j2k");
      const bool gray = c.space == 0 || c.format == ie1g;
      const std::string out = dir.File(gray ? "out.pgm" : "out.ppm");
      iotest::WriteFile(in, data);
      // The same output name is used again and again. Removing the old file first means a tool
      // that writes nothing can't pass on the previous result.
      std::remove(out.c_str());
      ASSERT_TRUE(RunQuiet("opj_decompress -i '" + in + "' -o '" + out + "'")) << what;
      Pnm pnm;
      ASSERT_TRUE(ReadPnm(out, pnm)) << what;
      ASSERT_EQ(pnm.width, w);
      ASSERT_EQ(pnm.height, h);
      // The largest sample value: 1 for one bit, 15 for 4 bits, 255 for 8 and 65535 for 16.
      const int maxValue = (1 << (c.format == ie1g ? 1 : c.bits)) - 1;
      EXPECT_EQ(pnm.maxval, maxValue) << what;
      int bad = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          if (c.format == ie1g) {
            bad += pnm.At(x, y, 0) != (bitmap.GetPixel1(x, y) ? 1 : 0);
            continue;
          }
          const TRGB p = bitmap.GetPixel24(x, y);
          if (gray) {
            // Scaling truncates, and the comparison is exact, so the writer has to round the same
            // way. At 4 bits a luminance of 200 becomes 200 * 15 / 255 = 11.
            bad += pnm.At(x, y, 0) != IELuminance(p) * maxValue / 255;
          } else {
            // At 16 bits a channel value of 200 becomes 200 * 65535 / 255 = 51400. The YCbCr case
            // is held to the same equality, so its conversion must be fully reversible.
            bad += pnm.At(x, y, 0) != p.r * maxValue / 255 || pnm.At(x, y, 1) != p.g * maxValue / 255 ||
                   pnm.At(x, y, 2) != p.b * maxValue / 255;
          }
        }
      EXPECT_EQ(bad, 0) << what;
    }
  }
}

TEST(Jpeg2000Tools, OpjDecompressReadsOurOpacity) {
  J2K_REQUIRE_TOOL("opj_decompress");
  TempDir dir;
  TIEBitmap bitmap(10, 6, ie24RGB);
  FillColour(bitmap);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) bitmap.SetAlpha(x, y, uint8_t(255 - x * 9 - y));
  TIOParamsVals params;
  Result r;
  const Bytes data = Write(bitmap, params, 0, r);
  iotest::WriteFile(dir.File("a.jp2"), data);
  ASSERT_TRUE(RunQuiet("opj_decompress -i '" + dir.File("a.jp2") + "' -o '" + dir.File("a.raw") + "'"));
  const Bytes raw = iotest::ReadFile(dir.File("a.raw"));
  // The raw output is planar: with 60 pixels per plane, red starts at 0, green at 60, blue at 120
  // and opacity at 180.
  ASSERT_EQ(raw.size(), 4u * 60);  // four planes of 8-bit samples
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const size_t i = size_t(y) * 10 + size_t(x);
      EXPECT_EQ(raw[i], bitmap.GetPixel24(x, y).r);
      EXPECT_EQ(raw[180 + i], uint8_t(255 - x * 9 - y));
    }
}

TEST(Jpeg2000Tools, WeReadWhatOpjCompressWrites) {
  J2K_REQUIRE_TOOL("opj_compress");
  TempDir dir;
  const int w = 32, h = 24;
  std::mt19937 rng(21);
  // Expected values are kept here and not read back from the PNM files, so the comparison doesn't
  // depend on ReadPnm.
  std::vector<int> rgb, gray, gray16;
  for (int i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) rgb.push_back(int(rng() % 256));
    gray.push_back(int(rng() % 256));
    gray16.push_back(int(rng() % 65536));
  }
  WritePnm(dir.File("rgb.ppm"), w, h, 3, 255, rgb);
  WritePnm(dir.File("gray.pgm"), w, h, 1, 255, gray);
  WritePnm(dir.File("gray16.pgm"), w, h, 1, 65535, gray16);
  struct Case {
    std::string name, input, options;
    bool colour;
    int bits;
    int tolerance;
  };
  const std::vector<Case> cases = {
      {"rgb.jp2", "rgb.ppm", "", true, 8, 0},
      {"rgb.j2k", "rgb.ppm", "", true, 8, 0},
      {"rgb_tiles.j2k", "rgb.ppm", "-t 10,10 -n 2", true, 8, 0},
      {"rgb_rlcp.jp2", "rgb.ppm", "-p RLCP", true, 8, 0},
      {"rgb_nomct.jp2", "rgb.ppm", "-mct 0", true, 8, 0},
      {"rgb_lossy.j2k", "rgb.ppm", "-I -q 40", true, 8, 12},
      {"gray.jp2", "gray.pgm", "", false, 8, 0},
      {"gray.j2k", "gray.pgm", "", false, 8, 0},
      {"gray16.jp2", "gray16.pgm", "", false, 16, 0},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(c.name);
    // The case's own options come last, so the -n 2 of the tiles case follows the common -n 4.
    // Tiles of 10 x 10 don't divide 32 x 24 evenly, which leaves narrower tiles at the right and
    // lower ones at the bottom.
    ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File(c.input) + "' -o '" + file + "' -n 4 " + c.options)) << c.name;
    TIEBitmap back;
    TImageIO io(&back);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << c.name << ": " << io.AbortReason;
    // Gray files also arrive as 24-bit pictures with three equal channels. That the file was gray
    // can be seen only from SamplesPerPixel.
    ASSERT_EQ(back.PixelFormat(), ie24RGB) << c.name;
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), h);
    EXPECT_EQ(io.Params().BitsPerSample, c.bits) << c.name;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.colour ? 3 : 1) << c.name;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = back.GetPixel24(x, y);
        const size_t i = size_t(y) * size_t(w) + size_t(x);
        int er, eg, eb;
        if (c.colour) {
          er = rgb[i * 3];
          eg = rgb[i * 3 + 1];
          eb = rgb[i * 3 + 2];
        } else {
          // A 16-bit sample is cut, not rounded: 0x12FF must read as 0x12.
          er = eg = eb = c.bits == 16 ? gray16[i] >> 8 : gray[i];  // the high byte
        }
        worst = std::max({worst, std::abs(p.r - er), std::abs(p.g - eg), std::abs(p.b - eb)});
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

// A JP2 file around a code stream, with an enumerated colour space (12 CMYK,
// 16 sRGB, 17 gray, 18 sYCC, 24 e-sYCC) and a file type brand.
Bytes WrapJp2(const Bytes& codeStream, int width, int height, int components, int colourSpace,
              const char* brand = "jp2 ") {
  // A box is a 4-byte length, high byte first, a 4-byte type and the payload. The length includes
  // these 8 bytes, so the 7-byte colr payload makes a box of 15.
  auto box = [](const char* type, const Bytes& payload) {
    Bytes b;
    const uint32_t n = uint32_t(payload.size() + 8);
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(n >> (8 * k)));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  };
  auto be32 = [](Bytes& b, uint32_t v) {
    for (int k = 3; k >= 0; --k) b.push_back(uint8_t(v >> (8 * k)));
  };
  // Major brand, minor version 0 and one compatible brand. The compatible brand stays "jp2 " even
  // when the major brand is "jpx ".
  Bytes ftyp(brand, brand + 4);
  be32(ftyp, 0);
  ftyp.insert(ftyp.end(), {'j', 'p', '2', ' '});
  Bytes ihdr;
  // The image header stores the height before the width.
  be32(ihdr, uint32_t(height));
  be32(ihdr, uint32_t(width));
  // After the component count: 7 for 8-bit unsigned samples, 7 for the wavelet compression type,
  // then zeros for a known colour space and no rights information.
  ihdr.insert(ihdr.end(), {uint8_t(components >> 8), uint8_t(components), 7, 7, 0, 0});
  // Method 1 announces an enumerated colour space, whose number follows; precedence and
  // approximation stay 0.
  Bytes colr = {1, 0, 0};
  be32(colr, uint32_t(colourSpace));
  Bytes header = box("ihdr", ihdr);
  const Bytes c = box("colr", colr);
  header.insert(header.end(), c.begin(), c.end());
  Bytes out = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
  for (const Bytes& b : {box("ftyp", ftyp), box("jp2h", header), box("jp2c", codeStream)})
    out.insert(out.end(), b.begin(), b.end());
  return out;
}

// CMYK and e-sYCC files (and sYCC for comparison) read as opj_decompress
// converts them to RGB; the CMYK conversion here is the buffer's formula one
// (no press profile), which is what OpenJPEG's tool does. JPX and JPM names
// reach the same reader.
TEST(Jpeg2000Tools, CmykAndExtendedYccAsOpjDecompressConvertsThem) {
  J2K_REQUIRE_TOOL("opj_compress");
  J2K_REQUIRE_TOOL("opj_decompress");
  const bool profile = IEUseCMYKProfile;
  IEUseCMYKProfile = false;
  TempDir dir;
  const int w = 24, h = 10;
  // Both buffers are planar, one whole component after another, because that is how opj_compress
  // reads raw input.
  Bytes cmyk, ycc;
  for (int c = 0; c < 4; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) cmyk.push_back(uint8_t((c == 0 ? x * 11 : c == 1 ? y * 25 : c == 2 ? x * y * 3 : (x + y) * 7) % 256));
  // The factors keep these values in range without wrapping: Y is 5 to 235, Cb 20 to 227 and Cr 18
  // to 216.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ycc.push_back(uint8_t(c == 0 ? x * 10 + 5 : c == 1 ? 128 + (x - 12) * 9 : 128 + (y - 5) * 22));
  iotest::WriteFile(dir.File("cmyk.raw"), cmyk);
  iotest::WriteFile(dir.File("ycc.raw"), ycc);
  const std::string size = std::to_string(w) + "," + std::to_string(h);
  // Raw input has no header, so -F gives width, height, components, bits and signedness. With -mct
  // 0 the components are stored as they are; a colour transform would treat the first three as
  // RGB.
  ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File("cmyk.raw") + "' -o '" + dir.File("cmyk.j2k") + "' -F " + size +
                       ",4,8,u -n 2 -mct 0"));
  ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File("ycc.raw") + "' -o '" + dir.File("ycc.j2k") + "' -F " + size +
                       ",3,8,u -n 2 -mct 0"));
  struct Case {
    const char* name;
    const char* stream;
    int components, space, samples;
  };
  // The esycc and sycc files contain the same code stream and differ only in the number in the
  // colr box, so the reader has to choose the conversion from that box.
  const Case cases[] = {{"cmyk.jp2", "cmyk.j2k", 4, 12, 4},
                        {"esycc.jp2", "ycc.j2k", 3, 24, 3},
                        {"sycc.jp2", "ycc.j2k", 3, 18, 3},
                        {"cmyk.jpx", "cmyk.j2k", 4, 12, 4},
                        {"esycc.jpf", "ycc.j2k", 3, 24, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.File(c.name), ref = file + ".ppm";
    const bool jpx = std::string(c.name).find(".jp2") == std::string::npos;
    iotest::WriteFile(file, WrapJp2(iotest::ReadFile(dir.File(c.stream)), w, h, c.components, c.space,
                                    jpx ? "jpx " : "jp2 "));
    // opj_decompress goes by the name: it reads the JP2 copy.
    iotest::WriteFile(file + ".jp2", iotest::ReadFile(file));
    ASSERT_TRUE(RunQuiet("opj_decompress -i '" + file + ".jp2' -o '" + ref + "'"));
    Pnm pnm;
    ASSERT_TRUE(ReadPnm(ref, pnm));
    ASSERT_EQ(pnm.channels, 3);
    TIEBitmap back;
    TImageIO io(&back);
    io.LoadFromFile(file);
    ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
    EXPECT_EQ(io.Params().SamplesPerPixel, c.samples);
    ASSERT_EQ(back.Width(), w);
    ASSERT_EQ(back.Height(), h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB p = back.GetPixelAs24(x, y);
        worst = std::max({worst, std::abs(p.r - pnm.At(x, y, 0)), std::abs(p.g - pnm.At(x, y, 1)),
                          std::abs(p.b - pnm.At(x, y, 2))});
      }
    // One step of difference is allowed for rounding between the two conversions.
    EXPECT_LE(worst, 1);
  }
  IEUseCMYKProfile = profile;
}

TEST(Jpeg2000Tools, SubsampledSignedAndNarrowComponents) {
  J2K_REQUIRE_TOOL("opj_compress");
  TempDir dir;
  const int w = 32, h = 24;
  std::mt19937 rng(8);
  // Y at full size, Cb and Cr 2 x 2 subsampled: read as YCbCr with every
  // chroma sample repeated.
  Bytes y(size_t(w * h)), cb(size_t(w * h / 4)), cr(size_t(w * h / 4));
  // Y covers 40 to 209 and the chroma values 100 to 155, so most results stay inside 0..255 while
  // the extremes still need clamping.
  for (auto& v : y) v = uint8_t(40 + rng() % 170);
  for (auto& v : cb) v = uint8_t(100 + rng() % 56);
  for (auto& v : cr) v = uint8_t(100 + rng() % 56);
  Bytes planes = y;
  planes.insert(planes.end(), cb.begin(), cb.end());
  planes.insert(planes.end(), cr.begin(), cr.end());
  iotest::WriteFile(dir.File("ycc.raw"), planes);
  // The part after @ gives the sampling steps per component. The raw file accordingly holds 768 Y
  // bytes and 192 each for Cb and Cr. The output has no boxes, so the subsampling is the only hint
  // that this is YCbCr.
  ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File("ycc.raw") + "' -o '" + dir.File("ycc.j2k") +
                       "' -F 32,24,3,8,u@1x1:2x2:2x2 -n 3"));
  TIEBitmap back;
  TImageIO io(&back);
  io.LoadFromFile(dir.File("ycc.j2k"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_EQ(back.Width(), w);
  ASSERT_EQ(back.Height(), h);
  // Needed at the ends of the range: Y = 209 with Cb = 155 gives blue 209 + 48 = 257, and Y = 40
  // with Cb = 100 gives 40 - 50 = -10.
  auto clamp = [](double v) { return std::clamp(int(v), 0, 255); };
  int worst = 0;
  for (int yy = 0; yy < h; ++yy)
    for (int x = 0; x < w; ++x) {
      const int Y = y[size_t(yy * w + x)];
      // Halving both coordinates lets a block of 2 x 2 pixels share one chroma sample. Pixel (5,
      // 3) uses index 1 * 16 + 2 = 18, as do (4, 2), (5, 2) and (4, 3).
      const int d_b = cb[size_t((yy / 2) * (w / 2) + x / 2)] - 128, d_r = cr[size_t((yy / 2) * (w / 2) + x / 2)] - 128;
      const int er = clamp(Y + std::nearbyint(1.402f * float(d_r)));
      const int eg = clamp(Y - std::nearbyint(0.714136f * float(d_r)) - std::nearbyint(0.344136f * float(d_b)));
      const int eb = clamp(Y + std::nearbyint(1.772f * float(d_b)));
      const TRGB p = back.GetPixel24(x, yy);
      worst = std::max({worst, std::abs(p.r - er), std::abs(p.g - eg), std::abs(p.b - eb)});
    }
  EXPECT_LE(worst, 1);

  // Signed 8-bit samples are moved into the unsigned range; 4-bit samples
  // are stretched to 0..255.
  Bytes s8(size_t(w * h)), u4(size_t(w * h));
  for (size_t i = 0; i < s8.size(); ++i) {
    // Runs through -128 to 127. The reader adds 128, so sample i must come back as i % 256: the
    // stored -128 reads as 0 and 127 as 255.
    s8[i] = uint8_t(int8_t(int(i % 256) - 128));
    u4[i] = uint8_t(i % 16);
  }
  iotest::WriteFile(dir.File("s8.raw"), s8);
  iotest::WriteFile(dir.File("u4.raw"), u4);
  ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File("s8.raw") + "' -o '" + dir.File("s8.j2k") + "' -F 32,24,1,8,s -n 3"));
  // The raw file uses a whole byte for each 4-bit sample, with the value in the low bits.
  ASSERT_TRUE(RunQuiet("opj_compress -i '" + dir.File("u4.raw") + "' -o '" + dir.File("u4.j2k") + "' -F 32,24,1,4,u -n 3"));
  TIEBitmap sb, ub;
  TImageIO sio(&sb), uio(&ub);
  sio.LoadFromFile(dir.File("s8.j2k"));
  uio.LoadFromFile(dir.File("u4.j2k"));
  ASSERT_FALSE(sio.AbortFlag) << sio.AbortReason;
  ASSERT_FALSE(uio.AbortFlag) << uio.AbortReason;
  EXPECT_EQ(uio.Params().BitsPerSample, 4);
  // The step of 37 shares no factor with 32 or 16, so the few pixels checked fall in changing
  // columns and still cover all sixteen 4-bit values.
  for (int i = 0; i < w * h; i += 37) {
    const int x = i % w, yy = i / w;
    EXPECT_EQ(sb.GetPixel24(x, yy).g, uint8_t(i % 256)) << i;
    // Multiplying by 17 maps 0..15 exactly onto 0..255: 1 becomes 17 and 15 becomes 255.
    EXPECT_EQ(ub.GetPixel24(x, yy).g, uint8_t((i % 16) * 17)) << i;
  }
}

}  // namespace
}  // namespace lumora
