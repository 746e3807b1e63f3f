// Portable bitmap / graymap / pixmap codec (P1..P6).
#include "codecs/pnm/pnm.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "codecs/codec.h"

namespace lumora {

namespace {

// Byte reader over a stream with a read-ahead buffer.
class CharReader {
 public:
  // The stream is held by reference and must outlive the reader. Filling reads ahead, so the
  // stream's own position runs past the bytes handed out; further reading has to go through the
  // same reader.
  explicit CharReader(TStream& s) : s_(s) {}
  // Next byte, or -1 at the end.
  int Get() {
    // After the end this keeps returning -1, because eof_ stays set.
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  int Peek() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_];
  }
  // Copies up to count bytes; returns the number copied.
  int64_t Read(uint8_t* out, int64_t count) {
    // Uses up the buffer first and refills as often as needed, so a row may straddle two chunks. A
    // result below count means the data ended.
    int64_t done = 0;
    while (done < count) {
      if (pos_ == len_ && !Fill()) break;
      const int64_t n = std::min<int64_t>(count - done, int64_t(len_ - pos_));
      std::memcpy(out + done, buf_.data() + pos_, size_t(n));
      pos_ += size_t(n);
      done += n;
    }
    return done;
  }
  // Bytes consumed so far.
  int64_t Consumed() const { return consumed_ - int64_t(len_ - pos_); }

 private:
  // Meant for the moment pos_ has reached len_: the buffer is overwritten from its start, so
  // unread bytes would be lost.
  bool Fill() {
    if (eof_) return false;
    buf_.resize(kChunk);
    const int64_t n = s_.Read(buf_.data(), int64_t(kChunk));
    // A negative count ends the data just as 0 does. Both indices go to 0, so Consumed() has
    // nothing to subtract.
    if (n <= 0) {
      eof_ = true;
      len_ = pos_ = 0;
      return false;
    }
    len_ = size_t(n);
    pos_ = 0;
    consumed_ += n;
    return true;
  }
  static constexpr size_t kChunk = 1 << 16;
  TStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  // Bytes fetched from the stream, from which Consumed() takes off the unread part. With a first
  // chunk of 65536 bytes and 15 handed out, that is 65536 - 65521 = 15.
  int64_t consumed_ = 0;
  bool eof_ = false;
};

// Takes an int so that the -1 of Get() can be passed in and counts as no letter or digit.
bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

struct Token {
  std::string text;      // "#comment", the token, or empty at the end
  bool negative = false;  // a "-" stood right before it
};

// Skips to the next digit, letter or "#". A "#" gives the rest of its line,
// trimmed, behind a "#"; otherwise the run of digits and letters (the
// character ending it is consumed).
Token NextToken(CharReader& r) {
  Token t;
  int prev = -1;
  int c;
  while ((c = r.Get()) >= 0) {
    if (c == '#' || IsAlnum(c)) break;
    // Keeps just the last skipped character, so "-5" is negative while "- 5" is not.
    prev = c;
  }
  if (c < 0) return t;
  if (c == '#') {
    // The character ending the line is consumed too. Of a "\r\n" pair the "\n" is left over, and
    // the next call skips it.
    std::string s;
    while ((c = r.Get()) >= 0 && c != '\r' && c != '\n') s.push_back(char(c));
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    t.text = "#" + s.substr(a, b - a);
    return t;
  }
  t.negative = prev == '-';
  t.text.push_back(char(c));
  while ((c = r.Get()) >= 0 && IsAlnum(c)) t.text.push_back(char(c));
  // The consumed end character matters for binary files: in "P5 4 2 255\n" the newline goes with
  // the 255, and the next byte is the first sample.
  return t;
}

// Decimal value of a token: -1 for anything that is not a number or does not
// fit; a number with a "-" before it is negative.
int64_t TokenNumber(const Token& t) {
  if (t.text.empty() || t.text[0] == '#') return -1;
  int64_t v = 0;
  for (char ch : t.text) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
    // Tested after each digit, so v cannot overflow and the result fits an int: 2147483647 passes,
    // 2147483648 gives -1.
    if (v > INT_MAX) return -1;
  }
  return t.negative ? -v : v;
}

