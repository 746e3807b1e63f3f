// The writer of whole GIF animations: full frames in, the smallest changed
// rectangle of each frame out.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif_animation.h"
#include "codecs/gif/gif_lzw.h"
#include "image/ioparams.h"
#include "image/quantizer.h"

namespace lumora {

namespace {

constexpr uint32_t kTransparent = 0;  // a screen pixel that shows nothing
constexpr uint32_t kOpaque = 0xFF000000u;
// Alpha below this is transparent, from this on opaque: a resampled edge
// keeps the outline it had (a frame's inside does not turn transparent
// where a filter left 254).
constexpr int kOpaqueFrom = 128;

void Put16(std::vector<uint8_t>& v, int x) {
  v.push_back(uint8_t(x & 0xFF));
  v.push_back(uint8_t((x >> 8) & 0xFF));
}

struct TRect {
  int x = 0, y = 0, w = 0, h = 0;
};

// One frame as it goes into the file, kept until the end so that its
// disposal can still change.
struct TEncodedFrame {
  TRect rect;
  int delay = 0;
  int disposal = 1;
  bool transparent = false;
  int transparentIndex = 0;
  std::vector<uint8_t> body;  // image descriptor, local colour table, image data
};

// A small open-addressed set of colours, giving each its place in order of
// first appearance.
class TColourList {
 public:
  explicit TColourList(int capacity) : capacity_(capacity) {
    keys_.assign(1024, kFree);
    slots_.assign(1024, 0);
  }
  // The colour's place, -1 when the list is full.
  int Place(uint32_t colour) {
    const uint32_t c = colour & 0xFFFFFFu;
    uint32_t i = (c * 2654435761u) >> 22;
    while (keys_[i] != kFree && keys_[i] != c) i = (i + 1) & 1023;
    if (keys_[i] == c) return slots_[i];
    if (int(colours_.size()) >= capacity_) return -1;
    keys_[i] = c;
    slots_[i] = int(colours_.size());
    colours_.push_back(c);
    return slots_[i];
  }
  const std::vector<uint32_t>& Colours() const { return colours_; }

 private:
  static constexpr uint32_t kFree = 0xFFFFFFFFu;  // never a colour: 24 bits are kept
  int capacity_;
  std::vector<uint32_t> keys_;
  std::vector<int> slots_;
  std::vector<uint32_t> colours_;
};

}  // namespace

struct TGifAnimationWriter::TState {
  int W = 0, H = 0;
  int loopCount = kGifNoLoopBlock;
  std::vector<std::string> comments;
  std::string version = "GIF89a";  // delays and disposal need the 89a blocks
  int bits = 8;
  bool interlaced = false;
  // What the screen shows (B, G, R, A with A 0 or 255) and the frame pixels
  // it stands for: the same in an exact animation; where a frame's colours
  // were quantized, `shown` holds the table colours and `wanted` the
  // frame's own, so that an unchanged area stays unchanged.
  std::vector<uint32_t> shown, wanted;
  std::vector<uint32_t> frame;  // the frame being added
  std::vector<TEncodedFrame> frames;
};

TGifAnimationWriter::TGifAnimationWriter() : s_(std::make_unique<TState>()) {}
TGifAnimationWriter::~TGifAnimationWriter() = default;

namespace {

// Encodes frame pixels `f` (screen-sized) inside `r`: pixels where
// keep(i) holds take the transparent index, the others their colour (a
// transparent frame pixel is always kept: the screen below is transparent
// there). Updates shown/wanted for the drawn pixels.
template <typename Keep>
bool EncodeRect(const std::vector<uint32_t>& f, int W, const TRect& r, int maxBits, bool interlaced, Keep keep,
                std::vector<uint32_t>& shown, std::vector<uint32_t>& wanted, TEncodedFrame& out,
                TProgressRec& progress) {
  const int64_t count = int64_t(r.w) * r.h;
  std::vector<uint8_t> indices(size_t(count), 0);
  std::vector<uint8_t> drawn(size_t(count), 0);
  bool anyKept = false;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) {
      const size_t i = size_t(int64_t(r.y + y) * W + r.x + x);
      const bool k = f[i] == kTransparent || keep(i);
      drawn[size_t(int64_t(y) * r.w + x)] = k ? 0 : 1;
      anyKept = anyKept || k;
    }
  int bits = std::clamp(maxBits, 1, 8);
  if (bits == 1 && anyKept) bits = 2;  // two colours and the transparent entry
  const int size = 1 << bits;
  const int avail = anyKept ? size - 1 : size;

