// PSD reader: header, colour mode data, image resources, layer records and
// the composite image.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_common.h"
#include "image/ioparams.h"
#include "codecs/codec.h"
#include "codecs/jpeg/jpeg.h"
#include "image/substream.h"
#include "proc/viewer.h"

namespace lumora {

using namespace psd;

namespace {

// Largest side accepted (the format itself stops at 30000).
constexpr int64_t kMaxSide = 300000;

// Expects 26 readable bytes at h. On failure why holds the reason and hd may be only partly
// filled.
bool ParseHeader(const uint8_t* h, Header& hd, std::string& why) {
  if (std::memcmp(h, "8BPS", 4) != 0) {
    why = "missing \"8BPS\" signature";
    return false;
  }
  if (Be16(h + 4) != 1) {
    why = "unsupported version " + std::to_string(Be16(h + 4));
    return false;
  }
  hd.channels = Be16(h + 12);
  // Clamping keeps a huge unsigned size from turning negative as an int: 0xFFFFFFFF becomes
  // 2147483647, which the later kMaxSide tests refuse.
  hd.height = int(std::min<uint32_t>(Be32(h + 14), uint32_t(INT32_MAX)));
  hd.width = int(std::min<uint32_t>(Be32(h + 18), uint32_t(INT32_MAX)));
  hd.depth = Be16(h + 22);
  hd.mode = Be16(h + 24);
  if (hd.channels < 1 || hd.channels > 24) {
    why = "invalid channel count " + std::to_string(hd.channels);
    return false;
  }
  if (hd.depth < 1 || hd.depth > 16) {
    why = "invalid depth " + std::to_string(hd.depth);
    return false;
  }
  if (hd.mode >= 10) {
    why = "invalid colour mode " + std::to_string(hd.mode);
    return false;
  }
  return true;
}

// The reading state of one document.
struct Reader {
  TStream& s;
  TIOParamsVals& params;
  TProgressRec& progress;
  // Length of the whole stream, taken once at the start; Left() and the plausibility checks
  // measure against it.
  int64_t size;
  Header hd;
  std::vector<TRGB> palette;  // 256 entries when the document has one
  // -1 means that no transparent index was given.
  int transparentIndex = -1;
  bool thumbnailFound = false;
  // Resources that describe the extra channels (their names, display kinds,
  // identifiers): a described channel is a saved selection or a spot colour
  // unless the layer count says the composite has transparency.
  bool channelsDescribed = false;
  // A negative layer count: the first extra channel of the composite is its
  // transparency, and the composite's colours are matted on white.
  bool mergedTransparency = false;

  void Fail(const std::string& why) { progress.Abort("PSD: " + why); }

  // Zero bytes succeed without a stream call, since an empty vector may pass a null pointer.
  bool ReadExact(void* buf, int64_t n) { return n == 0 || s.ReadBuffer(buf, n); }
  bool ReadU16(uint16_t& v) {
    uint8_t b[2];
    if (!s.ReadBuffer(b, 2)) return false;
    v = Be16(b);
    return true;
  }
  bool ReadU32(uint32_t& v) {
    uint8_t b[4];
    if (!s.ReadBuffer(b, 4)) return false;
    v = Be32(b);
    return true;
  }
  int64_t Pos() { return s.Position(); }
  int64_t Left() { return size - Pos(); }

  // A section length at the position: false (with a reason) when it cannot
  // be read or runs past the end of the file.
  bool Section(const char* name, uint32_t& length, int64_t& end) {
    if (!ReadU32(length)) {
      Fail(std::string("truncated ") + name + " length");
      return false;
    }
    // On success the position is the section's first byte and end is the byte after its last. Only
    // the file's end is checked, so a nested section must be compared with its parent by the
    // caller.
    end = Pos() + int64_t(length);
    if (int64_t(length) > Left()) {
      Fail(std::string(name) + " of " + std::to_string(length) + " bytes runs past the end of the file");
      return false;
    }
    return true;
  }

