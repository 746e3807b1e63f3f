// TIFF writer: preparation of the source image and of the sample layout, the
// strips through the strip coders, the directory, page insertion into an
// existing file and the EXIF-only mode used for JPEG EXIF segments.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_dir.h"
#include "codecs/tiff/tiff_internal.h"
#include "codecs/tiffcoders/coders.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "image/safefile.h"
#include "image/quantizer.h"

namespace lumora {

using namespace tiffdetail;

namespace {

// Uncompressed bytes aimed at per strip. WriteStrips divides the image size by it to get a strip
// count, so a strip can come out somewhat larger than this value.
constexpr int64_t kStripTarget = 524288;

// The form in which samples reach the coder. Prepare picks one value, PrepareRow switches on it to
// build a row, and the two JPEG values bypass PrepareRow because WriteJpegStrip encodes the whole
// bitmap.
enum class Layout { Bilevel, Gray8, Gray16, Palette8, Indexed, RGB, RGB48, CMYKFromRGB, CMYK, Lab, Jpeg, OldJpeg };

// Returns true at the first alpha sample below 255. A missing alpha channel, or one whose size
// differs from the bitmap, counts as fully opaque, and rows that cannot be read are skipped.
bool AlphaNotFull(TIEBitmap* bitmap) {
  if (!bitmap->HasAlphaChannel()) return false;
  TIEBitmap* a = bitmap->AlphaChannel();
  if (!a || a->Width() != bitmap->Width() || a->Height() != bitmap->Height()) return false;
  for (int y = 0; y < a->Height(); ++y) {
    const uint8_t* r = a->Row(y);
    if (!r) continue;
    for (int x = 0; x < a->Width(); ++x)
      if (r[x] != 255) return true;
  }
  return false;
}

// The JPEG parameters of a JPEG-compressed page: JPEG colour space, the
// photometric and the samples per pixel written.
void JpegSpace(int tiffJpegColorSpace, int& jpegSpace, int& photometric, int& spp) {
  switch (tiffJpegColorSpace) {
    case 0: jpegSpace = 0, photometric = 2, spp = 3; break;
    case 1: jpegSpace = 1, photometric = 1, spp = 1; break;
    case 3: jpegSpace = 3, photometric = 5, spp = 4; break;
    case 4: jpegSpace = 0, photometric = 2, spp = 3; break;
    default: jpegSpace = 2, photometric = 6, spp = 3; break;
  }
}

// Writes one page and its directory. Write calls Prepare, which fixes the layout, compression and
// row size, then adds the leading tags, has WriteStrips emit the pixel data, adds the remaining
// tags and finally writes the directory. The tag values come from the fields Prepare sets, so
// nothing else may run before it. Offsets stored in the file count from base_, not from the start
// of the stream.
class PageWriter {
 public:
  PageWriter(TStream& s, int64_t base, TIEBitmap* bitmap, TProgressRec& pr, TIOParamsVals& pa)
      : s_(s), base_(base), bitmap_(bitmap), pr_(pr), pa_(pa), w_(s, base) {}

  // Writes the page; returns the directory's offset (0 on failure).
  uint32_t Write(uint32_t nextOffset);

 private:
  bool Fail(const std::string& why) {
    pr_.Abort("TIFF: " + why);
    return false;
  }
  bool Prepare();
  void PrepareRow(int y, uint8_t* out);
  bool WriteStrips();
  bool WriteJpegStrip(bool oldStyle);

  TStream& s_;
  int64_t base_;
  TIEBitmap* bitmap_;
  TProgressRec& pr_;
  TIOParamsVals& pa_;
  TTiffDirWriter w_;