  // The colours of the drawn pixels, exact when they fit.
  std::vector<TRGB> table;
  TColourList list(avail);
  bool exact = true;
  for (int64_t j = 0; j < count && exact; ++j) {
    if (!drawn[size_t(j)]) continue;
    const int y = int(j / r.w), x = int(j % r.w);
    const uint32_t c = f[size_t(int64_t(r.y + y) * W + r.x + x)];
    const int place = list.Place(c);
    if (place < 0)
      exact = false;
    else
      indices[size_t(j)] = uint8_t(place);
  }
  if (exact) {
    for (uint32_t c : list.Colours()) table.push_back(TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
  } else {
    // More colours than the table holds: the quantizer picks them from the
    // drawn pixels (the kept ones take the colour of a drawn neighbour so
    // they do not pull the table).
    TIEBitmap patch;
    if (!patch.Allocate(r.w, r.h, ie24RGB)) {
      progress.Abort("GIF: cannot allocate a " + std::to_string(r.w) + "x" + std::to_string(r.h) + " image");
      return false;
    }
    uint32_t last = 0;
    for (int64_t j = 0; j < count; ++j)
      if (drawn[size_t(j)]) {
        const int y = int(j / r.w), x = int(j % r.w);
        last = f[size_t(int64_t(r.y + y) * W + r.x + x)];
        break;
      }
    for (int y = 0; y < r.h; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(patch.Row(y));
      for (int x = 0; x < r.w; ++x) {
        const size_t j = size_t(int64_t(y) * r.w + x);
        if (drawn[j]) last = f[size_t(int64_t(r.y + y) * W + r.x + x)];
        row[x] = TRGB{uint8_t(last), uint8_t(last >> 8), uint8_t(last >> 16)};
      }
    }
    std::vector<TRGB> palette(size_t(avail), TRGB{0, 0, 0});
    TIEQuantizer quantizer(&patch, avail, palette.data());
    const int used = std::max(1, std::min(avail, quantizer.UsedColors()));
    table.assign(palette.begin(), palette.begin() + used);
    std::vector<uint32_t> cacheKey(4096, 0xFFFFFFFFu);
    std::vector<uint8_t> cacheIndex(4096, 0);
    for (int64_t j = 0; j < count; ++j) {
      if (!drawn[size_t(j)]) continue;
      const int y = int(j / r.w), x = int(j % r.w);
      const uint32_t c = f[size_t(int64_t(r.y + y) * W + r.x + x)] & 0xFFFFFFu;
      const size_t slot = (c * 2654435761u) >> 20;
      if (cacheKey[slot] != c) {
        cacheKey[slot] = c;
        cacheIndex[slot] = uint8_t(std::clamp(quantizer.ColorIndex(c), 0, used - 1));
      }
      indices[size_t(j)] = cacheIndex[slot];
    }
  }
  // The smallest table that holds the colours (and the transparent entry).
  const int needed = int(table.size()) + (anyKept ? 1 : 0);
  int tableBits = 1;
  while ((1 << tableBits) < needed) ++tableBits;
  out.transparent = anyKept;
  out.transparentIndex = anyKept ? int(table.size()) : 0;
  for (int64_t j = 0; j < count; ++j) {
    const int y = int(j / r.w), x = int(j % r.w);
    const size_t i = size_t(int64_t(r.y + y) * W + r.x + x);
    if (!drawn[size_t(j)]) {
      indices[size_t(j)] = uint8_t(out.transparentIndex);
      continue;
    }
    const TRGB c = table[indices[size_t(j)]];
    shown[i] = kOpaque | PackRGB(c);
    wanted[i] = f[i];
  }
  table.resize(size_t(1) << tableBits, TRGB{0, 0, 0});

  out.rect = r;
  out.body.clear();
  out.body.push_back(0x2C);
  Put16(out.body, r.x);
  Put16(out.body, r.y);
  Put16(out.body, r.w);
  Put16(out.body, r.h);
  out.body.push_back(uint8_t(0x80 | (interlaced ? 0x40 : 0) | (tableBits - 1)));
  for (const TRGB& c : table) {
    out.body.push_back(c.r);
    out.body.push_back(c.g);
    out.body.push_back(c.b);
  }
  TMemoryStream lzw;
  if (!GifLzwEncode(lzw, r.h, r.w, tableBits, indices.data(), interlaced)) {
    progress.Abort("GIF: write failed", TIEResult::IOError);
    return false;
  }
  out.body.insert(out.body.end(), lzw.Data().begin(), lzw.Data().end());
  return true;
}

// The bounding box of the screen pixels where differs(i) holds; w = 0 when
// there is none.
template <typename Differs>
TRect ChangedRect(int W, int H, Differs differs) {
  int x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (int y = 0; y < H; ++y) {
    const size_t row = size_t(int64_t(y) * W);
    int first = -1, last = -1;
    for (int x = 0; x < W; ++x)
      if (differs(row + size_t(x))) {
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0) return TRect{};
  return TRect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// Whether a frame pixel needs a transparent screen pixel that the screen
// does not show.
bool NeedsClear(const std::vector<uint32_t>& f, const std::vector<uint32_t>& shown) {
  for (size_t i = 0; i < f.size(); ++i)
    if (f[i] == kTransparent && shown[i] != kTransparent) return true;
  return false;
}

}  // namespace

void TGifAnimationWriter::AddPage(TIEBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress) {
  TState& s = *s_;
  progress.ReportPercent(0);
  if (bitmap.IsEmpty()) {
    progress.Abort("GIF: no image to write");
    return;
  }
  if (pages_ == 0) {
    if (bitmap.Width() > 0xFFFF || bitmap.Height() > 0xFFFF) {
      progress.Abort("GIF: image larger than 65535 pixels");
      return;
    }
    s.W = bitmap.Width();
    s.H = bitmap.Height();
    s.loopCount = params.GifLoopCount;
    s.comments = params.GifComments;
    s.bits = params.BitsPerSample;
    s.interlaced = params.GifInterlaced;
    const size_t n = size_t(int64_t(s.W) * s.H);
    s.shown.assign(n, kTransparent);
    s.wanted.assign(n, kTransparent);
    s.frame.assign(n, kTransparent);
  }
  const int W = s.W, H = s.H;

  // The frame on the screen.
  std::fill(s.frame.begin(), s.frame.end(), kTransparent);
  {
    TIEBitmap copy;
    TIEBitmap* src = &bitmap;
    if (bitmap.PixelFormat() != ie24RGB) {
      copy.AssignPixels(&bitmap);
      copy.ConvertTo(ie24RGB);
      if (copy.PixelFormat() != ie24RGB) {
        progress.Abort("GIF: cannot convert the image to 24 bits");
        return;
      }
      src = &copy;
    }
    TIEBitmap* alpha = bitmap.HasAlphaChannel() ? bitmap.AlphaChannel() : nullptr;
    const int w = std::min(W, src->Width()), h = std::min(H, src->Height());
    for (int y = 0; y < h; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(src->Row(y));
      const uint8_t* a = alpha ? alpha->Row(y) : nullptr;
      if (!row) {
        progress.Abort("GIF: cannot read the image rows");
        return;
      }
      uint32_t* d = &s.frame[size_t(int64_t(y) * W)];
      for (int x = 0; x < w; ++x)
        if (!a || a[x] >= kOpaqueFrom) d[x] = kOpaque | PackRGB(row[x]);
    }
  }
  progress.ReportPercent(30);

  // Transparent pixels over opaque ones: the frame before restores its
  // rectangle to background, and is stored whole when that rectangle is
  // not enough.
  if (!s.frames.empty() && NeedsClear(s.frame, s.shown)) {
    TEncodedFrame& prev = s.frames.back();
    std::vector<uint32_t> cleared = s.shown;
    for (int y = prev.rect.y; y < prev.rect.y + prev.rect.h; ++y)
      std::fill_n(&cleared[size_t(int64_t(y) * W + prev.rect.x)], prev.rect.w, kTransparent);
    if (NeedsClear(s.frame, cleared)) {
      // Stored whole: the screen before it shows transparent wherever it
      // is transparent, so its own pixels are all it needs.
      const std::vector<uint32_t> previous = s.wanted;
      const int delay = prev.delay;
      if (!EncodeRect(previous, W, TRect{0, 0, W, H}, s.bits, s.interlaced, [](size_t) { return false; }, s.shown,
                      s.wanted, prev, progress))
        return;
      prev.delay = delay;
      std::fill(s.shown.begin(), s.shown.end(), kTransparent);
      std::fill(s.wanted.begin(), s.wanted.end(), kTransparent);
    } else {
      s.shown.swap(cleared);
      for (int y = prev.rect.y; y < prev.rect.y + prev.rect.h; ++y)
        std::fill_n(&s.wanted[size_t(int64_t(y) * W + prev.rect.x)], prev.rect.w, kTransparent);
    }
    prev.disposal = 2;
  }

  TEncodedFrame out;
  out.delay = std::clamp(params.GifDelay, 0, 0xFFFF);
  const std::vector<uint32_t>& f = s.frame;
  const std::vector<uint32_t>& wanted = s.wanted;
  auto unchanged = [&](size_t i) { return f[i] == wanted[i]; };
  // The first frame covers the whole screen: readers that do not start
  // from a transparent screen show its transparent pixels as such only
  // when the frame says so.
  TRect r = pages_ == 0 ? TRect{0, 0, W, H} : ChangedRect(W, H, [&](size_t i) { return !unchanged(i); });
  if (r.w == 0) r = TRect{0, 0, 1, 1};  // nothing changed: one kept pixel holds the delay
  if (!EncodeRect(f, W, r, s.bits, s.interlaced, unchanged, s.shown, s.wanted, out, progress)) return;
  s.frames.push_back(std::move(out));
  ++pages_;
  progress.ReportPercent(100);
}

void TGifAnimationWriter::Finish(TStream& stream, TIOParamsVals& params, TProgressRec& progress) {
  (void)params;
  TState& s = *s_;
  if (s.frames.empty()) {
    progress.Abort("GIF: no image to write");
    return;
  }
  std::vector<uint8_t> out;
  out.insert(out.end(), s.version.begin(), s.version.begin() + 6);
  Put16(out, s.W);
  Put16(out, s.H);
  out.push_back(0x70);  // no global table, 8 bits of colour resolution
  out.push_back(0);
  out.push_back(0);
  if (s.loopCount >= 0) {
    static const char kApp[] = "NETSCAPE2.0";
    out.push_back(0x21);
    out.push_back(0xFF);
    out.push_back(0x0B);
    out.insert(out.end(), kApp, kApp + 11);
    out.push_back(0x03);
    out.push_back(0x01);
    Put16(out, std::min(s.loopCount, 0xFFFF));
    out.push_back(0x00);
  }
  bool anyComment = false;
  for (const std::string& text : s.comments) anyComment = anyComment || text.size() % 256 != 0;
  if (anyComment) {
    out.push_back(0x21);
    out.push_back(0xFE);
    for (const std::string& text : s.comments) {
      // A comment keeps its length modulo 256 (one sub-block each).
      const size_t n = text.size() % 256;
      if (n == 0) continue;
      out.push_back(uint8_t(n));
      out.insert(out.end(), text.begin(), text.begin() + ptrdiff_t(n));
    }
    out.push_back(0x00);
  }
  if (!stream.WriteBuffer(out.data(), int64_t(out.size()))) {
    progress.Abort("GIF: write failed", TIEResult::IOError);
    return;
  }
  for (const TEncodedFrame& f : s.frames) {
    out.clear();
    out.push_back(0x21);
    out.push_back(0xF9);
    out.push_back(0x04);
    out.push_back(uint8_t((f.disposal & 7) << 2 | (f.transparent ? 1 : 0)));
    Put16(out, f.delay);
    out.push_back(uint8_t(f.transparentIndex));
    out.push_back(0x00);
    if (!stream.WriteBuffer(out.data(), int64_t(out.size())) ||
        !stream.WriteBuffer(f.body.data(), int64_t(f.body.size()))) {
      progress.Abort("GIF: write failed", TIEResult::IOError);
      return;
    }
  }
  const uint8_t trailer = 0x3B;
  if (!stream.WriteBuffer(&trailer, 1)) progress.Abort("GIF: write failed", TIEResult::IOError);
}

}  // namespace lumora