// The next token that is not a comment.
Token NextValue(CharReader& r) {
  // Stops at the end of the data as well, where the empty token is returned. TokenNumber turns
  // that into -1, which the P2 and P3 loop takes as truncation.
  while (true) {
    Token t = NextToken(r);
    if (t.text.empty() || t.text[0] != '#') return t;
  }
}

// Maps 0..m onto 0..255, rounding down: with m = 15 a sample of 7 gives 7 * 255 / 15 = 119. Larger
// samples than m end at 255. m must be above 0, which both readers check before scaling.
uint8_t Scale8(int64_t v, int64_t m) {
  if (v >= m) return 255;
  return uint8_t(v * 255 / m);
}
// With m = 1023 a sample of 512 gives 512 * 65535 / 1023 = 32799. The product needs the 64-bit
// type, since 65534 * 65535 does not fit a 32-bit int.
uint16_t Scale16(int64_t v, int64_t m) {
  if (v >= m) return 65535;
  return uint16_t(v * 65535 / m);
}

// ---- PAM (P7): a header of "KEYWORD value" lines up to ENDHDR, then rows of
// WIDTH tuples of DEPTH samples (one byte each up to MAXVAL 255, else two,
// most significant first).

// One header line without its end and its comment, or false at the end of
// the data.
bool NextLine(CharReader& r, std::string& line) {
  // An empty line still returns true with line empty, so false can be trusted to mean that no data
  // was left.
  line.clear();
  int c = r.Get();
  if (c < 0) return false;
  bool comment = false;
  for (; c >= 0 && c != '\n'; c = r.Get()) {
    if (c == '#') comment = true;
    // Characters beyond 256 are read but dropped, so an overlong line stays one line and takes
    // little memory.
    if (!comment && line.size() < 256) line.push_back(char(c));
  }
  return true;
}