  void Resource(int id, const std::vector<uint8_t>& d) {
    switch (id) {
      case kResResolution:
        if (d.size() >= 16) {
          // Resolutions are 16.16 fixed-point numbers, horizontal at byte 0 and vertical at byte
          // 8. 0x00480000 / 65536 gives 72, and any fraction is dropped.
          params.SetDpiX(int(Be32(d.data()) / 65536));
          params.SetDpiY(int(Be32(d.data() + 8) / 65536));
        }
        break;
      case kResIptc: params.IptcRecords.LoadFromBlock(d.data(), d.size()); break;
      case kResIcc: params.EmbeddedIccProfile().LoadFromBuffer(d.data(), d.size()); break;
      case kResTransparencyIndex:
        // Only stored here; ApplyTransparentIndex ignores values above 255.
        if (d.size() >= 2) transparentIndex = Be16(d.data());
        break;
      case kResXmp: params.XmpPacket.assign(d.begin(), d.end()); break;
      case kResThumbnail: Thumbnail(d); break;
      case 1006:  // alpha channel names
      case 1007:  // display information
      case 1045:  // Unicode alpha channel names
      case 1053:  // alpha channel identifiers
      case 1077:  // display information with colour spaces
        // Composite uses this flag to decide whether the first extra channel may serve as alpha.
        channelsDescribed = true;
        break;
      default: break;
    }
  }

  // Decodes the JPEG that follows a 28-byte header into params.ExifThumbnail. thumbnailFound is
  // set only after a successful decode, and ReadPsdStream tests it before using the thumbnail as
  // the image.
  void Thumbnail(const std::vector<uint8_t>& d) {
    if (d.size() <= 28 || Be32(d.data()) != 1) return;  // 1 = JPEG data
    TBorrowedMemoryStream js(d.data() + 28, d.size() - 28);
    TIEBitmap* thumb = params.ExifThumbnail.Create();
    TIOParamsVals tp;
    bool aborted = false;
    std::string reason;
    TProgressRec tprog;
    // The decoder gets its own abort flag, reason and parameters, so a broken thumbnail neither
    // aborts the document nor overwrites its settings.
    tprog.abortFlag = &aborted;
    tprog.abortReason = &reason;
    try {
      ReadJpegStream(js, nullptr, thumb, tp, tprog, tp.NativePixelFormat, -1, /*readIcc=*/true, /*invertCMYK=*/false,
                     /*readMetadata=*/true, /*keepYCbCr=*/false, false);
    } catch (...) {
      aborted = true;
    }
    if (aborted || thumb->IsEmpty()) {
      params.ExifThumbnail.reset();
      return;
    }
    thumbnailFound = true;
  }

  bool Resources() {
    uint32_t length;
    int64_t end;
    if (!Section("image resource section", length, end)) return false;
    // The smallest entry takes 12 bytes: signature 4, id 2, empty padded name 2, data size 4. A
    // malformed entry ends the loop without failing, because the section's end is known and the
    // reader can continue from there.
    while (end - Pos() >= 12) {
      uint8_t sig[4];
      if (!s.ReadBuffer(sig, 4) || std::memcmp(sig, "8BIM", 4) != 0) break;
      uint16_t id;
      uint8_t nameLen;
      if (!ReadU16(id) || !s.ReadBuffer(&nameLen, 1)) break;
      // The name: a length byte and the characters, padded to an even size.
      const int64_t nameBytes = (1 + int64_t(nameLen) + 1) & ~int64_t(1);
      // The length byte has already been read, hence the - 1. A name of 3 characters gives
      // nameBytes 4 and skips 3; an empty name gives 2 and skips 1 padding byte.
      if (!s.SetPosition(Pos() + nameBytes - 1)) break;
      uint32_t dataSize;
      if (!ReadU32(dataSize)) break;
      // Tested before the vector is sized, so a corrupt length cannot request more memory than the
      // section holds.
      if (int64_t(dataSize) > size || int64_t(dataSize) > end - Pos()) break;
      std::vector<uint8_t> data(dataSize);
      if (!ReadExact(data.data(), dataSize)) break;
      Resource(id, data);
      // Data of odd size is followed by one padding byte that dataSize does not count.
      if ((dataSize & 1) && !s.SetPosition(Pos() + 1)) break;
    }
    if (!s.SetPosition(end)) {
      Fail("cannot skip the image resources");
      return false;
    }
    return true;
  }