  // The bitmap whose rows are written: either the caller's bitmap_ or the converted copy held by
  // own_. The caller's bitmap is not converted in place.
  TIEBitmap* src_ = nullptr;
  std::unique_ptr<TIEBitmap> own_;
  Layout layout_ = Layout::RGB;
  int spp_ = 3, bps_ = 8, photometric_ = 2;
  uint32_t compression_ = 1;
  bool ccitt_ = false;
  TCcittMode ccittMode_ = TCcittMode::MH;
  uint32_t t4_ = 0;
  bool predictor_ = false;
  bool alphaSample_ = false;
  int jpegSpace_ = 2;
  std::vector<TRGB> palette_;
  std::unique_ptr<TIEQuantizer> quantizer_;
  TTiffLzwCompressProc lzw_ = nullptr;
  int64_t rowBytes_ = 0;
  std::vector<uint8_t> tmp_;
};

// Turns the requested parameters into a combination the writer can produce. It works on local
// copies of the parameters, adjusting them as the layout is chosen, and commits them to the fields
// only at the end. The layout must be settled before the compression, because fax, JPEG,
// prediction and alpha all depend on it.
bool PageWriter::Prepare() {
  TIEBitmap* b = bitmap_;
  if (!b || b->IsEmpty() || b->Width() <= 0 || b->Height() <= 0) return Fail("no image to write");
  src_ = b;
  // Assign has to read src_ before own_ is replaced, since src_ may already point at the bitmap
  // own_ is about to release.
  auto copyAs = [&](TIEPixelFormat f) {
    auto c = std::make_unique<TIEBitmap>();
    c->Assign(src_);
    c->ConvertTo(f);
    own_ = std::move(c);
    src_ = own_.get();
    return src_->PixelFormat() == f;
  };
  int spp = pa_.SamplesPerPixel, bps = pa_.BitsPerSample;
  int photo = pa_.TiffPhotometric;
  int comp = pa_.TiffCompression;
  const bool want1 = spp == 1 && bps == 1;

  // The source for one-bit and for deeper pages.
  if (!want1) {
    if (src_->PixelFormat() == ie1g && !copyAs(ie24RGB)) return Fail("cannot convert the image");
  } else if (src_->PixelFormat() != ie1g) {
    TRGB c1{}, c2{};
    // A null result means no two-colour version was obtained, and the plain conversion to one bit
    // is used instead.
    std::unique_ptr<TIEBitmap> two = ExtractTwoColors(src_, c1, c2);
    if (two) {
      own_ = std::move(two);
      src_ = own_.get();
    } else if (!copyAs(ie1g)) {
      return Fail("cannot convert the image");
    }
  }

  const TIEPixelFormat fmt = src_->PixelFormat();
  if (want1) {
    layout_ = Layout::Bilevel;
    spp = 1, bps = 1, photo = 1;
    // JPEG does not apply to one-bit pages; 0 falls through to the default case below and gives
    // uncompressed data.
    if (comp == 6 || comp == 7) comp = 0;
  } else if (spp == 1 && ((bps >= 2 && bps <= 8) || bps == 16)) {
    // One sample: gray or palette through the quantizer.
    if (comp != 5 && comp != 8 && comp != 9 && comp != 10) comp = 0;
    // The following cases copy the source rows unchanged. They need the pixel format and the
    // requested depth to agree; other combinations go through 24-bit RGB and the quantizer.
    if (fmt == ie8g && bps == 8) {
      layout_ = Layout::Gray8, photo = 1;
    } else if (fmt == ie16g && bps == 16) {
      layout_ = Layout::Gray16, photo = 1;
    } else if (fmt == ie8p && bps == 8 && src_->IsGrayPalette()) {
      layout_ = Layout::Gray8, photo = 1;
    } else if (fmt == ie8p && bps == 8) {
      layout_ = Layout::Palette8, photo = 3;
      palette_.resize(256);
      for (int i = 0; i < 256; ++i) palette_[size_t(i)] = src_->PaletteEntry(i);
    } else {
      if (fmt != ie24RGB && !copyAs(ie24RGB)) return Fail("cannot convert the image");
      // The colour count follows the depth but stops at 256: 4 bits give 16 colours, 8 and 16 bits
      // both give 256.
      const int n = std::min(1 << bps, 256);
      palette_.assign(size_t(n), TRGB{0, 0, 0});
      quantizer_ = std::make_unique<TIEQuantizer>(src_, n, palette_.data());
      photo = quantizer_->GrayScale() ? 1 : 3;
      // With at most 256 colours an index fits in 8 bits, so a 16-bit request is kept only for
      // gray output, where PrepareRow widens the value.
      if (photo == 3 && bps == 16) bps = 8;
      layout_ = Layout::Indexed;
    }
  } else {
    // Several samples.
    if (photo == 3 || photo == 4) photo = 2;
    if (fmt == ieRGB48) {
      spp = 3, bps = 16, photo = 2;
    } else if (bps > 8 && spp != 1) {
      spp = 3, bps = 8, photo = 2;
    }
    if ((photo == 0 || photo == 1) && bps == 8 && spp == 3) photo = 2;
    if (photo == 6 && comp != 7) photo = 2;
    if (photo == 2 && spp > 3) spp = 3;
    // Comes after the limit of three samples above, so that a CMYK source keeps its four.
    if (fmt == ieCMYK) spp = 4, bps = 8, photo = 5;
    if (comp == 6 || comp == 7) {
      layout_ = comp == 6 ? Layout::OldJpeg : Layout::Jpeg;
      if (fmt != ie24RGB && !copyAs(ie24RGB)) return Fail("cannot convert the image");
      // Overrides the photometric and sample count chosen above, so the tags agree with the colour
      // space the JPEG encoder is given.
      JpegSpace(pa_.TiffJpegColorSpace, jpegSpace_, photo, spp);
      bps = 8;
    } else if (fmt == ieRGB48) {
      layout_ = Layout::RGB48;
    } else if (fmt == ieCMYK) {
      layout_ = Layout::CMYK;
    } else {
      if (fmt != ie24RGB && !copyAs(ie24RGB)) return Fail("cannot convert the image");
      bps = 8;
      if (photo == 5) {
        layout_ = Layout::CMYKFromRGB, spp = 4;
      } else if (photo == 7) {
        layout_ = Layout::Lab, spp = 3;
      } else {
        layout_ = Layout::RGB, spp = 3, photo = 2;
      }
    }
  }

  // Compression.
  switch (comp) {
    case 1: case 2: case 3: case 4:
      if (layout_ == Layout::Bilevel) {
        ccitt_ = true;
        // Fax choices 1 to 4 become TIFF compression 2, 3, 3 and 4. Choices 2 and 3 share the
        // Group 3 code and differ in t4_, which is 1 for two-dimensional coding.
        compression_ = comp == 1 ? 2 : comp == 4 ? 4 : 3;
        t4_ = comp == 3 ? 1 : 0;
        CcittModeForTiff(int(compression_), t4_, ccittMode_);
        // Photometric 0 means that zero is white. PrepareRow inverts the bits when ccitt_ is set,
        // and the two must change together or the page turns negative.
        photo = 0;
      } else {
        compression_ = 1;
      }
      break;
    case 5:
      lzw_ = pa_.TiffLzwCompress ? pa_.TiffLzwCompress : IEDefTiffLzwCompress;
      // Without an LZW coder the page is stored uncompressed, so lzw_ is not called when it is
      // null.
      compression_ = lzw_ ? 5 : 1;
      break;
    case 6: compression_ = layout_ == Layout::OldJpeg ? 6 : 1; break;
    case 7: compression_ = layout_ == Layout::Jpeg ? 7 : 1; break;
    case 8: compression_ = 32773; break;
    case 9: case 10: compression_ = 32946; break;
    default: compression_ = 1; break;
  }
  // Prediction and the alpha sample.
  predictor_ = layout_ == Layout::RGB && compression_ == 5 && !bitmap_->HasAlphaChannel();
  // The alpha samples come from bitmap_ while the colours come from src_, so the sizes must match
  // for PrepareRow to index both with the same x and y. A fully opaque channel is left out and the
  // page stays at three samples.
  alphaSample_ = layout_ == Layout::RGB &&
                 (compression_ == 1 || compression_ == 5 || compression_ == 32773 || compression_ == 32946) &&
                 AlphaNotFull(bitmap_) && bitmap_->Width() == src_->Width() && bitmap_->Height() == src_->Height();
  if (alphaSample_) spp = 4;
  spp_ = spp, bps_ = bps, photometric_ = photo;
  // Rounded up to whole bytes: 10 pixels of one 1-bit sample need (10 + 7) / 8 = 2 bytes, and 10
  // RGB pixels need 30.
  rowBytes_ = (int64_t(src_->Width()) * spp_ * bps_ + 7) / 8;
  return true;
}

// Builds row y in file order in out, which must hold at least rowBytes_ bytes. A source row that
// cannot be read becomes zero bytes, so the strip keeps its full number of rows.
void PageWriter::PrepareRow(int y, uint8_t* out) {
  const int w = src_->Width();
  const uint8_t* row = src_->Row(y);
  if (!row) {
    std::memset(out, 0, size_t(rowBytes_));
    return;
  }
  switch (layout_) {
    case Layout::Bilevel:
      if (ccitt_)
        for (int64_t i = 0; i < rowBytes_; ++i) out[i] = uint8_t(~row[i]);
      else
        std::memcpy(out, row, size_t(rowBytes_));
      break;
    case Layout::Gray8:
    case Layout::Palette8:
    case Layout::Gray16:
    case Layout::RGB48:
      std::memcpy(out, row, size_t(rowBytes_));
      break;
    case Layout::Indexed: {
      const TRGB* px = reinterpret_cast<const TRGB*>(row);
      if (bps_ == 8) {
        for (int x = 0; x < w; ++x) out[x] = uint8_t(quantizer_->ColorIndex(px[x]));
      } else if (bps_ == 16) {
        for (int x = 0; x < w; ++x) {
          // Multiplying by 257 repeats the byte in both halves, so the full range is reached: 128
          // becomes 0x8080 and 255 becomes 65535. The low byte goes first, matching the "II"
          // header.
          const uint16_t v = uint16_t(quantizer_->ColorIndex(px[x]) * 257);
          out[2 * x] = uint8_t(v);
          out[2 * x + 1] = uint8_t(v >> 8);
        }
      } else {
        std::memset(out, 0, size_t(rowBytes_));
        const uint32_t maxv = (1u << bps_) - 1;
        for (int x = 0; x < w; ++x) {
          // Limits the value to what bps_ bits can hold; otherwise its high bits would be dropped
          // and another index would be stored.
          const uint32_t v = std::min<uint32_t>(uint32_t(quantizer_->ColorIndex(px[x])), maxv);
          const uint64_t bit0 = uint64_t(x) * uint64_t(bps_);
          // Packs the value with its highest bit first. With 4 bits, x = 1 and v = 5, bit0 is 4
          // and the set bits land at positions 5 and 7, which puts 0x05 in the low half of byte 0.
          // The row must be cleared beforehand because bits are only ever set here.
          for (int k = 0; k < bps_; ++k)
            if ((v >> (bps_ - 1 - k)) & 1) {
              const uint64_t bit = bit0 + uint64_t(k);
              out[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
            }
        }
      }
      break;
    }
    case Layout::RGB: {
      // Read from bitmap_ because src_ may be a converted copy. If the alpha row is missing, the
      // pixels are written as opaque.
      const uint8_t* alpha = alphaSample_ ? bitmap_->AlphaChannel()->Row(y) : nullptr;
      const int spp = spp_;
      for (int x = 0; x < w; ++x) {
        uint8_t* d = out + size_t(x) * size_t(spp);
        // The bitmap stores blue, green, red; TIFF expects red first.
        d[0] = row[3 * x + 2];
        d[1] = row[3 * x + 1];
        d[2] = row[3 * x];
        if (spp == 4) d[3] = alpha ? alpha[x] : 255;
      }
      // Replaces samples by their difference from the same channel of the previous pixel, modulo
      // 256. Reds 10, 12, 15 become 10, 2, 3. The loop runs from the right so that out[i - spp]
      // still holds the original value, and the first pixel stays as it is.
      if (predictor_)
        for (int64_t i = rowBytes_ - 1; i >= spp; --i) out[i] = uint8_t(out[i] - out[i - spp]);
      break;
    }
    case Layout::CMYKFromRGB:
      ConvertColors(row, iecsBGR, out, iecsCMYK, w, &pa_);
      // TIFF stores ink amounts with 0 as no ink, the complement of what ConvertColors delivers
      // here. The native CMYK layout below is complemented in the same way.
      for (int64_t i = 0; i < rowBytes_; ++i) out[i] = uint8_t(255 - out[i]);
      break;
    case Layout::CMYK:
      for (int64_t i = 0; i < rowBytes_; ++i) out[i] = uint8_t(255 - row[i]);
      break;
    case Layout::Lab:
      ConvertColors(row, iecsBGR, out, iecsCIELab, w, &pa_);
      break;
    default: break;
  }
}

// Encodes the whole image into memory as one JPEG stream and stores it as a single strip. The
// encoder gets its own abort flag and reason, so that its failure can be passed on through Fail
// with the TIFF prefix.
bool PageWriter::WriteJpegStrip(bool oldStyle) {
  TIOParamsVals jp;
  jp.JpegQuality = std::clamp(pa_.TiffJpegQuality, 1, 100);
  jp.JpegColorSpace = uint8_t(jpegSpace_);
  // The old-style form uses subsampling 1, and the YCbCrSubSampling tag below relies on the same
  // rule. The two must stay in step, or the tag contradicts the encoded data.
  jp.JpegChromaSubsampling = oldStyle ? 1 : pa_.JpegChromaSubsampling;
  jp.JpegDctMethod = pa_.JpegDctMethod;
  jp.SetDpiX(pa_.DpiX());
  jp.SetDpiY(pa_.DpiY());
  bool abort = false;
  std::string reason;
  TProgressRec local;
  local.abortFlag = &abort;
  local.abortReason = &reason;
  local.callback = pr_.callback;
  TMemoryStream m;
  WriteJpegStream(m, src_, jp, local);
  if (abort || m.Data().empty()) return Fail(reason.empty() ? "the JPEG data could not be written" : reason);
  const std::vector<uint8_t>& data = m.Data();
  const uint32_t at = w_.WriteBlock(data.data(), data.size(), true);
  if (w_.Failed()) return Fail("write error");
  const int h = src_->Height();
  w_.AddLong(kTagRowsPerStrip, uint32_t(h));
  if (oldStyle) {
    // Finds the first start-of-scan marker, beginning after the two-byte start-of-image marker.
    // The interchange tags cover the complete stream, while the strip starts at the scan: with at
    // = 8 and sos = 600 the strip offset is 608 and its length is the data size less 600. If no
    // marker is found, sos stays 0 and the strip covers everything.
    size_t sos = 0;
    for (size_t i = 2; i + 1 < data.size(); ++i)
      if (data[i] == 0xFF && data[i + 1] == 0xDA) {
        sos = i;
        break;
      }
    w_.AddLong(kTagJPEGInterchangeFormat, at);
    w_.AddLong(kTagJPEGInterchangeFormatLength, uint32_t(data.size()));
    w_.AddShort(kTagJPEGProc, 1);
    w_.AddLong(kTagStripOffsets, at + uint32_t(sos));
    w_.AddLong(kTagStripByteCounts, uint32_t(data.size() - sos));
  } else {
    w_.AddLong(kTagStripOffsets, at);
    w_.AddLong(kTagStripByteCounts, uint32_t(data.size()));
  }
  if (photometric_ == 6) {
    // Maps the encoder's setting to horizontal and vertical factors: 1 gives 2 by 2, 2 gives 1 by
    // 1, and other values give 2 by 1.
    const uint8_t sub = oldStyle ? 1 : pa_.JpegChromaSubsampling;
    w_.AddShorts(kTagYCbCrSubSampling, {uint16_t(sub == 2 ? 1 : 2), uint16_t(sub == 1 ? 2 : 1)});
  }
  pr_.ReportPercent(100);
  return true;
}

// Codes the rows strip by strip, recording where each strip starts and how long it is, and adds
// the strip tags afterwards. JPEG layouts take the separate path at once.
bool PageWriter::WriteStrips() {
  if (layout_ == Layout::Jpeg || layout_ == Layout::OldJpeg) return WriteJpegStrip(layout_ == Layout::OldJpeg);
  const int h = src_->Height(), w = src_->Width();
  int rps = h;
  // Deflate pages use one strip for the whole image. Otherwise 2000 rows of 3000 bytes give n =
  // 6000000 / 524288 = 11 and 2000 / 11 = 181 rows per strip, which makes 12 strips, the last with
  // 9 rows. Both lower limits of 1 keep small images and very wide rows from yielding zero.
  if (compression_ != 32946) {
    const int64_t n = std::max<int64_t>(int64_t(h) * rowBytes_ / kStripTarget, 1);
    rps = int(std::max<int64_t>(h / n, 1));
  }
  std::vector<uint32_t> offsets, counts;
  std::vector<uint8_t> row(size_t(rowBytes_) + 8);
  TTiffDeflateEncoder deflate;
  pr_.per = h > 0 ? 100.0 / h : 0;
  for (int y0 = 0; y0 < h; y0 += rps) {
    const int rows = std::min(rps, h - y0);
    const int64_t start = s_.Position();
    // Strip offsets are 32-bit and relative to base_, so the distance is checked before it is
    // narrowed.
    if (start < base_ || start - base_ > int64_t(UINT32_MAX)) return Fail("the file grows beyond 4 GB");
    offsets.push_back(uint32_t(start - base_));
    // The coder states are created anew for each strip, because TIFF strips must be decodable
    // independently of one another.
    void* lzwState = nullptr;
    TCcittEncodeState ccitt;
    bool ok = true;
    if (compression_ == 32946) ok = deflate.Begin(s_, pa_.TiffDeflateLevel);
    for (int r = 0; r < rows && ok; ++r) {
      if (pr_.Aborted()) break;
      const int y = y0 + r;
      PrepareRow(y, row.data());
      const int n = int(rowBytes_);
      switch (compression_) {
        case 5: ok = lzw_(row.data(), n, s_, &lzwState); break;
        case 32773: ok = PackBitsEncodeRow(row.data(), n, s_); break;
        case 32946: ok = deflate.AddRow(row.data(), n); break;
        case 2: case 3: case 4: ok = CcittEncodeRow(ccittMode_, row.data(), w, s_, pa_.TiffFillOrder, ccitt); break;
        default: ok = s_.WriteBuffer(row.data(), n); break;
      }
      pr_.Report(y + 1, h);
    }
    // Finish the strip.
    switch (compression_) {
      // The call with a null row ends the strip. It stands before "&& ok" so that it runs even
      // when a row has failed. An abort also passes through here before the function returns
      // false.
      case 5: ok = lzw_(nullptr, 0, s_, &lzwState) && ok; break;
      case 32946: ok = deflate.Finish() && ok; break;
      case 2: case 3: case 4: ok = CcittEncodeRow(ccittMode_, nullptr, w, s_, pa_.TiffFillOrder, ccitt) && ok; break;
      default: break;
    }
    if (!ok) return Fail("write error");
    if (pr_.Aborted()) return false;
    counts.push_back(uint32_t(s_.Position() - start));
  }
  w_.AddLong(kTagRowsPerStrip, uint32_t(rps));
  w_.AddLongs(kTagStripOffsets, offsets);
  w_.AddLongs(kTagStripByteCounts, counts);
  return !w_.Failed() || Fail("write error");
}

// Returns 0 on any failure, which the caller takes as "no directory written". nextOffset goes into
// the new directory's link field, and 0 ends the chain.
uint32_t PageWriter::Write(uint32_t nextOffset) {
  if (!Prepare()) return 0;
  const int w = src_->Width(), h = src_->Height();

  // Tags before the image data.
  if (pa_.ExifPresent) {
    WriteExifDirectories(w_, pa_);
  } else {
    if (!pa_.TiffImageDescription.empty()) w_.AddAscii(kTagImageDescription, pa_.TiffImageDescription);
    w_.AddRational(kTagXResolution, pa_.DpiX() > 0 ? pa_.DpiX() : IEDefaultDpiX);
    w_.AddRational(kTagYResolution, pa_.DpiY() > 0 ? pa_.DpiY() : IEDefaultDpiY);
    w_.AddShort(kTagResolutionUnit, 2);
    if (pa_.TiffOrientation >= 2 && pa_.TiffOrientation <= 8) w_.AddShort(kTagOrientation, uint16_t(pa_.TiffOrientation));
  }
  // Image tags.
  w_.AddLong(kTagImageWidth, uint32_t(w));
  w_.AddLong(kTagImageLength, uint32_t(h));
  // BitsPerSample needs one entry per sample, so 8-bit RGB writes 8, 8, 8.
  w_.AddShorts(kTagBitsPerSample, std::vector<uint16_t>(size_t(spp_), uint16_t(bps_)));
  w_.AddShort(kTagCompression, uint16_t(compression_));
  // The parameters use 7 for Lab, but the TIFF code for CIELab is 8.
  w_.AddShort(kTagPhotometric, uint16_t(photometric_ == 7 ? 8 : photometric_));
  if (!pa_.TiffDocumentName.empty()) w_.AddAscii(kTagDocumentName, pa_.TiffDocumentName);
  if (ccitt_) {
    w_.AddShort(kTagFillOrder, uint16_t(pa_.TiffFillOrder == 2 ? 2 : 1));
    w_.AddShort(kTagPlanarConfig, 1);
    w_.AddShort(kTagCleanFaxData, 0);
  }
  if (!WriteStrips()) return 0;

  // Tags after the data.
  w_.AddShort(kTagSamplesPerPixel, uint16_t(spp_));
  // The value 2 marks the fourth sample as unassociated alpha: the colours are not multiplied by
  // it.
  if (alphaSample_) w_.AddShort(kTagExtraSamples, 2);
  if (predictor_) w_.AddShort(kTagPredictor, 2);
  if (!pa_.TiffPageName.empty()) w_.AddAscii(kTagPageName, pa_.TiffPageName);
  // Dividing by the resolution turns the position into inches, so 600 at 300 dpi is written as 2.
  // The lower limit of 1 prevents a division by zero.
  if (pa_.TiffXPosition != 0) w_.AddRational(kTagXPosition, double(pa_.TiffXPosition) / std::max(1, pa_.DpiX()));
  if (pa_.TiffYPosition != 0) w_.AddRational(kTagYPosition, double(pa_.TiffYPosition) / std::max(1, pa_.DpiY()));
  // The fax pages carry both option tags: T4Options (0, or 1 for the
  // two-dimensional Group 3 coding) and T6Options = 0.
  if (compression_ >= 2 && compression_ <= 4) {
    w_.AddLong(kTagT4Options, compression_ == 3 ? t4_ : 0);
    w_.AddLong(kTagT6Options, 0);
  }
  w_.AddLong(kTagNewSubfileType, 0);
  // One known value is enough to write the pair; a negative partner is clamped to 0.
  if (pa_.TiffPageNumber >= 0 || pa_.TiffPageCount >= 0)
    w_.AddShorts(kTagPageNumber, {uint16_t(std::clamp(pa_.TiffPageNumber, 0, 65535)),
                                  uint16_t(std::clamp(pa_.TiffPageCount, 0, 65535))});
  if (!pa_.IptcRecords.IsEmpty()) {
    std::vector<uint8_t> block = pa_.IptcRecords.SaveToBlock(false);
    if (!block.empty()) {
      // The tag is written as 4-byte units, so the block is padded with zeros: 10 bytes become 12
      // and the count is 3.
      block.resize((block.size() + 3) / 4 * 4, 0);
      w_.AddRaw(kTagIPTC, kLong, uint32_t(block.size() / 4), block.data(), block.size());
    }
  }
  if (!pa_.XmpPacket.empty())
    w_.AddBytes(kTagXMP, kByte, reinterpret_cast<const uint8_t*>(pa_.XmpPacket.data()), pa_.XmpPacket.size());
  if (!pa_.ImagingAnnotations.empty())
    w_.AddBytes(kTagAnnotations, kByte, pa_.ImagingAnnotations.data(), pa_.ImagingAnnotations.size());
  if (pa_.HasEmbeddedIccProfile() && pa_.EmbeddedIccProfile().IsValid()) {
    const std::vector<uint8_t>& icc = pa_.EmbeddedIccProfile().Raw;
    w_.AddBytes(kTagICCProfile, kUndefined, icc.data(), icc.size());
  }
  if (photometric_ == 3) {
    const int n = std::min(1 << bps_, 256);
    std::vector<uint16_t> map(size_t(n) * 3, 0);
    // TIFF keeps the colour map as all reds, then all greens, then all blues, in 16 bits. With 16
    // colours, entry 3 goes to positions 3, 19 and 35. Entries beyond the palette stay zero.
    for (int i = 0; i < n && size_t(i) < palette_.size(); ++i) {
      map[size_t(i)] = uint16_t(palette_[size_t(i)].r * 257);
      map[size_t(n + i)] = uint16_t(palette_[size_t(i)].g * 257);
      map[size_t(2 * n + i)] = uint16_t(palette_[size_t(i)].b * 257);
    }
    w_.AddShorts(kTagColorMap, map);
  }
  const uint32_t at = w_.WriteDirectory(nextOffset);
  if (w_.Failed()) {
    Fail("write error");
    return 0;
  }
  return at;
}

// The directories of an existing file: the positions of their next-offset
// fields (the header's first-directory field first).
bool WalkForInsert(TStream& s, int64_t base, std::vector<int64_t>& links) {
  // After the walk links[0] is the header field and links[i] is the next-directory field of the
  // i-th directory, counted from 1. The number of directories is therefore one less than the size.
  links.clear();
  links.push_back(base + 4);
  const int64_t size = s.Size();
  std::set<uint32_t> seen;
  uint8_t b[4];
  if (!s.SetPosition(base + 4) || !s.ReadBuffer(b, 4)) return false;
  uint32_t off = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  // Stops at offset 0, at offsets inside the header or past the end, and at a directory already
  // visited, which keeps a looping chain from running forever.
  while (off >= 8 && base + int64_t(off) + 2 <= size && seen.insert(off).second) {
    if (!s.SetPosition(base + off) || !s.ReadBuffer(b, 2)) break;
    const uint16_t n = uint16_t(b[0] | (b[1] << 8));
    if (n == 0) break;
    // A directory is a 2-byte count, 12 bytes per entry and then the link. At offset 8 with 10
    // entries the link is at 8 + 2 + 120 = 130. It is recorded only once its four bytes have been
    // read, so a truncated directory is not counted.
    const int64_t link = base + int64_t(off) + 2 + int64_t(n) * 12;
    if (!s.SetPosition(link) || !s.ReadBuffer(b, 4)) break;
    links.push_back(link);
    off = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  }
  return true;
}

// Moves the stream position; callers that need to stay at the end save it beforehand and restore
// it.
bool WriteU32At(TStream& s, int64_t at, uint32_t v) {
  uint8_t b[4];
  PutU32LE(b, v);
  return s.SetPosition(at) && s.WriteBuffer(b, 4);
}

}  // namespace

// Writes header, maker note, thumbnail and EXIF directories from the current position, which
// becomes the base for the offsets. The header's directory offset stays zero until the first
// directory has been written, then it is patched and the stream returns to the end of the data.
bool WriteExifOnlyStream(TStream& stream, TIOParamsVals& params, bool withThumbnail, TProgressRec& progress,
                         size_t makerNoteLimit) {
  const int64_t base = stream.Position();
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  if (!stream.WriteBuffer(header, 8)) {
    progress.Abort("TIFF: write error", TIEResult::IOError);
    return false;
  }
  // The maker note at its original offset, the space before it zero.
  uint32_t makerNoteAt = 0;
  const TIETagsHandler& note = params.ExifMakerNote;
  // Many maker notes contain offsets counted from the TIFF header, so moving one can break it. An
  // original offset of 500 gives 492 zero bytes after the 8-byte header. A note that would overlap
  // the header or end beyond makerNoteLimit is not placed here, and makerNoteAt stays 0.
  if (makerNoteLimit > 0 && note.Size() > 12 && note.OriginalOffset >= 8 &&
      uint64_t(note.OriginalOffset) + note.Data.size() <= makerNoteLimit) {
    const std::vector<uint8_t> gap(size_t(note.OriginalOffset - 8), 0);
    if ((!gap.empty() && !stream.WriteBuffer(gap.data(), int64_t(gap.size()))) ||
        !stream.WriteBuffer(note.Data.data(), int64_t(note.Data.size()))) {
      progress.Abort("TIFF: write error", TIEResult::IOError);
      return false;
    }
    makerNoteAt = uint32_t(note.OriginalOffset);
  }
  // The thumbnail directory first, so the first directory can point at it.
  uint32_t thumbDir = 0;
  if (withThumbnail && !params.ExifThumbnail.IsEmpty()) {
    TIOParamsVals jp;
    jp.JpegQuality = std::clamp(params.JpegQuality, 1, 100);
    bool abort = false;
    std::string reason;
    TProgressRec local;
    local.abortFlag = &abort;
    local.abortReason = &reason;
    TMemoryStream m;
    WriteJpegStream(m, params.ExifThumbnail.get(), jp, local);
    // A thumbnail that cannot be encoded is left out without failing the call: thumbDir stays 0
    // and the first directory ends the chain.
    if (!abort && !m.Data().empty()) {
      TTiffDirWriter t(stream, base);
      const uint32_t at = t.WriteBlock(m.Data().data(), m.Data().size(), true);
      t.AddShort(kTagCompression, 6);
      t.AddRational(kTagXResolution, 72);
      t.AddRational(kTagYResolution, 72);
      t.AddShort(kTagResolutionUnit, 2);
      t.AddLong(kTagJPEGInterchangeFormat, at);
      t.AddLong(kTagJPEGInterchangeFormatLength, uint32_t(m.Data().size()));
      thumbDir = t.WriteDirectory(0);
      if (t.Failed()) {
        progress.Abort("TIFF: write error", TIEResult::IOError);
        return false;
      }
    }
  }
  TTiffDirWriter w(stream, base);
  WriteExifDirectories(w, params, makerNoteAt);
  const uint32_t first = w.WriteDirectory(thumbDir);
  const int64_t end = stream.Position();
  if (w.Failed() || !WriteU32At(stream, base + 4, first) || !stream.SetPosition(end)) {
    progress.Abort("TIFF: write error", TIEResult::IOError);
    return false;
  }
  return true;
}

// Writes a new file or links a page into an existing one, and returns the resulting number of
// pages, or 0 on failure. In both cases the page is written completely before the header or link
// points to it.
int WriteTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TProgressRec& progress, TIOParamsVals& params) {
  const int64_t base = std::max<int64_t>(0, stream.Position());
  if (!bitmap) return WriteExifOnlyStream(stream, params, true, progress) ? 1 : 0;

  int64_t link = base + 4;
  uint32_t oldLink = 0;
  int pages = 1;
  if (insert) {
    // Both the chain walk and the directory writer work in little-endian order, so a big-endian
    // file cannot be extended.
    uint8_t h[2] = {0, 0};
    if (!stream.SetPosition(base) || !stream.ReadBuffer(h, 2) || h[0] != 'I' || h[1] != 'I') {
      progress.Abort("TIFF: pages can be inserted only into little-endian (\"II\") files");
      return 0;
    }
    std::vector<int64_t> links;
    if (!WalkForInsert(stream, base, links)) {
      progress.Abort("TIFF: the file to insert into is damaged");
      return 0;
    }
    const int dirs = int(links.size()) - 1;
    // The index is limited to the existing pages. With three directories, index 1 patches the
    // first directory's link and the new page points to the old second one; index 3 or more
    // appends.
    const int at = std::clamp(params.TiffPageIndex, 0, dirs);
    link = links[size_t(at)];
    // A chain cut short (or looping) ends at the last directory read.
    uint8_t b[4];
    if (!stream.SetPosition(link) || !stream.ReadBuffer(b, 4)) {
      progress.Abort("TIFF: the file to insert into is damaged");
      return 0;
    }
    oldLink = at < dirs ? (uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24))
                        : 0;
    pages = dirs + 1;
    // The new page goes after all existing data, so nothing already in the file is overwritten
    // except the one link field.
    if (stream.Seek(0, TSeekOrigin::End) < 0) {
      progress.Abort("TIFF: seek error");
      return 0;
    }
  } else {
    // Reserves the header with zeros. The signature and the directory offset are filled in only
    // after the page has succeeded.
    const uint8_t placeholder[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (!stream.WriteBuffer(placeholder, 8)) {
      progress.Abort("TIFF: write error", TIEResult::IOError);
      return 0;
    }
  }
  PageWriter page(stream, base, bitmap, progress, params);
  const uint32_t dir = page.Write(oldLink);
  if (dir == 0 || progress.Aborted()) return 0;
  const int64_t end = stream.Position();
  bool ok;
  if (insert) {
    ok = WriteU32At(stream, link, dir);
  } else {
    const uint8_t h[4] = {'I', 'I', 42, 0};
    ok = stream.SetPosition(base) && stream.WriteBuffer(h, 4) && WriteU32At(stream, base + 4, dir);
  }
  if (!ok || !stream.SetPosition(end)) {
    progress.Abort("TIFF: write error", TIEResult::IOError);
    return 0;
  }
  return pages;
}

// Copies the file into a TIESafeFileWriter, inserts the page into that copy and commits only when
// everything has succeeded. A failed or aborted insertion discards the copy.
int InsertTiffPageIntoFile(const std::string& fileName, TIEBitmap* bitmap, TProgressRec& progress,
                           TIOParamsVals& params) {
  TFileStream in;
  if (!in.Open(fileName, TFileMode::Read)) {
    progress.Abort("TIFF: cannot open " + fileName);
    return 0;
  }
  TIESafeFileWriter out;
  if (!out.Begin(fileName)) {
    progress.Abort("TIFF: " + out.Error());
    return 0;
  }
  const int64_t size = in.Size();
  if (out.Stream().CopyFrom(in, 0) != size) {
    progress.Abort("TIFF: cannot copy " + fileName);
    return 0;
  }
  in.Close();
  // WriteTiffStream takes the current position as the start of the TIFF, so the copy must be
  // rewound first.
  out.Stream().SetPosition(0);
  const int pages = WriteTiffStream(out.Stream(), true, bitmap, progress, params);
  if (pages == 0 || progress.Aborted()) {
    out.Discard();
    return 0;
  }
  if (!out.Commit()) {
    progress.Abort("TIFF: " + out.Error());
    return 0;
  }
  return pages;
}

}  // namespace lumora