// Goes on with ReadPXM's reader, not the stream, because the bytes after "P7" are already in its
// buffer. streamBytes counts from where that reader began, so r.Consumed() can be subtracted from
// it.
void ReadPam(CharReader& r, int64_t streamBytes, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
             TProgressRec& progress, TIEMask* mask) {
  auto fail = [&](const std::string& why) { progress.Abort("PAM: " + why); };
  int64_t w = -1, h = -1, depth = -1, m = -1;
  std::string tupleType;
  bool ended = false;
  std::string line;
  // Without an ENDHDR in the first 1000 lines the header is reported as truncated.
  for (int lines = 0; lines < 1000 && NextLine(r, line); ++lines) {
    size_t a = 0;
    while (a < line.size() && IsBlank(line[a])) ++a;
    size_t b = a;
    while (b < line.size() && !IsBlank(line[b])) ++b;
    const std::string key = line.substr(a, b - a);
    while (b < line.size() && IsBlank(line[b])) ++b;
    std::string value = line.substr(b);
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    // Blank lines, comment lines and the rest of a "P7\r\n" line arrive here with an empty key.
    if (key.empty()) continue;
    if (key == "ENDHDR") {
      ended = true;
      break;
    }
    // The value goes in whole, sign included, so "-5" or "12 34" is no number and becomes -1,
    // which the checks after the loop turn down.
    auto number = [&](int64_t& out) {
      Token t;
      t.text = value;
      out = TokenNumber(t);
    };
    if (key == "WIDTH") number(w);
    else if (key == "HEIGHT") number(h);
    else if (key == "DEPTH") number(depth);
    else if (key == "MAXVAL") number(m);
    else if (key == "TUPLTYPE") tupleType = value;
  }
  if (!ended) {
    fail("truncated header (no ENDHDR)");
    return;
  }
  if (w <= 0 || h <= 0) {
    fail("invalid image size " + std::to_string(w) + " x " + std::to_string(h));
    return;
  }
  if (m <= 0 || m > 65535) {
    fail("invalid maximum sample value " + std::to_string(m));
    return;
  }
  // The tuple type names the layout; without one the depth does.
  int colours = 0;
  bool alpha = false;
  if (tupleType == "GRAYSCALE" || tupleType == "BLACKANDWHITE") colours = 1;
  else if (tupleType == "GRAYSCALE_ALPHA" || tupleType == "BLACKANDWHITE_ALPHA") colours = 1, alpha = true;
  else if (tupleType == "RGB") colours = 3;
  else if (tupleType == "RGB_ALPHA") colours = 3, alpha = true;
  else if (tupleType.empty() && depth >= 1 && depth <= 4) colours = depth >= 3 ? 3 : 1, alpha = depth == 2 || depth == 4;
  else {
    fail("unsupported tuple type \"" + tupleType.substr(0, 32) + "\"");
    return;
  }
  // From here on depth is 1 to 4, which keeps the index into v[4] in range. RGB_ALPHA, for
  // instance, needs 3 + 1 = 4.
  if (depth != colours + (alpha ? 1 : 0)) {
    fail("depth " + std::to_string(depth) + " does not match the tuple type \"" + tupleType.substr(0, 32) + "\"");
    return;
  }
  const bool wide = m >= 256;
  params.FreeColorMap();
  params.Width = params.StoredWidth = int(w);
  params.Height = params.StoredHeight = int(h);
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.BitsPerSample = wide ? 16 : 8;
  params.SamplesPerPixel = int(depth);
  if (parametersOnly) return;
  if (!bitmap) {
    fail("no image to read into");
    return;
  }
  const int64_t sampleBytes = wide ? 2 : 1;
  const int64_t rowBytes = w * depth * sampleBytes;
  const int64_t remaining = std::max<int64_t>(0, streamBytes - r.Consumed());
  // Stops a header that claims far more than the data holds before memory is allocated, with room
  // for cut-off files. An image of 400,000 bytes passes with 167,232 remaining, as 2 * 167,232 +
  // 65,536 = 400,000.
  if (rowBytes * h > remaining * 2 + 65536) {
    fail("file too short for the image size");
    return;
  }
  const bool native = params.NativePixelFormat && wide;
  const TIEPixelFormat format = native ? (colours == 1 ? ie16g : ieRGB48) : ie24RGB;
  const int W = int(w), H = int(h);
  if (!bitmap->Allocate(W, H, format)) {
    fail("cannot allocate a " + std::to_string(W) + " x " + std::to_string(H) + " image");
    return;
  }
  bitmap->Fill(0);
  const bool withMask = alpha && mask;
  if (withMask) {
    if (!mask->Allocate(W, H, 8)) {
      fail("out of memory");
      return;
    }
    // Starting opaque keeps rows that a truncated file lacks from turning transparent.
    for (int y = 0; y < H; ++y) std::memset(mask->ScanLine(y), 255, size_t(W));
  }
  bool opaque = true;
  progress.per = 100.0 / H;
  std::vector<uint8_t> buf(static_cast<size_t>(rowBytes));
  for (int y = 0; y < H; ++y) {
    // An incomplete row is dropped whole. This breaks instead of returning so that the mask is
    // still settled after the loop.
    if (r.Read(buf.data(), rowBytes) < rowBytes) {
      fail("truncated image data");
      break;
    }
    uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < W; ++x) {
      int64_t v[4] = {0, 0, 0, 0};
      for (int k = 0; k < depth; ++k) {
        const size_t at = size_t((int64_t(x) * depth + k) * sampleBytes);
        // Bytes 0x01 and 0x2C make 1 * 256 + 44 = 300. A sample above m is cut to m.
        v[k] = std::min<int64_t>(wide ? (int64_t(buf[at]) << 8) | buf[at + 1] : buf[at], m);
      }
      if (format == ie16g) {
        const uint16_t g = Scale16(v[0], m);
        // Stored in the machine's own byte order, through memcpy because row is a byte pointer.
        std::memcpy(row + 2 * x, &g, 2);
      } else if (format == ieRGB48) {
        const uint16_t c[3] = {Scale16(v[0], m), Scale16(v[1], m), Scale16(v[2], m)};
        std::memcpy(row + 6 * x, c, 6);
      } else if (colours == 1) {
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = Scale8(v[0], m);
      } else {
        // ie24RGB rows hold blue, green, red, so the file's red-first samples go in reversed.
        row[3 * x] = Scale8(v[2], m);
        row[3 * x + 1] = Scale8(v[1], m);
        row[3 * x + 2] = Scale8(v[0], m);
      }
      if (withMask) {
        // Alpha comes after the colours: v[1] for gray, v[3] for RGB.
        const uint8_t a = Scale8(v[colours], m);
        mask->ScanLine(y)[x] = a;
        if (a != 255) opaque = false;
      }
    }
    progress.Report(y + 1, H);
    if (progress.Aborted()) break;
  }
  // After an early end this judges the rows decoded so far; the others still have their preset
  // 255.
  if (withMask && opaque) mask->Free();
}

}  // namespace

