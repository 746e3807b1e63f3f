// Composition of the frames of an animated GIF on its logical screen.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codecs/gif/gif_animation.h"
#include "codecs/gif/gif_lzw.h"
#include "image/limits.h"

namespace lumora {

namespace {

// The most pixels one byte of LZW data can stand for (a 12-bit code names
// at most 4,096 indices).
constexpr int64_t kMaxPixelsPerDataByte = 2731;
// A screen larger than its frames needs pixels the file does not describe;
// up to this many per pixel of frame data (and a small screen always) are
// taken as a border around the frames.
constexpr int64_t kScreenPerFramePixel = 16;
// 1,048,576 pixels: a 1024x1024 screen still passes however little data its frames hold, since the
// test in Open is a strict greater-than.
constexpr int64_t kAlwaysAllowedScreen = int64_t(1) << 20;

// Reads p[0] and p[1], so the caller checks first that both bytes lie inside the data.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Blue sits in the low byte and alpha in the top one. Opaque black is 0xFF000000 and so stays
// distinct from 0, the transparent pixel.
uint32_t Opaque(TRGB c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | 0xFF000000u; }

// Position after the data sub-blocks starting at pos, or 0 when they run
// past the end; `bytes` receives the sum of their lengths.
size_t SkipSubBlocks(const std::vector<uint8_t>& d, size_t pos, int64_t* bytes = nullptr) {
  int64_t total = 0;
  // A length that reaches past the end pushes pos beyond d.size() and ends the loop. The 0
  // returned then cannot be mistaken for a position, because a terminator that was found leaves
  // pos at 1 or more.
  while (pos < d.size()) {
    const size_t len = d[pos];
    ++pos;
    if (len == 0) {
      if (bytes) *bytes = total;
      return pos;
    }
    total += int64_t(len);
    pos += len;
  }
  return 0;
}

bool ReadTable(const std::vector<uint8_t>& d, size_t pos, int count, std::vector<TRGB>& table) {
  // Checked before the resize, so a truncated table leaves the caller's vector as it was.
  if (pos + size_t(count) * 3 > d.size()) return false;
  table.resize(size_t(count));
  for (int i = 0; i < count; ++i) table[size_t(i)] = MakeRGB(d[pos + 3 * i], d[pos + 3 * i + 1], d[pos + 3 * i + 2]);
  return true;
}

}  // namespace

// Indexes the blocks without decoding any pixels. The reader takes over the bytes because the
// frame records hold offsets into data_, which Decode reads later.
bool TGifAnimationReader::Open(std::vector<uint8_t> data, std::string& error) {
  data_ = std::move(data);
  frames_.clear();
  comments_.clear();
  next_ = 0;
  loopCount_ = kGifNoLoopBlock;
  const std::vector<uint8_t>& d = data_;
  // 13 bytes are the signature, the version and the logical screen descriptor; the fixed offsets
  // up to d[11] rely on this check. The version digits are not compared.
  if (d.size() < 13 || std::memcmp(d.data(), "GIF", 3) != 0) {
    error = d.size() >= 3 && std::memcmp(d.data(), "GIF", 3) == 0 ? "GIF: truncated header" : "GIF: not a GIF file";
    return false;
  }
  version_.assign(reinterpret_cast<const char*>(d.data()), 6);
  const int logicalW = LE16(&d[6]), logicalH = LE16(&d[8]);
  std::vector<TRGB> global;
  size_t pos = 13;
  if (d[10] & 0x80) {
    // The low three bits give the table size: 0 means 2 colours, 7 means 256.
    const int count = 2 << (d[10] & 7);
    if (!ReadTable(d, pos, count, global)) {
      error = "GIF: truncated global colour table";
      return false;
    }
    pos += size_t(count) * 3;
  }
  // An index outside the table gives black; without a global table that is every index, as its
  // size is 0.
  background_ = d[11] < global.size() ? global[d[11]] : TRGB{0, 0, 0};
  hasGlobalTable_ = !global.empty();

  // The graphic control met since the last image applies to the next one.
  bool haveControl = false;
  uint8_t packed = 0;
  int delay = 0, transparent = 0;
  int64_t justified = 0;  // frame pixels the data can stand for
  while (pos < d.size()) {
    const uint8_t id = d[pos];
    if (id == 0x3B) break;
    if (id == 0x21) {
      if (pos + 1 >= d.size()) break;
      const uint8_t label = d[pos + 1];
      const size_t body = pos + 2;
      const size_t end = SkipSubBlocks(d, body);
      if (end == 0) break;  // damaged tail: the frames so far stay
      // The block must hold at least four bytes, all inside the file: flags at body + 1, delay at
      // body + 2 and + 3, transparent index at body + 4.
      if (label == 0xF9 && body < d.size() && d[body] >= 4 && body + 4 < d.size()) {
        haveControl = true;
        packed = d[body + 1];
        delay = LE16(&d[body + 2]);
        transparent = d[body + 4];
      } else if (label == 0xFE) {
        // end - 1 is the terminator's position, so the walk stops on it. Each sub-block becomes a
        // comment of its own, cut at its first zero byte, and empty ones are dropped.
        for (size_t p = body; p < end - 1;) {
          const size_t len = d[p];
          const char* text = reinterpret_cast<const char*>(&d[p + 1]);
          const size_t n = std::find(text, text + len, '\0') - text;
          if (n > 0) comments_.emplace_back(text, n);
          p += len + 1;
        }
      } else if (label == 0xFF && body + 12 < d.size() && d[body] == 11 &&
                 (std::memcmp(&d[body + 1], "NETSCAPE2.0", 11) == 0 ||
                  std::memcmp(&d[body + 1], "ANIMEXTS1.0", 11) == 0)) {
        const size_t sub = body + 12;
        // sub is past the length byte and the 11 name characters. The bytes from there are a
        // length, the id 1 and the 16-bit loop count, whose high byte at sub + 3 must come before
        // end.
        if (sub + 3 < end && d[sub] >= 3 && d[sub + 1] == 1) loopCount_ = LE16(&d[sub + 2]);
      }
      pos = end;
      continue;
    }
    if (id != 0x2C) {
      ++pos;  // stray byte between blocks
      continue;
    }
    // Separator, four 16-bit numbers and the flags byte make 10 bytes.
    if (pos + 10 > d.size()) break;
    TGifFrameRecord f;
    f.Left = LE16(&d[pos + 1]);
    f.Top = LE16(&d[pos + 3]);
    f.Width = LE16(&d[pos + 5]);
    f.Height = LE16(&d[pos + 7]);
    const uint8_t flags = d[pos + 9];
    f.Interlaced = (flags & 0x40) != 0;
    pos += 10;
    if (flags & 0x80) {
      const int count = 2 << (flags & 7);
      if (!ReadTable(d, pos, count, f.Table)) break;
      pos += size_t(count) * 3;
    } else {
      // The copy lets ComposeNext colour the frame from its record alone. With neither a local nor
      // a global table it stays empty, which ComposeNext draws as a gray ramp.
      f.Table = global;
    }
    if (pos >= d.size()) break;
    // Points at the LZW code size byte, where GifLzwDecode expects to start; the sub-blocks begin
    // one byte later.
    f.DataOffset = pos;
    const size_t end = SkipSubBlocks(d, pos + 1, &f.DataBytes);
    if (haveControl) {
      f.Delay = delay;
      // Bits 2 to 4 hold the disposal and bit 0 the transparency flag: packed 0x09 gives disposal
      // 2 with a transparent index. The -1 for no transparency can never equal a decoded index.
      f.Disposal = (packed >> 2) & 7;
      f.TransparentIndex = (packed & 1) ? transparent : -1;
    }
    haveControl = false;
    // A frame counts for no more pixels than its data could yield: 10000x10000 with 10 data bytes
    // adds 10 * 2731 + 4096 = 31,406, not 100 million.
    justified += std::min<int64_t>(int64_t(f.Width) * f.Height, f.DataBytes * kMaxPixelsPerDataByte + 4096);
    frames_.push_back(std::move(f));
    if (int64_t(frames_.size()) > IELimits().Frames) {
      error = "GIF: " + IECheckFrameCount(int64_t(frames_.size()));
      return false;
    }
    if (end == 0) break;  // the last frame's data is cut: decoded as far as it goes
    pos = end;
  }
  if (frames_.empty()) {
    error = "GIF: the file holds no frame";
    return false;
  }
  screenW_ = logicalW;
  screenH_ = logicalH;
  // One zero side is enough to replace both with the right and bottom edges of the first frame.
  if (screenW_ == 0 || screenH_ == 0) {
    screenW_ = frames_[0].Left + frames_[0].Width;
    screenH_ = frames_[0].Top + frames_[0].Height;
  }
  if (screenW_ == 0 || screenH_ == 0) {
    error = "GIF: logical screen of zero size";
    return false;
  }
  const int64_t pixels = int64_t(screenW_) * screenH_;
  // A 2000x2000 screen is above the free limit, so its frames must justify at least 4,000,000 / 16
  // = 250,000 pixels.
  if (pixels > kAlwaysAllowedScreen && pixels > justified * kScreenPerFramePixel) {
    error = "GIF: logical screen " + std::to_string(screenW_) + "x" + std::to_string(screenH_) +
            " is not backed by the frames' data";
    return false;
  }
  // An empty text means the check passed, so joining the two catches either failure. The composed
  // screen takes four bytes per pixel.
  if (std::string why = IECheckImageSize(screenW_, screenH_) + IECheckAllocation(pixels * 4); !why.empty()) {
    error = "GIF: " + why;
    return false;
  }
  return true;
}

// Fills indices with one byte per pixel, rows in display order. Damaged data returns false but
// keeps what was decoded before the damage, and ComposeNext still draws it.
bool TGifAnimationReader::Decode(const TGifFrameRecord& f, std::vector<uint8_t>& indices, std::string& error) {
  const int64_t pixels = int64_t(f.Width) * f.Height;
  // Refused before anything is allocated. The 4096 allowance lets a frame of up to 64x64 through
  // whatever its data size.
  if (pixels > f.DataBytes * kMaxPixelsPerDataByte + 4096) {
    error = "GIF: frame size " + std::to_string(f.Width) + "x" + std::to_string(f.Height) +
            " is not backed by the image data";
    return false;
  }
  if (std::string why = IECheckImageSize(f.Width, f.Height) + IECheckAllocation(pixels); !why.empty()) {
    error = "GIF: " + why;
    return false;
  }
  // The zeros matter: GifLzwDecode leaves the pixels it could not decode untouched.
  indices.assign(size_t(pixels), 0);
  TBorrowedMemoryStream stream(data_.data(), data_.size());
  stream.SetPosition(int64_t(f.DataOffset));
  const bool decoded = GifLzwDecode(stream, f.Height, f.Width, indices.data(), f.Interlaced);
  // GifLzwDecode puts the position back only when it rejects the code size; otherwise it has read
  // at least that byte.
  if (stream.Position() == int64_t(f.DataOffset)) {
    error = "GIF: bad LZW minimum code size";
    return false;
  }
  if (!decoded) error = "GIF: corrupt or truncated image data";
  return decoded;
}

// Frames come strictly in order, since each is drawn over the screen_ left by the one before. A
// false result from damaged image data still delivers the bitmap and moves on to the next frame.
bool TGifAnimationReader::ComposeNext(TIEBitmap& bitmap, std::string& error) {
  if (next_ >= FrameCount()) {
    error = "GIF: no frame left";
    return false;
  }
  const int W = screenW_, H = screenH_;
  bool ok = true;
  try {
    if (screen_.empty()) {
      // The background colour fills the screen where the first frame does
      // not reach, unless that frame has transparent pixels: then the
      // screen starts transparent.
      const bool background = hasGlobalTable_ && frames_[0].TransparentIndex < 0;
      screen_.assign(size_t(int64_t(W) * H), background ? Opaque(background_) : 0u);
    }
    if (next_ > 0) {
      // The disposal of the frame before.
      const TGifFrameRecord& p = frames_[size_t(next_ - 1)];
      // Clipped exactly as when that frame was drawn, so the rows in saved_ have the width x1 - x0
      // expected here. A frame wholly off the screen gives an empty range.
      const int x0 = std::min(p.Left, W), y0 = std::min(p.Top, H);
      const int x1 = std::min(p.Left + p.Width, W), y1 = std::min(p.Top + p.Height, H);
      if (p.Disposal == 2) {
        for (int y = y0; y < y1; ++y) std::fill_n(&screen_[size_t(int64_t(y) * W + x0)], x1 - x0, 0u);
      } else if (p.Disposal == 3 && !saved_.empty()) {
        for (int y = y0; y < y1; ++y)
          std::copy_n(&saved_[size_t(int64_t(y - y0) * (x1 - x0))], x1 - x0, &screen_[size_t(int64_t(y) * W + x0)]);
      }
    }
    const TGifFrameRecord& f = frames_[size_t(next_)];
    const int x0 = std::min(f.Left, W), y0 = std::min(f.Top, H);
    const int x1 = std::min(f.Left + f.Width, W), y1 = std::min(f.Top + f.Height, H);
    saved_.clear();
    // The area is saved before the frame is drawn and put back by the next call.
    if (f.Disposal == 3) {
      saved_.resize(size_t(int64_t(x1 - x0) * (y1 - y0)));
      for (int y = y0; y < y1; ++y)
        std::copy_n(&screen_[size_t(int64_t(y) * W + x0)], x1 - x0, &saved_[size_t(int64_t(y - y0) * (x1 - x0))]);
    }
    std::vector<uint8_t> indices;
    std::string why;
    if (f.Width > 0 && f.Height > 0) {
      ok = Decode(f, indices, why);
      if (!ok) error = why;
    }
    if (!indices.empty()) {
      // Indices past the table take entry 0; no table at all: a gray ramp.
      uint32_t colours[256];
      // All 256 entries are filled, so the drawing loop can look up any index byte without a range
      // check.
      for (int i = 0; i < 256; ++i)
        colours[i] = f.Table.empty() ? Opaque(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)})
                     : i < int(f.Table.size()) ? Opaque(f.Table[size_t(i)])
                                               : Opaque(f.Table[0]);
      for (int y = y0; y < y1; ++y) {
        // Rows are f.Width apart even when the right part is clipped away.
        const uint8_t* src = indices.data() + int64_t(y - f.Top) * f.Width;
        uint32_t* dst = &screen_[size_t(int64_t(y) * W)];
        for (int x = x0; x < x1; ++x) {
          const int v = src[x - f.Left];
          // A transparent index leaves the pixel of the earlier frames showing.
          if (v != f.TransparentIndex) dst[x] = colours[v];
        }
      }
    }
    ++next_;

