// PSD writer: header, palette, resources, layer records with their channel
// data and the run-length coded composite image.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_common.h"
#include "image/ioparams.h"
#include "codecs/codec.h"
#include "codecs/jpeg/jpeg.h"
#include "proc/layers.h"
#include "image/quantizer.h"
#include "proc/viewer.h"

namespace lumora {

using namespace psd;

namespace {

// The file's mode and depth go into the header, while format tells ChannelRow how to read the
// buffer. The three must agree, so they are filled together by TargetOf.
struct Target {
  int mode = 0, depth = 0;
  TIEPixelFormat format = ieNull;  // the buffer format the channels come from
};

// Picks the file layout for a buffer format and returns false when there is none. t.format can
// differ from f: ie32RGB yields ie24RGB, so a caller must convert the bitmap to t.format before it
// passes it to ChannelRow.
bool TargetOf(TIEPixelFormat f, Target& t) {
  t.format = f;
  switch (f) {
    case ie1g: t.mode = kModeBitmap; t.depth = 1; return true;
    case ie8p: t.mode = kModeIndexed; t.depth = 8; return true;
    case ie8g: t.mode = kModeGray; t.depth = 8; return true;
    case ie16g: t.mode = kModeGray; t.depth = 16; return true;
    case ie24RGB:
    case ie32RGB: t.mode = kModeRGB; t.depth = 8; t.format = ie24RGB; return true;
    case ieCMYK: t.mode = kModeCMYK; t.depth = 8; return true;
    case ieRGB48: t.mode = kModeRGB; t.depth = 16; return true;
    case ieCIELab: t.mode = kModeLab; t.depth = 8; return true;
    default: return false;
  }
}

// Channel k of row y as file bytes (k == colour channels: the alpha).
void ChannelRow(TIEBitmap& b, const Target& t, int k, int y, std::vector<uint8_t>& out) {
  const int w = b.Width();
  out.assign(size_t(RowBytes(w, t.depth)), 0);
  const int colours = ColourChannels(t.mode);
  if (k == colours) {
    TIEBitmap* a = b.HasAlphaChannel() ? b.AlphaChannel() : nullptr;
    // An alpha channel that is absent or differs in size from the bitmap is not read; the row then
    // comes out fully opaque (255).
    const uint8_t* ar = a && a->Width() == w && a->Height() == b.Height() ? a->Row(y) : nullptr;
    for (int x = 0; x < w; ++x) {
      const uint8_t v = ar ? ar[x] : 255;
      if (t.depth == 16) {
        out[2 * size_t(x)] = v;  // v * 257, big-endian
        out[2 * size_t(x) + 1] = v;
      } else {
        out[size_t(x)] = v;
      }
    }
    return;
  }
  const uint8_t* s = b.Row(y);
  switch (t.format) {
    case ie1g: {
      const size_t bytes = (size_t(w) + 7) / 8;
      // Bits are inverted because a PSD bitmap stores 1 for black.
      for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(~s[i]);
      // Clears the padding bits that the inversion may have set. With w = 10 two bits of the last
      // byte are used, and 0xFF << 6 leaves the mask 0xC0.
      if (w % 8) out[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
      break;
    }
    case ie8g:
    case ie8p: std::memcpy(out.data(), s, size_t(w)); break;
    case ie24RGB:
      // Pixels lie in memory as blue, green, red, while file channels run red, green, blue.
      // Channel 0 therefore reads byte 2 and channel 2 reads byte 0.
      for (int x = 0; x < w; ++x) out[size_t(x)] = s[3 * x + 2 - k];
      break;
    case ieCMYK:
      for (int x = 0; x < w; ++x) out[size_t(x)] = s[4 * x + k];
      break;
    // Lightness is copied unchanged. For the other two, -128 becomes 0, 0 becomes 128 and 127
    // becomes 255.
    case ieCIELab:
      // a and b are stored signed; the file holds them offset by 128.
      for (int x = 0; x < w; ++x) out[size_t(x)] = k == 0 ? s[3 * x] : uint8_t(int8_t(s[3 * x + k]) + 128);
      break;
    case ie16g:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        // memcpy reads the sample without an alignment assumption, and the shifts then put the
        // high byte first: 0x1234 is written as 12 34.
        std::memcpy(&v, s + 2 * x, 2);
        out[2 * size_t(x)] = uint8_t(v >> 8);
        out[2 * size_t(x) + 1] = uint8_t(v);
      }
      break;
    case ieRGB48:
      for (int x = 0; x < w; ++x) {
        uint16_t v;
        // Unlike the 24-bit case the channel index is not reversed: the 16-bit samples of a pixel
        // are already in file order, six bytes per pixel.
        std::memcpy(&v, s + 6 * x + 2 * k, 2);
        out[2 * size_t(x)] = uint8_t(v >> 8);
        out[2 * size_t(x) + 1] = uint8_t(v);
      }
      break;
    default: break;
  }
}

// Whether a channel for the alpha channel is written.
bool WritesAlpha(TIEBitmap& b, const Target& t) {
  return b.HasAlphaChannel() && t.mode != kModeBitmap && t.mode != kModeIndexed;
}

// One channel of a layer: compression 1, the row byte counts, the rows.
std::vector<uint8_t> EncodeLayerChannel(TIEBitmap& b, const Target& t, int k) {
  const int h = b.Height();
  std::vector<uint8_t> out, rows, row;
  PutBe16(out, 1);
  for (int y = 0; y < h; ++y) {
    ChannelRow(b, t, k, y, row);
    const size_t before = rows.size();
    PackBitsRow(row.data(), row.size(), rows);
    // PackBitsRow appends to rows, so the growth of the vector is the packed length of this row.
    PutBe16(out, uint32_t(rows.size() - before));
  }
  out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// A copy of a layer's bitmap at its display size in the document's format.
std::unique_ptr<TIEBitmap> Conform(TIELayer& layer, const Target& t, TIEBitmap* paletteSource,
                                   TResampleFilter filter) {
  TIEBitmap* src = layer.Bitmap();
  auto out = std::make_unique<TIEBitmap>();
  if (!src || src->IsEmpty()) return out;
  const int dw = layer.DisplayWidth(), dh = layer.DisplayHeight();
  if (dw != src->Width() || dh != src->Height()) {
    // LayerStretch is a replaceable hook that may be null; the nearest-neighbour stretch then does
    // the work.
    if (LayerStretch)
      LayerStretch(*src, *out, dw, dh, filter);
    else
      LayerStretchNearest(*src, *out, dw, dh, filter);
    if (out->IsEmpty()) return out;
  } else {
    out->Assign(src);
  }
  if (t.format == ie8p && paletteSource && paletteSource->PixelFormat() == ie8p) {
    // Indexed documents have one palette: every layer is mapped onto it.
    bool same = out->PixelFormat() == ie8p;
    // With identical palettes the indices already mean the right colours and are kept exactly. A
    // single differing entry sends the layer through the quantizer.
    for (int i = 0; same && i < 256; ++i) same = out->PaletteEntry(i) == paletteSource->PaletteEntry(i);
    if (!same) {
      // The rows are read as TRGB below, so the layer has to be 24-bit before its colours can be
      // looked up.
      out->ConvertTo(ie24RGB);
      TRGB pal[256];
      TIEQuantizer q(paletteSource, 256, pal);
      auto mapped = std::make_unique<TIEBitmap>();
      if (!mapped->Allocate(out->Width(), out->Height(), ie8p)) return std::make_unique<TIEBitmap>();
      // The new indices only have meaning together with the palette they were matched against.
      paletteSource->CopyPaletteTo(mapped.get());
      for (int y = 0; y < out->Height(); ++y) {
        const TRGB* s = reinterpret_cast<const TRGB*>(out->Row(y));
        uint8_t* d = mapped->Row(y);
        for (int x = 0; x < out->Width(); ++x) d[x] = uint8_t(q.ColorIndex(s[x]));
      }
      // mapped is a fresh bitmap holding indices only, so the transparency has to be carried over
      // before it replaces out.
      if (out->HasAlphaChannel()) mapped->SetAlphaChannel(out->AlphaChannel());
      out = std::move(mapped);
    }
  } else if (out->PixelFormat() != t.format) {
    out->ConvertTo(t.format);
  }
  return out;
}

// The visible layers flattened over layer 0 with the over rule (as the
// layer merge composes them), cut to width x height at layer 0's place, as
// ie24RGB with an alpha channel where something shows through. Each layer is
// clipped to the canvas first, so far-away layers cost nothing.
std::unique_ptr<TIEBitmap> Flatten(TImageView& view, int width, int height) {
  auto out = std::make_unique<TIEBitmap>();
  if (!out->Allocate(width, height, ie24RGB)) return nullptr;
  TIEBitmap* oa = out->AlphaChannel();
  if (!oa || oa->IsEmpty()) return nullptr;
  out->Fill(double(ColorToRGB(view.Background)));
  // The canvas starts fully transparent, so where layer 0 does not reach, the first upper layer
  // contributes its colour undiluted by the background.
  oa->Fill(0);
  const int n = view.LayersCount();
  // Offsets are widened to 64 bits so that differences and right or bottom edges cannot overflow
  // an int.
  const int64_t baseX = view.Layers(0).OffsetX, baseY = view.Layers(0).OffsetY;

  // The display image of a layer as ie24RGB rows with alpha.
  struct Rows {
    std::unique_ptr<TIEBitmap> own;
    TIEBitmap* b = nullptr;
    TIEBitmap* a = nullptr;
  };
  auto prepare = [&](TIELayer& l, Rows& r) {
    TIEBitmap* src = l.Bitmap();
    if (!src || src->IsEmpty()) return false;
    const int dw = l.DisplayWidth(), dh = l.DisplayHeight();
    if (dw < 1 || dh < 1) return false;
    if (dw != src->Width() || dh != src->Height()) {
      r.own = std::make_unique<TIEBitmap>();
      if (LayerStretch)
        LayerStretch(*src, *r.own, dw, dh, view.ZoomFilter);
      else
        LayerStretchNearest(*src, *r.own, dw, dh, view.ZoomFilter);
      if (r.own->IsEmpty()) return false;
      src = r.own.get();
    }
    if (src->PixelFormat() != ie24RGB) {
      // The conversion goes through a second bitmap because src may be r.own itself; replacing
      // r.own before the copy would destroy the source.
      auto c = std::make_unique<TIEBitmap>();
      c->Assign(src);
      c->ConvertTo(ie24RGB);
      if (c->PixelFormat() != ie24RGB) return false;
      r.own = std::move(c);
      src = r.own.get();
    }
    r.b = src;
    r.a = src->HasAlphaChannel() ? src->AlphaChannel() : nullptr;
    if (r.a && (r.a->Width() != src->Width() || r.a->Height() != src->Height())) r.a = nullptr;
    return true;
  };
  // Clamping comes before the cast, so a value just outside 0 to 255 cannot wrap around.
  auto round = [](double v) { return uint8_t(std::clamp(std::nearbyint(v), 0.0, 255.0)); };

  for (int i = 0; i < n; ++i) {
    TIELayer& l = view.Layers(i);
    // Mask layers are never drawn themselves; they act through the layer before them. Layer 0 is
    // drawn even when it is marked invisible, since it defines the canvas.
    if (l.MaskLayer || (i > 0 && !l.Visible)) continue;
    Rows u;
    if (!prepare(l, u)) continue;
    // A mask belongs to the layer directly before it in the list. Layer 0 is composed without one
    // here.
    TIELayer* maskLayer = i > 0 && i + 1 < n && view.Layers(i + 1).MaskLayer ? &view.Layers(i + 1) : nullptr;
    Rows m;
    // If the mask cannot be prepared, the layer is drawn unmasked.
    const bool masked = maskLayer && prepare(*maskLayer, m);
    const int64_t lx = int64_t(l.OffsetX) - baseX, ly = int64_t(l.OffsetY) - baseY;
    const int64_t mx = masked ? int64_t(maskLayer->OffsetX) - baseX : 0;
    const int64_t my = masked ? int64_t(maskLayer->OffsetY) - baseY : 0;
    // Intersects the layer with the canvas. With width 100, lx = -20 and a layer 50 wide, x runs
    // from 0 to 29 and reads source columns 20 to 49. A layer wholly outside gives x0 >= x1 and
    // the loop does nothing.
    const int64_t x0 = std::max<int64_t>(0, lx), x1 = std::min<int64_t>(width, lx + u.b->Width());
    const int64_t y0 = std::max<int64_t>(0, ly), y1 = std::min<int64_t>(height, ly + u.b->Height());
    const int opacity = std::clamp(int(l.Opacity), 0, 255);
    for (int64_t y = y0; y < y1; ++y) {
      TRGB* d = reinterpret_cast<TRGB*>(out->Row(int(y)));
      uint8_t* da = oa->Row(int(y));
      const TRGB* s = reinterpret_cast<const TRGB*>(u.b->Row(int(y - ly)));
      const uint8_t* sa = u.a ? u.a->Row(int(y - ly)) : nullptr;
      const bool maskRow = masked && y >= my && y < my + m.b->Height();
      const TRGB* mrow = maskRow ? reinterpret_cast<const TRGB*>(m.b->Row(int(y - my))) : nullptr;
      for (int64_t x = x0; x < x1; ++x) {
        // Opacity caps the pixel's alpha and does not multiply it: alpha 200 with opacity 128
        // gives 128, and alpha 50 stays 50.
        int au = std::min<int>(sa ? sa[x - lx] : 255, opacity);
        if (masked) {
          const bool inM = mrow && x >= mx && x < mx + m.b->Width();
          // The mask's luminance is a further cap, and pixels outside the mask's rectangle are
          // hidden.
          au = inM ? std::min<int>(au, IELuminance(mrow[x - mx])) : 0;
        }
        const TRGB cu = s[x - lx];
        // Layer 0 replaces the canvas, colour and alpha alike, with no blending against the
        // background.
        if (i == 0) {
          d[x] = cu;
          da[x] = uint8_t(au);
          continue;
        }
        // Over rule with unpremultiplied colours. Red 200 at alpha 128 over an opaque red 100
        // gives fu = 0.502, k = 0.498 and t = 1, so the result is 150 with alpha 255.
        const double fu = au / 255.0, fl = da[x] / 255.0;
        const double k = (1.0 - fu) * fl;
        const double t = fu + k;
        const TRGB cl = d[x];
        if (t != 0) {
          d[x].r = round((cu.r * fu + cl.r * k) / t);
          d[x].g = round((cu.g * fu + cl.g * k) / t);
          d[x].b = round((cu.b * fu + cl.b * k) / t);
        } else {
          // Both pixels are fully transparent, so dividing by t is impossible; the upper colour is
          // kept under alpha 0.
          d[x] = cu;
        }
        da[x] = round(t * 255.0);
      }
    }
  }
  // The rows were written directly, so the full-opacity state is refreshed before Full is asked.
  // An opaque result loses its alpha, which later means no extra composite channel and a positive
  // layer count.
  oa->SyncFull();
  if (oa->Full()) out->RemoveAlphaChannel(false);
  return out;
}

// The length field holds the unpadded size, while the data is padded to an even number of bytes: 5
// bytes are recorded as 5 but occupy 6.
void Resource(std::vector<uint8_t>& out, int id, const std::vector<uint8_t>& data) {
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  PutBe16(out, uint32_t(id));
  PutBe16(out, 0);  // empty name, padded
  PutBe32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

}  // namespace

// Everything up to the composite's compression word is built in memory and written at once,
// because the section lengths must be known first. The composite is then streamed row by row and
// its count table patched afterwards, which needs a seekable stream. view may be null; failures
// are reported through progress.Abort.
void WritePsdStream(TStream& stream, TIOParamsVals& params, TProgressRec& progress, TImageView* view,
                    TIEBitmap* bitmap) {
  auto fail = [&](const std::string& why) { progress.Abort("PSD: " + why); };
  if (!bitmap || bitmap->IsEmpty()) {
    fail("the image is empty");
    return;
  }
  Target t;
  if (!TargetOf(bitmap->PixelFormat(), t)) {
    fail("images of this pixel format cannot be written");
    return;
  }
  // The limit also keeps row counts within 16 bits: a 16-bit row of 30000 samples is 60000 bytes
  // before packing.
  if (bitmap->Width() > 30000 || bitmap->Height() > 30000) {
    fail("images larger than 30000 pixels cannot be written");
    return;
  }
  const int64_t start = stream.Position();
  if (start < 0) {
    fail("the stream cannot be written");
    return;
  }

  // ---- the composite
  TIEBitmap* comp = bitmap;
  std::unique_ptr<TIEBitmap> own;
  // Counts from layer 1, because layer 0 alone needs no flattening and the bitmap can serve as the
  // composite directly.
  int visible = 0;
  if (view)
    for (int i = 1; i < view->LayersCount(); ++i)
      if (!view->Layers(i).MaskLayer && view->Layers(i).Visible) ++visible;
  if (view && visible > 0) {
    own = Flatten(*view, bitmap->Width(), bitmap->Height());
    if (!own) {
      fail("cannot flatten the layers");
      return;
    }
    if (t.format == ie8p) {
      // Keep the document's palette: map the flattened colours onto it.
      TIELayer tmp;
      // The flattened image is wrapped in a temporary layer so that Conform's palette mapping can
      // be reused. tmp takes over the old bitmap, and own receives the mapped copy.
      tmp.SetBitmap(std::move(own));
      own = Conform(tmp, t, bitmap, rfNone);
    } else if (own->PixelFormat() != t.format) {
      own->ConvertTo(t.format);
    }
    // The result of ConvertTo is not returned to this code, so success is judged by the format the
    // bitmap ends up with.
    if (own->IsEmpty() || own->PixelFormat() != t.format) {
      fail("cannot convert the flattened layers");
      return;
    }
    comp = own.get();
  } else if (bitmap->PixelFormat() != t.format) {
    // Reached for ie32RGB, the one accepted format whose target differs. The caller's bitmap is
    // copied before conversion, and own must outlive the use of comp.
    own = std::make_unique<TIEBitmap>();
    own->Assign(bitmap);
    own->ConvertTo(t.format);
    comp = own.get();
  }
  const int w = comp->Width(), h = comp->Height();
  const int colours = ColourChannels(t.mode);
  // Asked of comp and not of the input bitmap, since flattening may have added or removed the
  // alpha channel.
  const bool alpha = WritesAlpha(*comp, t);
  const int channels = colours + (alpha ? 1 : 0);

  std::vector<uint8_t> head;
  head.insert(head.end(), {'8', 'B', 'P', 'S'});
  PutBe16(head, 1);
  head.insert(head.end(), 6, 0);
  PutBe16(head, uint32_t(channels));
  // The header takes the height before the width.
  PutBe32(head, uint32_t(h));
  PutBe32(head, uint32_t(w));
  PutBe16(head, uint32_t(t.depth));
  PutBe16(head, uint32_t(t.mode));

  // ---- colour mode data
  if (t.format == ie8p) {
    // 768 is 3 x 256. The palette is stored by plane: entry i has its red at i, green at 256 + i
    // and blue at 512 + i.
    PutBe32(head, 768);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) {
        const TRGB p = comp->PaletteEntry(i);
        head.push_back(c == 0 ? p.r : c == 1 ? p.g : p.b);
      }
  } else {
    PutBe32(head, 0);
  }

  // ---- image resources
  std::vector<uint8_t> res;
  {
    std::vector<uint8_t> d;
    // Resolution is 16.16 fixed point, so 300 dpi is written as 300 x 65536 = 0x012C0000. The two
    // words after it select pixels per inch and inches as display unit.
    PutBe32(d, uint32_t(params.DpiX()) * 65536u);
    PutBe16(d, 1);
    PutBe16(d, 1);
    PutBe32(d, uint32_t(params.DpiY()) * 65536u);
    PutBe16(d, 1);
    PutBe16(d, 1);
    Resource(res, kResResolution, d);
  }
  if (t.format == ie8p) {
    // Index 255 is named transparent unless an opaque pixel uses it.
    TIEBitmap* a = comp->HasAlphaChannel() ? comp->AlphaChannel() : nullptr;
    // Without an alpha channel every pixel with index 255 counts as opaque; with one, alpha 128
    // and above does. The inner break leaves just the row, and the outer condition then ends the
    // scan.
    bool clash = false;
    for (int y = 0; y < h && !clash; ++y) {
      const uint8_t* s = comp->Row(y);
      const uint8_t* ar = a ? a->Row(y) : nullptr;
      for (int x = 0; x < w; ++x)
        if (s[x] == 255 && (!ar || ar[x] >= 128)) {
          clash = true;
          break;
        }
    }
    if (!clash) {
      std::vector<uint8_t> d;
      PutBe16(d, 255);
      Resource(res, kResTransparencyIndex, d);
    }
  }
  if (!params.IptcRecords.IsEmpty()) {
    std::vector<uint8_t> d = params.IptcRecords.SaveToBlock(false);
    // Records may serialize to nothing, and then no resource is written.
    if (!d.empty()) Resource(res, kResIptc, d);
  }
  if (params.HasEmbeddedIccProfile() && !params.EmbeddedIccProfile().Raw.empty())
    Resource(res, kResIcc, params.EmbeddedIccProfile().Raw);
  if (!params.ExifThumbnail.IsEmpty()) {
    {
      TMemoryStream js;
      TIOParamsVals jp;
      bool aborted = false;
      std::string reason;
      TProgressRec jprog;
      // The encoder gets its own parameters, abort flag and reason, so a failed thumbnail is
      // dropped without aborting the save of the document.
      jprog.abortFlag = &aborted;
      jprog.abortReason = &reason;
      TIEBitmap thumb;
      thumb.Assign(params.ExifThumbnail.get());
      try {
        PrepareJpegSaveSegments(jp);
        WriteJpegStream(js, &thumb, jp, jprog);
      } catch (...) {
        aborted = true;
      }
      if (!aborted && js.Size() > 0) {
        const uint32_t tw = uint32_t(thumb.Width()), th = uint32_t(thumb.Height());
        std::vector<uint8_t> d;
        PutBe32(d, 1);
        PutBe32(d, tw);
        PutBe32(d, th);
        PutBe32(d, tw * 3);
        PutBe32(d, tw * th * 3);
        // The compressed size is known only now, which is why the JPEG is encoded to memory before
        // this header is built.
        PutBe32(d, uint32_t(js.Size()));
        PutBe16(d, 24);
        PutBe16(d, 1);
        d.insert(d.end(), js.Data().begin(), js.Data().end());
        Resource(res, kResThumbnail, d);
      }
    }
  }
  if (!params.XmpPacket.empty())
    Resource(res, kResXmp, std::vector<uint8_t>(params.XmpPacket.begin(), params.XmpPacket.end()));
  if (res.size() & 1) res.push_back(0);
  PutBe32(head, uint32_t(res.size()));
  head.insert(head.end(), res.begin(), res.end());

  // ---- layer section
  std::vector<uint8_t> layerSection;
  if (view && view->LayersCount() > 0) {
    // ids and data run in parallel: data[c] is the encoded channel whose number is ids[c]. A null
    // maskLayer means that no mask is written, even if mask holds an empty bitmap.
    struct Out {
      std::unique_ptr<TIEBitmap> bmp, mask;
      TIELayer* layer;
      TIELayer* maskLayer;
      std::vector<std::vector<uint8_t>> data;  // encoded channels, in record order
      std::vector<int> ids;
    };
    std::vector<Out> outs;
    const int n = view->LayersCount();
    for (int i = 0; i < n; ++i) {
      TIELayer& l = view->Layers(i);
      if (l.MaskLayer) continue;
      Out o;
      o.layer = &l;
      o.maskLayer = i + 1 < n && view->Layers(i + 1).MaskLayer ? &view->Layers(i + 1) : nullptr;
      // comp supplies the palette because its palette is the one stored in the colour mode
      // section.
      o.bmp = Conform(l, t, comp, view->ZoomFilter);
      // A layer that cannot be prepared fails the whole save, before anything has reached the
      // stream.
      if (o.bmp->IsEmpty()) {
        fail("cannot prepare layer " + std::to_string(i));
        return;
      }
      if (o.maskLayer) {
        Target mt;
        TargetOf(ie8g, mt);
        o.mask = Conform(*o.maskLayer, mt, nullptr, view->ZoomFilter);
        // An unusable mask is dropped and the layer is written without it; the later tests of
        // maskLayer rely on this.
        if (o.mask->IsEmpty()) o.maskLayer = nullptr;
      }
      const bool la = WritesAlpha(*o.bmp, t);
      if (la) {
        // Channel numbers are -1 for transparency, 0 upwards for colours and -2 for the mask.
        o.ids.push_back(-1);
        o.data.push_back(EncodeLayerChannel(*o.bmp, t, colours));
      }
      for (int k = 0; k < colours; ++k) {
        o.ids.push_back(k);
        o.data.push_back(EncodeLayerChannel(*o.bmp, t, k));
      }
      if (o.maskLayer) {
        Target mt;
        TargetOf(ie8g, mt);
        if (t.depth == 16) mt.depth = 16;
        // Mask rows at the document's depth: 16-bit documents take the
        // value in both bytes.
        std::vector<uint8_t> out, rows, row;
        PutBe16(out, 1);
        for (int y = 0; y < o.mask->Height(); ++y) {
          const uint8_t* s = o.mask->Row(y);
          row.clear();
          for (int x = 0; x < o.mask->Width(); ++x) {
            row.push_back(s[x]);
            if (t.depth == 16) row.push_back(s[x]);
          }
          const size_t before = rows.size();
          PackBitsRow(row.data(), row.size(), rows);
          PutBe16(out, uint32_t(rows.size() - before));
        }
        out.insert(out.end(), rows.begin(), rows.end());
        o.ids.push_back(-2);
        o.data.push_back(std::move(out));
      }
      outs.push_back(std::move(o));
      // The total is n + 1, so the layer stage does not report itself as complete while the
      // composite is still to come.
      progress.Report(i + 1, n + 1);
      if (progress.Aborted()) return;
    }

    std::vector<uint8_t> info;
    // A negative count tells readers that the composite's extra channel is
    // its transparency.
    const int count = alpha ? -int(outs.size()) : int(outs.size());
    // The casts keep the two's complement form of a negative count: -3 is written as 0xFFFD.
    PutBe16(info, uint32_t(uint16_t(int16_t(count))));
    for (size_t i = 0; i < outs.size(); ++i) {
      Out& o = outs[i];
      // The rectangle is top, left, bottom, right, with the last two exclusive. Negative offsets
      // wrap to two's complement on the cast, so -20 becomes 0xFFFFFFEC.
      const int64_t top = o.layer->OffsetY, left = o.layer->OffsetX;
      PutBe32(info, uint32_t(top));
      PutBe32(info, uint32_t(left));
      PutBe32(info, uint32_t(top + o.bmp->Height()));
      PutBe32(info, uint32_t(left + o.bmp->Width()));
      PutBe16(info, uint32_t(o.ids.size()));
      for (size_t c = 0; c < o.ids.size(); ++c) {
        PutBe16(info, uint32_t(uint16_t(int16_t(o.ids[c]))));
        // This length includes the compression word and the count table, as both are already part
        // of the encoded data.
        PutBe32(info, uint32_t(o.data[c].size()));
      }
      info.insert(info.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm'});
      info.push_back(uint8_t(std::clamp(int(o.layer->Opacity), 0, 255)));
      info.push_back(0);                           // clipping
      // The flag value 2 marks a hidden layer.
      info.push_back(o.layer->Visible ? 0 : 2);  // flags
      info.push_back(0);                           // filler
      std::vector<uint8_t> extra;
      if (o.maskLayer) {
        // 20 bytes follow: four edges of 4 bytes and four single bytes. Default colour 0 hides the
        // area outside the mask's rectangle, as Flatten does.
        PutBe32(extra, 20);
        const int64_t mt = o.maskLayer->OffsetY, ml = o.maskLayer->OffsetX;
        PutBe32(extra, uint32_t(mt));
        PutBe32(extra, uint32_t(ml));
        PutBe32(extra, uint32_t(mt + o.mask->Height()));
        PutBe32(extra, uint32_t(ml + o.mask->Width()));
        extra.push_back(0);  // default colour
        extra.push_back(0);  // flags
        extra.push_back(0);
        extra.push_back(0);
      } else {
        PutBe32(extra, 0);
      }
      PutBe32(extra, 0);  // blending ranges
      // Numbered by record, so mask layers leave no gaps. The length byte counts towards the
      // padding: "Layer 0" takes 8 bytes and needs none, "Layer 10" takes 9 and is padded to 12.
      const std::string name = "Layer " + std::to_string(i);
      const size_t nameStart = extra.size();
      extra.push_back(uint8_t(name.size()));
      extra.insert(extra.end(), name.begin(), name.end());
      while ((extra.size() - nameStart) % 4) extra.push_back(0);
      PutBe32(info, uint32_t(extra.size()));
      info.insert(info.end(), extra.begin(), extra.end());
    }
    // Channel data comes after all the records, layer by layer in the order of ids; readers locate
    // each channel by adding up the recorded lengths.
    for (Out& o : outs)
      for (auto& d : o.data) info.insert(info.end(), d.begin(), d.end());
    // The padding is added before the size is taken, so the recorded length includes it.
    if (info.size() & 1) info.push_back(0);

    PutBe32(layerSection, uint32_t(info.size()));
    layerSection.insert(layerSection.end(), info.begin(), info.end());
    PutBe32(layerSection, 0);  // global mask info
  }
  PutBe32(head, uint32_t(layerSection.size()));
  head.insert(head.end(), layerSection.begin(), layerSection.end());

  // ---- composite image data: compression, row byte counts, rows
  PutBe16(head, 1);
  if (!stream.WriteBuffer(head.data(), int64_t(head.size()))) {
    fail("write error");
    return;
  }
  // Packed sizes are not known yet, so zeros reserve the table's place and the position is kept
  // for the patch at the end.
  const int64_t tablePos = stream.Position();
  std::vector<uint8_t> table(size_t(channels) * size_t(h) * 2, 0);
  if (!stream.WriteBuffer(table.data(), int64_t(table.size()))) {
    fail("write error");
    return;
  }
  // With the negative layer count the composite's colours are stored
  // blended on white, as readers of layered documents expect:
  // c' = c a + white (1 - a).
  const bool matted = alpha && view && view->LayersCount() > 0 &&
                      (t.format == ie24RGB || t.format == ie8g || t.format == ie16g || t.format == ieRGB48);
  const bool wideSamples = t.format == ie16g || t.format == ieRGB48;
  std::vector<uint8_t> row, packed;
  for (int k = 0; k < channels; ++k) {
    for (int y = 0; y < h; ++y) {
      ChannelRow(*comp, t, k, y, row);
      // The alpha channel itself is written unchanged.
      if (matted && k < colours) {
        const uint8_t* a = comp->AlphaChannel()->Row(y);
        for (int x = 0; x < w && a; ++x) {
          const uint32_t al = a[x];
          if (al == 255) continue;
          if (wideSamples) {
            const uint32_t v = uint32_t(row[2 * size_t(x)]) << 8 | row[2 * size_t(x) + 1];
            // Adding 127 rounds to nearest. The largest sum is 65535 x 255 + 127, which fits in 32
            // bits.
            const uint32_t m = (v * al + 65535u * (255 - al) + 127) / 255;
            row[2 * size_t(x)] = uint8_t(m >> 8);
            row[2 * size_t(x) + 1] = uint8_t(m);
          } else {
            // A sample of 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
            row[size_t(x)] = uint8_t((row[size_t(x)] * al + 255u * (255 - al) + 127) / 255);
          }
        }
      }
      packed.clear();
      PackBitsRow(row.data(), row.size(), packed);
      // The table is ordered by channel, then row. With h = 100, row 5 of channel 1 has its count
      // at byte (100 + 5) x 2 = 210.
      const size_t at = (size_t(k) * size_t(h) + size_t(y)) * 2;
      table[at] = uint8_t(packed.size() >> 8);
      table[at + 1] = uint8_t(packed.size());
      if (!stream.WriteBuffer(packed.data(), int64_t(packed.size()))) {
        fail("write error");
        return;
      }
    }
    progress.Report(k + 1, channels);
    if (progress.Aborted()) return;
  }
  // The end is remembered so that, after the table is overwritten in place, the stream is left
  // behind the last row and not in the middle of the image.
  const int64_t end = stream.Position();
  if (!stream.SetPosition(tablePos) || !stream.WriteBuffer(table.data(), int64_t(table.size())) ||
      !stream.SetPosition(end))
    fail("write error");
}

}  // namespace lumora