// Parses the header token by token, checks it, fills params and then decodes by the digit of the
// magic; P7 goes to ReadPam. The bitmap is not touched until the header and the length test have
// passed, so earlier failures leave its content alone.
void ReadPXM(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
             TProgressRec& progress, TIEMask* mask) {
  auto fail = [&](const std::string& why) { progress.Abort("PXM: " + why); };
  // The image may begin anywhere in the stream, so lengths are worked out from here and not from
  // 0.
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  if (start < 0 || size < 0) {
    fail("the stream cannot be read");
    return;
  }
  CharReader r(stream);

  // ---- header
  params.PxmComments.clear();
  std::string magic;
  int64_t numbers[3] = {0, 0, 0};
  int have = 0, needed = 3;
  while (true) {
    Token t = NextToken(r);
    if (t.text.empty()) break;
    if (t.text[0] == '#') {
      // Kept without the "#" and trimmed. WritePXM puts "# " back, so a comment comes through a
      // read and a write unchanged.
      params.PxmComments.push_back(t.text.substr(1));
      continue;
    }
    if (magic.empty()) {
      magic = t.text;
      if (magic == "P7") {
        ReadPam(r, size - start, bitmap, params, parametersOnly, progress, mask);
        return;
      }
      if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') {
        fail("not a portable bitmap, graymap or pixmap (magic \"" + magic.substr(0, 16) + "\")");
        return;
      }
      if (magic == "P1" || magic == "P4") {
        needed = 2;
        // Bitmaps state no maximum. Setting 1 passes the range check below and keeps wide false.
        numbers[2] = 1;
      }
      continue;
    }
    numbers[have++] = TokenNumber(t);
    // Leaves at the last number, because another NextToken call would eat into the pixel data.
    if (have == needed) break;
  }
  if (magic.empty()) {
    fail("no header");
    return;
  }
  if (have < needed) {
    fail("truncated header");
    return;
  }
  const int64_t w = numbers[0], h = numbers[1], m = numbers[2];
  if (w <= 0 || h <= 0) {
    fail("invalid image size " + std::to_string(w) + " x " + std::to_string(h));
    return;
  }
  if (m <= 0 || m > 65535) {
    fail("invalid maximum sample value " + std::to_string(m));
    return;
  }
  params.FreeColorMap();
  params.Width = params.StoredWidth = int(w);
  params.Height = params.StoredHeight = int(h);
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  const char kind = magic[1];
  const bool wide = m >= 256;
  switch (kind) {
    case '1':
    case '4': params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    // The ASCII forms count as 8 bits whatever their maximum, matching their decoding through
    // Scale8.
    case '2': params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    case '3': params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
    case '5': params.BitsPerSample = wide ? 16 : 8; params.SamplesPerPixel = 1; break;
    case '6': params.BitsPerSample = wide ? 16 : 8; params.SamplesPerPixel = 3; break;
  }
  // The null check on bitmap comes after this, so a caller asking for the parameters alone need
  // not supply one.
  if (parametersOnly) return;
  if (!bitmap) {
    fail("no image to read into");
    return;
  }

  // ---- can the rest of the file hold such an image?
  const int64_t remaining = std::max<int64_t>(0, size - start - r.Consumed());
  // The least the pixels can take: one character per ASCII sample, and whole bytes per P4 row, so
  // w = 10 needs 2.
  int64_t minBytes = 0;
  const int64_t sampleBytes = wide ? 2 : 1;
  switch (kind) {
    case '1':
    case '2': minBytes = w * h; break;
    case '3': minBytes = w * h * 3; break;
    case '4': minBytes = h * ((w + 7) / 8); break;
    case '5': minBytes = w * h * sampleBytes; break;
    case '6': minBytes = w * h * 3 * sampleBytes; break;
  }
  // A 1000 x 1000 P5 image with 8-bit samples needs 1,000,000 bytes. With 500,000 left the limit
  // is 1,065,536 and decoding goes ahead; with 400,000 it is 865,536 and the read fails.
  if (minBytes > remaining * 2 + 65536) {
    fail("file too short for the image size");
    return;
  }

  const bool native = params.NativePixelFormat;
  TIEPixelFormat format = ie24RGB;
  // P2 and P3 stay ie24RGB even when NativePixelFormat is set.
  if (kind == '1' || kind == '4') format = ie1g;
  else if (kind == '5' && wide && native) format = ie16g;
  else if (kind == '6' && wide && native) format = ieRGB48;
  const int W = int(w), H = int(h);
  if (!bitmap->Allocate(W, H, format)) {
    fail("cannot allocate a " + std::to_string(W) + " x " + std::to_string(H) + " image");
    return;
  }
  bitmap->Fill(0);
  progress.per = 100.0 / H;
  bool truncated = false;

  switch (kind) {
    case '1': {
      for (int y = 0; y < H && !truncated; ++y) {
        uint8_t* row = bitmap->Row(y);
        // x moves on for a '0' or '1' alone, so pixels need no separators: "0110" is four of them.
        for (int x = 0; x < W;) {
          const int c = r.Get();
          if (c < 0) {
            truncated = true;
            break;
          }
          if (c != '0' && c != '1') continue;
          // Pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1. Black needs no write, as Fill(0) came
          // before.
          if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));  // 0 is white, 1 black
          ++x;
        }
        progress.Report(y + 1, H);
        if (progress.Aborted()) return;
      }
      break;
    }
    case '2':
    case '3': {
      const int n = kind == '2' ? 1 : 3;
      for (int y = 0; y < H && !truncated; ++y) {
        uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < W && !truncated; ++x) {
          uint8_t s[3];
          for (int k = 0; k < n; ++k) {
            const int64_t v = TokenNumber(NextValue(r));
            // Covers the end of the data, a token that is no number and a negative one; each ends
            // the image here.
            if (v < 0) {
              truncated = true;
              break;
            }
            s[k] = Scale8(v, m);
          }
          // Leaves before the store, since s is not completely set.
          if (truncated) break;
          if (n == 1) {
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = s[0];
          } else {
            row[3 * x] = s[2];
            row[3 * x + 1] = s[1];
            row[3 * x + 2] = s[0];
          }
        }
        progress.Report(y + 1, H);
        if (progress.Aborted()) return;
      }
      break;
    }
    case '4': {
      const int64_t bytes = (w + 7) / 8;
      for (int y = 0; y < H; ++y) {
        uint8_t* row = bitmap->Row(y);
        // The file packs eight pixels to a byte as ie1g does, so the bytes go straight into the
        // row.
        if (r.Read(row, bytes) < bytes) truncated = true;
        // A set bit is black in the file and white in ie1g, so 0xA0 becomes 0x5F.
        for (int64_t k = 0; k < bytes; ++k) row[k] = uint8_t(~row[k]);
        progress.Report(y + 1, H);
        if (truncated || progress.Aborted()) break;
      }
      break;
    }
    case '5':
    case '6': {
      const int n = kind == '5' ? 1 : 3;
      const int64_t rowBytes = w * n * sampleBytes;
      std::vector<uint8_t> buf(static_cast<size_t>(rowBytes));
      // 8-bit samples below a maximum of 255 and 16-bit samples below 65535
      // are stretched to the full range.
      const bool scale = wide ? m < 65535 : m < 255;
      for (int y = 0; y < H; ++y) {
        if (r.Read(buf.data(), rowBytes) < rowBytes) {
          truncated = true;
          break;
        }
        uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < W; ++x) {
          int64_t v[3] = {0, 0, 0};
          for (int k = 0; k < n; ++k) {
            // In a 16-bit P6 row the green sample of pixel 2 starts at byte (2 * 3 + 1) * 2 = 14.
            const size_t at = size_t(x * n + k) * size_t(sampleBytes);
            v[k] = wide ? (int64_t(buf[at]) << 8) | buf[at + 1] : buf[at];
          }
          if (format == ie16g) {
            const uint16_t g = Scale16(v[0], m);
            std::memcpy(row + 2 * x, &g, 2);
          } else if (format == ieRGB48) {
            uint16_t c[3];
            for (int k = 0; k < 3; ++k) c[k] = scale ? Scale16(v[k], m) : uint16_t(v[k]);
            std::memcpy(row + 6 * x, c, 6);
          } else if (n == 1) {
            // 16-bit gray going to 8 bits is scaled even at a maximum of 65535: 32896 * 255 /
            // 65535 = 128.
            const uint8_t g = wide || scale ? Scale8(v[0], m) : uint8_t(v[0]);
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
          } else {
            uint8_t c[3];
            // Three ways to 8 bits: stretched by m, the top byte of a full-range 16-bit sample
            // (0x80FF gives 128), or the byte as it is.
            for (int k = 0; k < 3; ++k)
              c[k] = scale ? Scale8(v[k], m) : wide ? uint8_t(v[k] >> 8) : uint8_t(v[k]);
            row[3 * x] = c[2];
            row[3 * x + 1] = c[1];
            row[3 * x + 2] = c[0];
          }
        }
        progress.Report(y + 1, H);
        if (progress.Aborted()) return;
      }
      break;
    }
  }
  // Reported after the switch, so the rows decoded before the gap stay in the bitmap.
  if (truncated) fail("truncated image data");
}