  // Decodes count rows of one channel plane stored with its own compression
  // field (layer channels) from the data [pos, pos + length).
  bool LayerPlane(int64_t pos, int64_t length, int rows, int64_t rowBytes, std::vector<uint8_t>& plane) {
    // The plane starts as zeros and has its final size even on failure. An empty plane succeeds
    // without reading anything.
    plane.assign(size_t(rows) * size_t(rowBytes), 0);
    if (rows == 0 || rowBytes == 0) return true;
    if (length < 2 || !s.SetPosition(pos)) {
      Fail("truncated layer channel data");
      return false;
    }
    uint16_t compression;
    if (!ReadU16(compression)) {
      Fail("truncated layer channel data");
      return false;
    }
    // length includes the two bytes of the compression field.
    const int64_t dataLen = length - 2;
    if (compression == 0) {
      // Surplus bytes are tolerated: Layers finds the next channel from its recorded length, not
      // from where this method stops reading.
      if (dataLen < int64_t(plane.size())) {
        Fail("truncated layer channel data");
        return false;
      }
      if (!ReadExact(plane.data(), int64_t(plane.size()))) {
        Fail("truncated layer channel data");
        return false;
      }
      return true;
    }
    if (compression != 1) {
      Fail("unsupported layer channel compression " + std::to_string(compression));
      return false;
    }
    if (int64_t(rows) * 2 > dataLen) {
      Fail("truncated layer row byte counts");
      return false;
    }
    std::vector<uint8_t> table(size_t(rows) * 2);
    if (!ReadExact(table.data(), int64_t(table.size()))) {
      Fail("truncated layer row byte counts");
      return false;
    }
    std::vector<uint8_t> packed;
    // The count table is part of dataLen, so the running total starts with it. Three rows of 10
    // packed bytes need 6 + 30 = 36 bytes.
    int64_t used = int64_t(table.size());
    for (int r = 0; r < rows; ++r) {
      const int64_t n = Be16(&table[size_t(r) * 2]);
      if (used + n > dataLen) {
        Fail("layer row data runs past its channel");
        return false;
      }
      packed.resize(size_t(n));
      if (!ReadExact(packed.data(), n)) {
        Fail("truncated layer channel data");
        return false;
      }
      used += n;
      // The result is ignored on purpose: a row that decodes short is already completed with
      // zeros, and the next row starts at its own counted position.
      UnpackBitsRow(packed.data(), packed.size(), &plane[size_t(r) * size_t(rowBytes)], size_t(rowBytes));
    }
    return true;
  }