    // The screen as the image.
    if (!bitmap.Allocate(W, H, ie24RGB)) {
      error = "GIF: cannot allocate a " + std::to_string(W) + "x" + std::to_string(H) + " image";
      return false;
    }
    bool anyTransparent = false;
    for (uint32_t v : screen_)
      if (v < 0xFF000000u) {
        anyTransparent = true;
        break;
      }
    // Dropped first so that a reused bitmap does not carry old transparency into an opaque screen.
    bitmap.RemoveAlphaChannel(false);
    TIEBitmap* alpha = anyTransparent ? bitmap.AlphaChannel() : nullptr;
    for (int y = 0; y < H; ++y) {
      const uint32_t* src = &screen_[size_t(int64_t(y) * W)];
      TRGB* row = reinterpret_cast<TRGB*>(bitmap.Row(y));
      uint8_t* a = alpha ? alpha->Row(y) : nullptr;
      if (!row || (alpha && !a)) {
        error = "GIF: cannot allocate a " + std::to_string(W) + "x" + std::to_string(H) + " image";
        return false;
      }
      for (int x = 0; x < W; ++x) {
        const uint32_t v = src[x];
        // Undoes the packing of Opaque, low byte first; transparent pixels become black.
        if (v >= 0xFF000000u)
          row[x] = TRGB{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)};
        else
          row[x] = TRGB{0, 0, 0};
        if (a) a[x] = v >= 0xFF000000u ? 255 : 0;
      }
    }
    if (alpha) alpha->SetFull(false);
  } catch (const std::bad_alloc&) {
    error = "GIF: out of memory";
    return false;
  }
  return ok;
}

}  // namespace lumora