// Picks the file kind from params and the pixel format, converts a copy if the rows have another
// layout, then writes the header and one buffer per row. An abort between rows leaves what was
// already written in the stream.
void WritePXM(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TProgressRec& progress) {
  auto fail = [&](const std::string& why) { progress.Abort("PXM: " + why); };
  if (!bitmap || bitmap->IsEmpty()) {
    fail("the image is empty");
    return;
  }
  std::string comments;
  // Comments go between the magic and the size: with one comment "c" a P4 file begins "P4 \n#
  // c\n640 480\n".
  for (const std::string& c : params.PxmComments) comments += "\n# " + c + "\n";
  const int W = bitmap->Width(), H = bitmap->Height();
  const std::string size = std::to_string(W) + " " + std::to_string(H);
  const TIEPixelFormat f = bitmap->PixelFormat();

  enum { kP4, kP5, kP6x16From24, kP6x16From48, kP6 } kind;
  // The order of the tests decides: an ie1g image becomes P4 whatever params ask for, and 8 bits
  // with 1 sample gives P5 even for an ieRGB48 image.
  if ((params.BitsPerSample == 1 && params.SamplesPerPixel == 1) || f == ie1g)
    kind = kP4;
  else if (params.BitsPerSample == 8 && params.SamplesPerPixel == 1)
    kind = kP5;
  else if (params.BitsPerSample == 16 && params.SamplesPerPixel == 3 && f == ie24RGB)
    kind = kP6x16From24;
  else if (f == ieRGB48)
    kind = kP6x16From48;
  else
    kind = kP6;

  // The rows come from the image itself or from a converted copy.
  TIEBitmap copy;
  TIEBitmap* src = bitmap;
  const TIEPixelFormat want = kind == kP4 ? ie1g : kind == kP6x16From48 ? ieRGB48 : ie24RGB;
  if (f != want) {
    // The conversion works on a copy to leave the caller's image as it is. copy must live as long
    // as src, which may point to it.
    copy.AssignPixels(bitmap);
    copy.ConvertTo(want);
    // The row loops index bytes by the layout of want, so another format must not reach them.
    if (copy.PixelFormat() != want) {
      fail("cannot convert the image for writing");
      return;
    }
    src = &copy;
  }

  std::string header;
  switch (kind) {
    // P4 has no maximum value; the newline after the height ends the header.
    case kP4: header = "P4 " + comments + size + "\n"; break;
    case kP5: header = "P5 " + comments + size + " 255\n"; break;
    case kP6x16From24:
    case kP6x16From48: header = "P6 " + comments + size + " 65535\n"; break;
    case kP6: header = "P6 " + comments + size + " 255\n"; break;
  }
  if (!stream.WriteString(header)) {
    fail("write error");
    return;
  }
  progress.per = 100.0 / H;
  std::vector<uint8_t> out;
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = src->Row(y);
    out.clear();
    switch (kind) {
      case kP4: {
        const int bytes = (W + 7) / 8;
        for (int k = 0; k < bytes; ++k) out.push_back(uint8_t(~s[k]));
        // Clears the unused bits of the last byte, which the flip may have set. For W = 10 the
        // mask is 0xFF << 6, cut to the byte 0xC0, which keeps two pixels.
        if (W % 8) out.back() &= uint8_t(0xFF << (8 - W % 8));
        break;
      }
      case kP5:
        // The row is stored blue first; the arguments are passed as red, green, blue.
        for (int x = 0; x < W; ++x) out.push_back(uint8_t(IELuminance(s[3 * x + 2], s[3 * x + 1], s[3 * x])));
        break;
      case kP6x16From24:
        for (int x = 0; x < W; ++x)
          for (int k = 2; k >= 0; --k) {
            // Multiplying by 257 repeats the byte: 0xAB becomes 0xABAB and 255 becomes 65535, the
            // maximum in the header. k counts down to put red first.
            const uint16_t v = uint16_t(s[3 * x + k] * 257);
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
          }
        break;
      case kP6x16From48:
        for (int x = 0; x < W; ++x)
          for (int k = 0; k < 3; ++k) {
            uint16_t v;
            // The value is in machine order here and goes out high byte first, as the format
            // wants.
            std::memcpy(&v, s + 6 * x + 2 * k, 2);
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
          }
        break;
      case kP6:
        for (int x = 0; x < W; ++x) {
          out.push_back(s[3 * x + 2]);
          out.push_back(s[3 * x + 1]);
          out.push_back(s[3 * x]);
        }
        break;
    }
    if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
      fail("write error");
      return;
    }
    progress.Report(y + 1, H);
    if (progress.Aborted()) return;
  }
}