  // The layer records and channel data; layers go to `out` (bottom layer
  // first). False on a fault (with a reason).
  bool Layers(int64_t sectionEnd, std::vector<std::unique_ptr<TIELayer>>& out) {
    uint32_t infoLen;
    int64_t infoEnd;
    // Returning true with out still empty means there are no layers, and ReadPsdStream then goes
    // on to the composite.
    if (sectionEnd - Pos() < 4) return true;
    if (!Section("layer info", infoLen, infoEnd)) return false;
    if (infoEnd > sectionEnd) {
      Fail("layer info runs past its section");
      return false;
    }
    if (infoLen < 2) return true;
    uint16_t rawCount;
    if (!ReadU16(rawCount)) return false;
    // The sign is only a flag, so -3 stands for three layers; ReadPsdStream has already looked at
    // the sign.
    const int count = std::abs(int(int16_t(rawCount)));
    // A record takes at least 34 bytes: rectangle 16, channel count 2, blend block 12, extra
    // length 4. The test bounds the record vector before it is allocated.
    if (int64_t(count) * 34 > infoEnd - Pos()) {
      Fail("layer count " + std::to_string(count) + " does not fit the layer info");
      return false;
    }
    struct Chan {
      int id;
      uint32_t length;
    };
    struct Rec {
      int top, left, bottom, right;
      std::vector<Chan> channels;
      int opacity;
      int flags;
      bool hasMask = false;
      int mTop = 0, mLeft = 0, mBottom = 0, mRight = 0;
    };
    std::vector<Rec> recs(static_cast<size_t>(count));
    auto readI32 = [&](int& v) {
      uint32_t u;
      if (!ReadU32(u)) return false;
      v = int(int32_t(u));
      return true;
    };
    for (Rec& r : recs) {
      uint16_t nch;
      if (!readI32(r.top) || !readI32(r.left) || !readI32(r.bottom) || !readI32(r.right) || !ReadU16(nch)) {
        Fail("truncated layer record");
        return false;
      }
      if (nch > 56) {
        Fail("invalid layer channel count " + std::to_string(nch));
        return false;
      }
      // The differences are taken in 64 bits because extreme corners would overflow an int. Once
      // they pass, the plain int subtractions for lw and lh below cannot overflow.
      if (int64_t(r.bottom) - r.top < 0 || int64_t(r.right) - r.left < 0 || int64_t(r.bottom) - r.top > kMaxSide ||
          int64_t(r.right) - r.left > kMaxSide) {
        Fail("invalid layer rectangle");
        return false;
      }
      for (int c = 0; c < nch; ++c) {
        uint16_t id;
        uint32_t len;
        if (!ReadU16(id) || !ReadU32(len)) {
          Fail("truncated layer record");
          return false;
        }
        // Ids are signed: 0xFFFF is -1, the layer's transparency, and 0xFFFE is -2, its mask. The
        // length is kept for later, as the pixel data follows only after the last record.
        r.channels.push_back(Chan{int(int16_t(id)), len});
      }
      uint8_t blend[12];
      if (!ReadExact(blend, 12) || std::memcmp(blend, "8BIM", 4) != 0) {
        Fail("invalid layer blend signature");
        return false;
      }
      // The block holds the signature, the blend key, then opacity, clipping and flags at bytes 8,
      // 9 and 10. Key and clipping are not used.
      r.opacity = blend[8];
      r.flags = blend[10];
      uint32_t extraLen;
      if (!ReadU32(extraLen) || int64_t(extraLen) > infoEnd - Pos()) {
        Fail("layer extra data runs past the layer info");
        return false;
      }
      const int64_t extraEnd = Pos() + extraLen;
      uint32_t maskLen;
      if (extraLen >= 4 && ReadU32(maskLen) && int64_t(maskLen) <= extraEnd - Pos()) {
        const int64_t maskEnd = Pos() + maskLen;
        if (maskLen >= 16) {
          // An implausible mask rectangle only leaves hasMask false; the layer itself still loads
          // and its mask channel is skipped.
          if (readI32(r.mTop) && readI32(r.mLeft) && readI32(r.mBottom) && readI32(r.mRight) &&
              int64_t(r.mBottom) - r.mTop >= 0 && int64_t(r.mRight) - r.mLeft >= 0 &&
              int64_t(r.mBottom) - r.mTop <= kMaxSide && int64_t(r.mRight) - r.mLeft <= kMaxSide)
            r.hasMask = true;
        }
        s.SetPosition(maskEnd);
      }
      // Jumps over whatever else the extra data holds, such as the layer name, so the next record
      // starts at the right byte.
      if (!s.SetPosition(extraEnd)) {
        Fail("truncated layer record");
        return false;
      }
    }

    // Channel image data, layer by layer.
    const TIEPixelFormat fmt = FormatOf(hd.depth, hd.mode);
    const int colours = ColourChannels(hd.mode);
    // pos is the start of the current channel's data. It advances by the recorded lengths alone,
    // so neither skipped channels nor partly used data can shift the later ones.
    int64_t pos = Pos();
    for (size_t li = 0; li < recs.size(); ++li) {
      Rec& r = recs[li];
      const int lw = r.right - r.left, lh = r.bottom - r.top;
      const int mw = r.mRight - r.mLeft, mh = r.mBottom - r.mTop;
      std::unique_ptr<TIELayer> layer, maskLayer;
      const bool hasPixels = lw > 0 && lh > 0;
      if (hasPixels) {
        // Check the claimed data can hold the layer before allocating it.
        int64_t claimed = 0;
        for (const Chan& c : r.channels) claimed += c.length;
        if (claimed > infoEnd - pos) {
          Fail("layer channel data runs past the layer info");
          return false;
        }
        // A two-byte PackBits packet yields at most 128 bytes, a factor of 64, so 128 plus 64 KB
        // of slack refuses no valid layer. A 300000 x 300000 layer at 8 bits would have to bring
        // about 703 million bytes.
        if (RowBytes(lw, hd.depth) * lh > claimed * 128 + 65536) {
          Fail("layer data too short for the layer size");
          return false;
        }
        layer = std::make_unique<TIELayer>();
        TIEBitmap* b = layer->Bitmap();
        if (!b->Allocate(lw, lh, fmt)) {
          Fail("cannot allocate a layer of " + std::to_string(lw) + " x " + std::to_string(lh));
          return false;
        }
        // Colour channels that the record does not list stay 0.
        b->Fill(0);
        if (fmt == ie8p)
          for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, palette.empty() ? TRGB{0, 0, 0} : palette[size_t(i)]);
        layer->OffsetX = r.left;
        layer->OffsetY = r.top;
        layer->Opacity = r.opacity;
        // A set bit of value 2 means hidden: flags 8 is visible, 10 is not.
        layer->Visible = (r.flags & 2) == 0;
      }
      for (const Chan& c : r.channels) {
        if (pos + int64_t(c.length) > infoEnd) {
          Fail("layer channel data runs past the layer info");
          return false;
        }
        const bool isMask = c.id == -2;
        // Zero rows mark a channel to pass over: a mask without a valid rectangle, or any channel
        // of a layer without area.
        const int rows = isMask ? (r.hasMask ? mh : 0) : (hasPixels ? lh : 0);
        const int cols = isMask ? mw : lw;
        // For RGB this takes ids -1 to 2, plus -2 for the mask. Other ids are skipped, but their
        // length still counts.
        const bool wanted = rows > 0 && cols > 0 && (isMask || (c.id >= -1 && c.id < colours));
        if (wanted) {
          const int64_t rb = RowBytes(cols, hd.depth);
          // The same bound as for the layer, now for this one channel and, for a mask, with the
          // mask's own size.
          if (rb * rows > int64_t(c.length) * 128 + 65536) {
            Fail("layer channel data too short for the layer size");
            return false;
          }
          std::vector<uint8_t> plane;
          if (!LayerPlane(pos, c.length, rows, rb, plane)) return false;
          if (isMask) {
            maskLayer = std::make_unique<TIELayer>();
            TIEBitmap* m = maskLayer->Bitmap();
            if (!m->Allocate(cols, rows, ie8g)) {
              Fail("cannot allocate a layer mask");
              return false;
            }
            for (int y = 0; y < rows; ++y) {
              uint8_t* d = m->Row(y);
              const uint8_t* sp = &plane[size_t(y) * size_t(rb)];
              // Samples are big-endian, so the first byte of a 16-bit sample is its high byte:
              // 0x80FF becomes 0x80.
              for (int x = 0; x < cols; ++x) d[x] = hd.depth == 16 ? sp[2 * x] : sp[x];
            }
            maskLayer->OffsetX = r.mLeft;
            maskLayer->OffsetY = r.mTop;
            maskLayer->MaskLayer = true;
          } else {
            // Transparency has id -1 in the file, but PutChannelRow expects it right after the
            // colours, for example as 3 for RGB.
            const int k = c.id == -1 ? colours : c.id;
            for (int y = 0; y < rows; ++y)
              PutChannelRow(*layer->Bitmap(), hd.mode, hd.depth, k, y, &plane[size_t(y) * size_t(rb)]);
          }
        }
        pos += c.length;
      }
      // A layer without area is dropped together with its mask. Otherwise the mask goes directly
      // after its layer, and that adjacency is what ties the two together.
      if (layer) {
        if (layer->Bitmap()->HasAlphaChannel()) layer->Bitmap()->AlphaChannel()->SyncFull();
        if (fmt == ie8p) ApplyTransparentIndex(*layer->Bitmap());
        out.push_back(std::move(layer));
        if (maskLayer) out.push_back(std::move(maskLayer));
      }
      progress.Report(int64_t(li) + 1, int64_t(recs.size()));
      // A cancelled load returns here before PlaceLayers has run, so the view keeps its old
      // layers.
      if (progress.Aborted()) return false;
    }
    return true;
  }

  // Overwrites the whole alpha channel from the pixel indexes, so it must run after the rows are
  // stored. Without an index in 0..255 the alpha channel stays as loaded.
  void ApplyTransparentIndex(TIEBitmap& b) {
    if (transparentIndex < 0 || transparentIndex > 255) return;
    TIEBitmap* a = b.AlphaChannel();
    if (!a || a->IsEmpty()) return;
    for (int y = 0; y < b.Height(); ++y) {
      const uint8_t* sp = b.Row(y);
      uint8_t* d = a->Row(y);
      for (int x = 0; x < b.Width(); ++x) d[x] = sp[x] == transparentIndex ? 0 : 255;
    }
    a->SyncFull();
  }

  // The composite image data into bitmap.
  void Composite(TIEBitmap& bitmap) {
    const TIEPixelFormat fmt = FormatOf(hd.depth, hd.mode);
    if (fmt == ieNull) {
      Fail("unsupported depth " + std::to_string(hd.depth) + " with colour mode " + std::to_string(hd.mode));
      return;
    }
    uint16_t compression;
    if (!ReadU16(compression)) {
      Fail("truncated image data");
      return;
    }
    if (compression > 1) {
      Fail("unsupported compression " + std::to_string(compression));
      return;
    }
    const int w = hd.width, h = hd.height;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
      Fail("invalid image size " + std::to_string(w) + " x " + std::to_string(h));
      return;
    }
    const int colours = ColourChannels(hd.mode);
    // Indexed and bitmap images have no alpha channel of their own (indexed
    // ones name a transparent index instead).
    const bool alphaChannel =
        hd.mode != kModeIndexed && hd.mode != kModeBitmap && (mergedTransparency || !channelsDescribed);
    // An RGB file with 5 channels reads 4 when the extra ones are not described, and 3 when they
    // are and the layer count is not negative. A file with fewer channels than its mode needs
    // reads just those it has.
    const int read = std::min(hd.channels, colours + (alphaChannel ? 1 : 0));
    const int64_t rb = RowBytes(w, hd.depth);
    std::vector<uint8_t> table;
    if (compression == 1) {
      // The table covers every channel in the file, including those not read, so its full size
      // must be consumed to reach the first row. Five channels of 100 rows take 1000 bytes.
      const int64_t tableBytes = int64_t(hd.channels) * h * 2;
      if (tableBytes > Left()) {
        Fail("row byte count table runs past the end of the file");
        return;
      }
      table.resize(size_t(tableBytes));
      if (!ReadExact(table.data(), tableBytes)) {
        Fail("truncated row byte count table");
        return;
      }
      // Refuses sizes the remaining bytes could not plausibly fill before the image is allocated.
      // The limit is loose, so a moderately truncated file still passes and delivers the rows it
      // has.
      if (rb * h * read > Left() * 128 + 65536) {
        Fail("image data too short for the image size");
        return;
      }
    } else if (rb * h * read > Left() * 2 + 65536) {
      Fail("image data too short for the image size");
      return;
    }
    if (!bitmap.Allocate(w, h, fmt)) {
      Fail("cannot allocate a " + std::to_string(w) + " x " + std::to_string(h) + " image");
      return;
    }
    bitmap.Fill(0);
    if (fmt == ie8p) {
      for (int i = 0; i < 256; ++i) bitmap.SetPaletteEntry(i, palette.empty() ? TRGB{0, 0, 0} : palette[size_t(i)]);
      bitmap.SetQuantizeColors(256);
    }
    if (read > colours) {
      TIEBitmap* a = bitmap.AlphaChannel();
      // Starts opaque, so that rows missing from a truncated file do not turn transparent.
      if (a) a->Fill(255);
    }
    std::vector<uint8_t> row(static_cast<size_t>(rb)), packed;
    for (int k = 0; k < read; ++k) {
      for (int y = 0; y < h; ++y) {
        if (compression == 1) {
          // Counts are ordered by channel, then row: channel 1, row 2 of a 100-row image is entry
          // 102, at byte 204.
          const int64_t n = Be16(&table[(size_t(k) * size_t(h) + size_t(y)) * 2]);
          packed.resize(size_t(n));
          // Read may return fewer bytes than asked for, or a negative value on error, which counts
          // as nothing read.
          const int64_t got = n ? std::max<int64_t>(0, s.Read(packed.data(), n)) : 0;
          // A row coded short of its length is completed with zeros.
          UnpackBitsRow(packed.data(), size_t(got), row.data(), row.size());
          if (got < n) {
            // The row that was cut off is stored as far as it decoded before the failure is
            // reported.
            PutChannelRow(bitmap, hd.mode, hd.depth, k, y, row.data());
            Fail("truncated image data");
            return;
          }
        } else if (!ReadExact(row.data(), rb)) {
          Fail("truncated image data");
          return;
        }
        PutChannelRow(bitmap, hd.mode, hd.depth, k, y, row.data());
      }
      progress.Report(int64_t(k) + 1, read);
      if (progress.Aborted()) return;
    }
    if (bitmap.HasAlphaChannel()) bitmap.AlphaChannel()->SyncFull();
    // Runs before the matte step, which does not concern indexed images because they have no
    // sample count there.
    if (fmt == ie8p) ApplyTransparentIndex(bitmap);
    // Needs the finished alpha channel, so it comes last. Running it on colours that were not
    // matted would darken the half-transparent pixels.
    if (mergedTransparency && read > colours && !progress.Aborted()) RemoveWhiteMatte(bitmap);
  }