namespace {

// A PAM header with a positive WIDTH and HEIGHT before ENDHDR.
bool IsPamHeader(CharReader& r) {
  // Expects the reader just behind "P7". A missing size stays 0 and a malformed one becomes -1, so
  // both fail the final test.
  int64_t w = 0, h = 0;
  std::string line;
  // Sizes found within these limits count even if ENDHDR has not come up by then.
  for (int lines = 0; lines < 64 && r.Consumed() <= 65536 && NextLine(r, line); ++lines) {
    size_t a = 0;
    while (a < line.size() && IsBlank(line[a])) ++a;
    size_t b = a;
    while (b < line.size() && !IsBlank(line[b])) ++b;
    const std::string key = line.substr(a, b - a);
    Token t;
    t.text = line.substr(b);
    while (!t.text.empty() && IsBlank(t.text.front())) t.text.erase(0, 1);
    while (!t.text.empty() && IsBlank(t.text.back())) t.text.pop_back();
    if (key == "ENDHDR") break;
    if (key == "WIDTH") w = TokenNumber(t);
    if (key == "HEIGHT") h = TokenNumber(t);
  }
  return w > 0 && h > 0;
}

}  // namespace

// The read-ahead moves the stream's position and nothing here puts it back.
bool IsPxmStream(TStream& stream) {
  // Tokens are looked at within the first 64 KB only, so a large file of
  // other content is not read to its end.
  CharReader r(stream);
  int tokens = 0;
  bool magic = false;
  int64_t numbers[2] = {0, 0};
  int have = 0;
  // Comments count towards the token limit too.
  while (tokens < 501 && r.Consumed() <= 65536) {
    Token t = NextToken(r);
    if (t.text.empty()) return false;
    ++tokens;
    if (t.text[0] == '#') continue;
    if (!magic) {
      if (t.text == "P7") return IsPamHeader(r);
      if (t.text.size() != 2 || t.text[0] != 'P' || t.text[1] < '1' || t.text[1] > '6') return false;
      magic = true;
      continue;
    }
    numbers[have++] = TokenNumber(t);
    if (have == 2) return numbers[0] > 0 && numbers[1] > 0;
  }
  return false;
}

}  // namespace lumora