  // The composite of a document with transparency holds its colours blended
  // on white: c' = c a + white (1 - a). Recovers c where a > 0 (RGB and gray
  // samples; CMYK and Lab composites are left as stored).
  void RemoveWhiteMatte(TIEBitmap& bitmap) {
    TIEBitmap* a = bitmap.AlphaChannel();
    if (!a || a->IsEmpty()) return;
    const TIEPixelFormat fmt = bitmap.PixelFormat();
    const bool wide = fmt == ieRGB48 || fmt == ie16g;
    int samples = 0;
    if (fmt == ie24RGB || fmt == ieRGB48) samples = 3;
    else if (fmt == ie8g || fmt == ie16g) samples = 1;
    if (samples == 0) return;
    const int w = bitmap.Width();
    const int64_t white = wide ? 65535 : 255;
    std::vector<uint8_t> alphaRow(static_cast<size_t>(w));
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* ar = a->Row(y);
      if (!ar) return;
      std::memcpy(alphaRow.data(), ar, size_t(w));
      uint8_t* row = bitmap.Row(y);
      if (!row) return;
      for (int x = 0; x < w; ++x) {
        const int64_t al = alphaRow[size_t(x)];
        // At 0 nothing of the colour is left to recover, and at 255 the stored value already is
        // the colour.
        if (al == 0 || al == 255) continue;
        for (int k = 0; k < samples; ++k) {
          const size_t i = size_t(x) * size_t(samples) + size_t(k);
          const int64_t v = wide ? reinterpret_cast<uint16_t*>(row)[i] : row[i];
          // c = (c' - white (1 - a)) / a, rounded, within range.
          const int64_t num = v * 255 - white * (255 - al);
          // With v = 200 and al = 128 in 8 bits, num is 51000 - 32385 = 18615 and c = (18615 + 64)
          // / 128 = 145. A negative num, darker than any blend on white could be, becomes 0.
          const int64_t c = std::clamp<int64_t>(num >= 0 ? (num + al / 2) / al : 0, 0, white);
          if (wide)
            reinterpret_cast<uint16_t*>(row)[i] = uint16_t(c);
          else
            row[i] = uint8_t(c);
        }
      }
    }
  }
};

// Hands the loaded layers to the view; layer 0's bitmap object stays.
void PlaceLayers(TImageView& view, std::vector<std::unique_ptr<TIELayer>>& layers, const Header& hd,
                 TIEBitmap* bitmap, bool native) {
  // layers must not be empty, as front() is used without a test.
  const TIEPixelFormat fmt = FormatOf(hd.depth, hd.mode);
  // Layer 0 is the document's canvas: the first layer when it covers it
  // exactly, else a transparent canvas under all of them.
  TIELayer* first = layers.front().get();
  // A first layer of the right size that is shifted, say by OffsetX = 5, does not count as
  // covering.
  const bool covers = !first->MaskLayer && first->OffsetX == 0 && first->OffsetY == 0 &&
                      first->Bitmap()->Width() == hd.width && first->Bitmap()->Height() == hd.height;
  if (!covers) {
    auto canvas = std::make_unique<TIELayer>();
    TIEBitmap* b = canvas->Bitmap();
    if (b->Allocate(hd.width, hd.height, fmt)) {
      b->Fill(0);
      TIEBitmap* a = b->AlphaChannel();
      // Clearing the alpha makes the canvas invisible, so it adds only the document's size.
      if (a) a->Fill(0);
    }
    // Going in at the front makes the canvas layer 0 and moves the file's layers up by one, which
    // keeps each mask right after its layer.
    layers.insert(layers.begin(), std::move(canvas));
  }
  if (!native)
    for (auto& l : layers)
      if (!l->MaskLayer && l->Bitmap()->PixelFormat() != ie1g) l->Bitmap()->ConvertTo(ie24RGB);

  // All decoding is finished by now, so the old layers are given up only once their replacements
  // are complete.
  view.LayersRemoveAll();
  TIELayer& l0 = view.Layers(0);
  // The pixels move into the bitmap object the view already has, so pointers to layer 0's bitmap
  // held elsewhere stay usable.
  layers[0]->Bitmap()->MoveDataTo(l0.Bitmap());
  l0.CopyFieldsFrom(*layers[0]);
  // The rest are appended bottom to top, in the order of the file.
  for (size_t i = 1; i < layers.size(); ++i) {
    const int idx = view.AddLayer();
    TIELayer& l = view.Layers(idx);
    l.SetBitmap(layers[i]->TakeBitmap());
    l.CopyFieldsFrom(*layers[i]);
  }
  view.SetLayersCurrent(0);
  // bitmap may be layer 0's own object, which needs no copy. A separate one receives layer 0 only,
  // not the flattened layers.
  if (bitmap && bitmap != l0.Bitmap()) bitmap->Assign(l0.Bitmap());
}

}  // namespace

bool IsPsdStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t h[26];
  bool ok = false;
  if (start >= 0 && stream.ReadBuffer(h, 26)) {
    Header hd;
    std::string why;
    ok = ParseHeader(h, hd, why);
  }
  // Restored whether or not the header was accepted, so other tests can read from the same start.
  stream.SetPosition(start);
  return ok;
}

// The sections follow one another without an index, so each step must leave the stream at the
// start of the next: header, colour mode data, image resources, layers, composite. A failure
// aborts through progress and returns at once.
void ReadPsdStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TImageView* view, bool loadLayers,
                   TProgressRec& progress, bool parametersOnly) {
  const int64_t size = stream.Size();
  // Positional initialisation: the values follow the declaration order of Reader's members, so a
  // member inserted among the first eight shifts them. The two flags after those keep their
  // defaults.
  Reader r{stream, params, progress, size, Header{}, {}, -1, false};
  if (stream.Position() < 0 || size < 0) {
    r.Fail("the stream cannot be read");
    return;
  }
  uint8_t h[26];
  if (!stream.ReadBuffer(h, 26)) {
    r.Fail("truncated header");
    return;
  }
  std::string why;
  if (!ParseHeader(h, r.hd, why)) {
    r.Fail(why);
    return;
  }
  const Header& hd = r.hd;
  // Set before the other sections are read, so the basic parameters are available even if a later
  // section fails.
  params.SetImageCount(1);
  params.Width = params.StoredWidth = hd.width;
  params.Height = params.StoredHeight = hd.height;
  params.BitsPerSample = hd.depth;
  params.SamplesPerPixel = hd.channels;
  // The default must come before Resources, which replaces it when a resolution is present.
  params.SetDpiX(96);
  params.SetDpiY(96);
  params.FreeColorMap();

  // ---- colour mode data
  uint32_t cmLen;
  int64_t cmEnd;
  if (!r.Section("colour mode data", cmLen, cmEnd)) return;
  if (cmLen == 768) {
    uint8_t pal[768];
    if (!r.ReadExact(pal, 768)) {
      r.Fail("truncated colour mode data");
      return;
    }
    r.palette.resize(256);
    // The table is planar, 256 reds, then greens, then blues: entry 5 comes from bytes 5, 261 and
    // 517. Colour data of any other length is skipped.
    for (int i = 0; i < 256; ++i) r.palette[size_t(i)] = MakeRGB(pal[i], pal[256 + i], pal[512 + i]);
    params.ColorMap = r.palette;
  } else if (!stream.SetPosition(cmEnd)) {
    r.Fail("cannot skip the colour mode data");
    return;
  }

  // ---- image resources
  if (!r.Resources()) return;
  // Comes before the bitmap test, so a caller that wants only the parameters may pass a null
  // bitmap.
  if (parametersOnly) return;
  if (!bitmap) {
    r.Fail("no image to read into");
    return;
  }

  // ---- layers
  uint32_t layerLen;
  int64_t layerEnd;
  if (!r.Section("layer and mask section", layerLen, layerEnd)) return;
  std::vector<std::unique_ptr<TIELayer>> layers;
  // The sign of the layer count, also when the layers are not read.
  if (layerLen >= 6) {
    const int64_t at = stream.Position();
    uint8_t b[6];
    if (stream.ReadBuffer(b, 6) && Be32(b) >= 2 && int16_t(Be16(b + 4)) < 0) r.mergedTransparency = true;
    if (!stream.SetPosition(at)) {
      r.Fail("cannot read the layer section");
      return;
    }
  }
  if (loadLayers && view && layerLen > 0) {
    if (FormatOf(hd.depth, hd.mode) == ieNull) {
      r.Fail("unsupported depth " + std::to_string(hd.depth) + " with colour mode " + std::to_string(hd.mode));
      return;
    }
    // Layer 0 may need a canvas of the document's size: the file has to be
    // able to hold a composite of that size.
    if (hd.width < 1 || hd.height < 1 || hd.width > kMaxSide || hd.height > kMaxSide ||
        RowBytes(hd.width, hd.depth) * hd.height > size * 128 + 65536) {
      r.Fail("image data too short for the image size");
      return;
    }
    // On failure the layers decoded so far are discarded and the view is left unchanged.
    if (!r.Layers(layerEnd, layers)) return;
  }
  // Layers may succeed without delivering any, for instance when none has an area; the composite
  // is then loaded instead.
  if (!layers.empty()) {
    PlaceLayers(*view, layers, hd, bitmap, params.NativePixelFormat);
    return;
  }
  // An absolute seek, since the layer data may have been skipped, read in part or left at any
  // point.
  if (!stream.SetPosition(layerEnd)) {
    r.Fail("cannot skip the layer section");
    return;
  }

  // ---- the composite (or the thumbnail in its place)
  if (params.LoadThumbnail() && r.thumbnailFound && params.ExifThumbnail) {
    bitmap->Assign(params.ExifThumbnail.get());
    return;
  }
  r.Composite(*bitmap);
  // Also runs after a failure inside Composite, so the rows decoded up to then arrive in the
  // expected format. An image that was never allocated is left alone if empty.
  if (!params.NativePixelFormat && !bitmap->IsEmpty() && bitmap->PixelFormat() != ie1g &&
      bitmap->PixelFormat() != ie24RGB)
    bitmap->ConvertTo(ie24RGB);
}

}  // namespace lumora
