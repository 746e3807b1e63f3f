// PNG reader: libpng with input from a TStream, the transformations that
// decide the buffer format, and the chunks the parameters carry (PLTE, tRNS,
// bKGD, pHYs, tEXt/zTXt/iTXt).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/png/png_lib.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

namespace {

using pngdetail::PngErrorText;
using pngdetail::PngTry;

// Shared by ReadFn, ErrorFn and the reader: one instance is both libpng's io pointer and its error
// pointer, so it has to outlive the libpng objects.
struct ReadState {
  TStream* stream = nullptr;
  // Set only by ReadFn; it lets the reader report a partial image instead of a decoding error.
  bool shortRead = false;
  PngErrorText error;
};

// libpng's input callback. It has no way to return a short count, so too few bytes must end in
// png_error, which does not return. The flag is set first because nothing after that call runs.
void ReadFn(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  const int64_t n = st->stream->Read(data, int64_t(length));
  if (n != int64_t(length)) {
    st->shortRead = true;
    png_error(png, "truncated PNG data");
  }
}

// Keeps the message, then jumps to the setjmp of the PngTry in progress, which returns false. The
// message must be stored before the jump, since the reader reads it afterwards.
void ErrorFn(png_structp png, png_const_charp message) {
  auto* st = static_cast<ReadState*>(png_get_error_ptr(png));
  if (st) st->error.Set(message);
  png_longjmp(png, 1);
}

// Warnings are dropped; with no handler given, libpng would print them to stderr.
void WarningFn(png_structp, png_const_charp) {}

// Destroys the libpng objects whatever way the reader leaves.
struct ReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // info is passed only when it was created, so leaving between the two create calls still frees
  // png.
  ~ReadStructs() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// Resolution in DPI from pixels per metre (0 = none stored).
int DpiOfPpm(png_uint_32 ppm) {
  if (ppm == 0) return 0;
  // For example 2835 pixels per metre is 28.35 per cm, times 2.54 is 72.009, which rounds to 72
  // DPI.
  return int(std::nearbyint(double(ppm) / 100.0 * 2.54));
}

// A bKGD sample scaled to 8 bits for the file's bit depth.
uint8_t Sample8(png_uint_16 v, int bitDepth) {
  // 16-bit samples keep their high byte: 0xABCD becomes 0xAB.
  if (bitDepth == 16) return uint8_t(v >> 8);
  if (bitDepth >= 8) return uint8_t(std::min<int>(v, 255));
  const int max = (1 << bitDepth) - 1;
  // Scales the full range of the depth to 0..255: at 4 bits max is 15, so 7 gives 7 * 255 / 15 =
  // 119. Values above max are clamped to 255.
  return uint8_t(std::min(255, int(v) * 255 / max));
}

}  // namespace

// Probes the signature and puts the position back, so a read that follows still starts at the
// signature. All 8 bytes must be available, though only the first four are compared.
bool IsPngStream(TStream& stream) {
  const int64_t start = stream.Position();
  uint8_t sig[8] = {0};
  const int64_t n = stream.Read(sig, 8);
  stream.SetPosition(start);
  return n == 8 && sig[0] == 0x89 && sig[1] == 'P' && sig[2] == 'N' && sig[3] == 'G';
}

// Works in stages: header chunks, libpng transformations, parameters, size checks, buffer
// allocation, then rows. Failures are reported through progress, not by a return value. params is
// already filled when a later stage fails, and with parametersOnly or no bitmap the work ends
// before the size checks.
void ReadPngStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress) {
  ReadState st;
  st.stream = &stream;
  // Declared after st, so it is destroyed first and the callbacks' state is still alive while
  // libpng cleans up.
  ReadStructs s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, ErrorFn, WarningFn);
  if (!s.png) {
    progress.Abort("PNG: cannot create the decoder");
    return;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    progress.Abort("PNG: cannot create the decoder");
    return;
  }
  png_structp png = s.png;
  png_infop info = s.info;
  png_set_read_fn(png, &st, ReadFn);
  // No ancillary chunk (text, profile, unknown) may make the library
  // allocate more than a real one needs, whatever its length field says;
  // the image size is bounded by the engine's limits.
  png_set_chunk_malloc_max(png, png_alloc_size_t(std::min<int64_t>(kPngMaxChunkBytes, IELimits().Allocation)));
  // Limits how many ancillary chunks libpng will store, in addition to the size limit for each
  // one.
  png_set_chunk_cache_max(png, 1000);
  // A header beyond these limits makes png_read_info raise an error. The clamp to 0x7FFFFFFF, the
  // largest dimension PNG permits, also keeps the 64-bit limits from being cut by the cast.
  png_set_user_limits(png, png_uint_32(std::min<int64_t>(IELimits().Width, 0x7FFFFFFF)),
                      png_uint_32(std::min<int64_t>(IELimits().Height, 0x7FFFFFFF)));

  // A short read takes priority over libpng's text; what is used only when the handler recorded no
  // message.
  auto fail = [&](const char* what) {
    if (st.shortRead)
      progress.Abort("truncated PNG data", TIEResult::PartialImage);
    else
      progress.Abort(std::string("PNG: ") + (st.error.text[0] ? st.error.text : what));
  };

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  if (!PngTry(png, [&] {
        // Reads the chunks up to the first IDAT, so the getters below see only what stands before
        // the image data.
        png_read_info(png, info);
        png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
      })) {
    fail("bad header");
    return;
  }

  // Texts.
  params.PngTextKeys.clear();
  // Keys and values are parallel lists matched by index; both are cleared so that reused
  // parameters do not keep an earlier file's texts.
  params.PngTextValues.clear();
  {
    png_textp text = nullptr;
    int count = 0;
    if (png_get_text(png, info, &text, &count) > 0 && text) {
      for (int i = 0; i < count; ++i) {
        params.PngTextKeys.emplace_back(text[i].key ? text[i].key : "");
        params.PngTextValues.emplace_back(text[i].text ? text[i].text : "");  // iTXt has no text_length
      }
    }
  }

  // Colour profile (libpng has inflated it and checked its length).
  {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0)
      params.EmbeddedIccProfile().LoadFromBuffer(profile, length);
  }

  // Palette (needed for the background and the 1-bit palette rows).
  png_colorp plte = nullptr;
  // plte points into memory owned by info: it must not be freed here and may be used as long as s
  // exists.
  int plteCount = 0;
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(png, info, &plte, &plteCount);
  // A zero count means no palette, so the later loops and index checks need no test for null.
  if (!plte) plteCount = 0;

  // Background.
  png_color_16p bkgd = nullptr;
  if (png_get_bKGD(png, info, &bkgd) && bkgd) {
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
      // An index outside the palette leaves PngBackground as it was, as does a file without bKGD.
      if (bkgd->index < plteCount)
        params.PngBackground = MakeRGB(plte[bkgd->index].red, plte[bkgd->index].green, plte[bkgd->index].blue);
    } else if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      const uint8_t g = Sample8(bkgd->gray, bitDepth);
      params.PngBackground = MakeRGB(g, g, g);
    } else {
      params.PngBackground =
          MakeRGB(Sample8(bkgd->red, bitDepth), Sample8(bkgd->green, bitDepth), Sample8(bkgd->blue, bitDepth));
    }
  }

  // Transformations.
  // 16-bit colour (and 16-bit gray with alpha) keeps its 16 bits natively:
  // ieRGB48 or ie16g, the alpha samples rounded into the 8-bit channel.
  const bool wide = params.NativePixelFormat && bitDepth == 16 &&
                    (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA ||
                     colorType == PNG_COLOR_TYPE_GRAY_ALPHA);
  // Native rows keep the file's samples: 8-bit gray, 16-bit gray and 8-bit palette indices, plus
  // the wide cases. Everything else except 1-bit images is converted to 8-bit colour, so 8-bit
  // gray with alpha becomes colour plus alpha.
  const bool native = (params.NativePixelFormat && (bitDepth == 8 || bitDepth == 16) &&
                       (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_PALETTE)) ||
                      wide;
  int passes = 1;
  if (!PngTry(png, [&] {
        if (native) {
          // PNG stores 16-bit words high byte first; the swap gives the little-endian words that
          // the row loops read as uint16_t.
          if (bitDepth == 16) png_set_swap(png);
          // Adds a fourth channel only if the file has a tRNS chunk, so the channel count must be
          // asked for after the update below.
          if (wide && colorType == PNG_COLOR_TYPE_RGB) png_set_tRNS_to_alpha(png);
        } else {
          // 1-bit images are left out on purpose: gray goes unchanged into an ie1g buffer, and
          // palette rows stay packed until the row loop looks up their two colours.
          if ((colorType == PNG_COLOR_TYPE_PALETTE && bitDepth >= 2) ||
              (colorType == PNG_COLOR_TYPE_GRAY && bitDepth >= 2 && bitDepth <= 7))
            png_set_expand(png);
          if (bitDepth == 16) png_set_strip_16(png);
          if (bitDepth >= 2 && bitDepth <= 7) png_set_packing(png);
          if ((colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) && bitDepth > 1)
            png_set_gray_to_rgb(png);
          // ie24RGB rows hold blue first, while the file stores red first.
          if (bitDepth > 1) png_set_bgr(png);
          if (bitDepth > 1) png_set_tRNS_to_alpha(png);
        }
        // Returns 7 for an Adam7 file and 1 otherwise. It has to come before png_read_update_info,
        // which fixes the transformations and recomputes the channels and row size used below.
        passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
      })) {
    fail("bad header");
    return;
  }

  // Parameters.
  params.SetImageCount(1);
  params.Width = params.StoredWidth = int(width);
  params.Height = params.StoredHeight = int(height);
  params.BitsPerSample = bitDepth;
  // Counts the samples stored in the file, not those delivered after the transformations; the size
  // check below depends on that.
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: params.SamplesPerPixel = 1; break;
  }
  {
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (!png_get_pHYs(png, info, &ppmX, &ppmY, &unit) || unit != PNG_RESOLUTION_METER) ppmX = ppmY = 0;
    const int dx = DpiOfPpm(ppmX), dy = DpiOfPpm(ppmY);
    // The default also applies when a tiny stored value rounds to 0: 10 pixels per metre is 0.254
    // DPI.
    params.SetDpiX(dx > 0 ? dx : IEDefaultDpiX);
    params.SetDpiY(dy > 0 ? dy : IEDefaultDpiY);
  }
  params.FreeColorMap();
  for (int i = 0; i < plteCount; ++i) params.ColorMap.push_back(MakeRGB(plte[i].red, plte[i].green, plte[i].blue));
  params.PngInterlaced = interlace != PNG_INTERLACE_NONE;

  if (parametersOnly || !bitmap) return;

  // Refuse images far larger than the compressed data could hold.
  {
    const int64_t size = stream.Size(), pos = stream.Position();
    // The bytes the file stores per row (before gray or palette data are
    // expanded to RGB): what deflate's ratio bounds.
    const int64_t rowBytes = (int64_t(width) * params.SamplesPerPixel * bitDepth + 7) / 8 + 1;
    // Skipped when the stream cannot give a usable size. A 1000 pixel wide 8-bit RGB image counts
    // 3001 bytes per row, including the filter byte. The products are doubles so that huge
    // dimensions cannot overflow, and the extra 1 MiB lets small images through.
    if (size >= 0 && pos >= 0 && size >= pos &&
        double(rowBytes) * double(height) > double(size - pos) * double(kPngMaxInflateRatio) + double(1 << 20)) {
      progress.Abort("PNG: the declared image size (" + std::to_string(width) + " x " + std::to_string(height) +
                     ") does not fit the file size");
      return;
    }
  }
  if (std::string why = IECheckImageSize(width, height); !why.empty()) {
    progress.Abort("PNG: " + why);
    return;
  }

  // Buffer format.
  const int channels = png_get_channels(png, info);
  // The row size after the transformations, which is what png_read_row will write.
  const size_t rowBytes = png_get_rowbytes(png, info);
  TIEPixelFormat format = ie24RGB;
  bool palette1 = false;
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth == 1) {
    format = ie1g;
  } else if (native && colorType == PNG_COLOR_TYPE_PALETTE) {
    format = ie8p;
  } else if (native && bitDepth == 8) {
    // Palette images were taken by the branch above, so only gray is left here.
    format = ie8g;
  } else if (wide && colorType != PNG_COLOR_TYPE_GRAY_ALPHA) {
    // Must be tested before the next branch, because wide images are native too.
    format = ieRGB48;
  } else if (native && bitDepth == 16) {
    format = ie16g;
  } else if (colorType == PNG_COLOR_TYPE_PALETTE && bitDepth == 1) {
    palette1 = true;
  }
  // What libpng delivers per row must be what the buffer row holds.
  size_t expected = 0;
  // A 10 pixel row needs 2 bytes as ie1g, 20 as plain ie16g, 40 with the alpha word, and 60 or 80
  // as ieRGB48 without or with alpha.
  switch (format) {
    case ie1g: expected = (size_t(width) + 7) / 8; break;
    case ie8p:
    case ie8g: expected = width; break;
    case ie16g: expected = size_t(width) * (wide ? 4 : 2); break;
    case ieRGB48: expected = size_t(width) * size_t(channels) * 2; break;
    default: expected = palette1 ? (size_t(width) + 7) / 8 : size_t(width) * size_t(channels); break;
  }
  // png_read_row is given no buffer length, so a mismatch here would let it write past the end of
  // a row.
  if (rowBytes != expected || (format == ie24RGB && !palette1 && channels != 3 && channels != 4)) {
    progress.Abort("PNG: unsupported pixel layout", TIEResult::Unsupported);
    return;
  }

  if (!bitmap->Allocate(int(width), int(height), format)) {
    progress.Abort("PNG: not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) +
                   " image");
    return;
  }
  if (format == ie8p) {
    // All 256 entries are set, so an index beyond the file's palette shows black.
    for (int i = 0; i < 256; ++i) {
      const TRGB c = i < plteCount ? MakeRGB(plte[i].red, plte[i].green, plte[i].blue) : TRGB{0, 0, 0};
      bitmap->SetPaletteEntry(i, c);
    }
  }

  const bool withAlpha = format == ie24RGB && !palette1 && channels == 4;
  const bool wideAlpha = wide && (channels == 4 || channels == 2);
  const bool interlaced = passes > 1;
  TIEBitmap* alpha = nullptr;
  if (withAlpha || wideAlpha) {
    alpha = bitmap->AlphaChannel();
    // The row loops write width samples into each alpha row, so a channel of another size cannot
    // be used.
    if (!alpha || alpha->Width() != int(width) || alpha->Height() != int(height)) {
      progress.Abort("PNG: not enough memory for the alpha channel");
      return;
    }
    alpha->SetFull(false);
  }
  // Work rows: one 4-channel row (rebuilt from the bitmap and alpha rows
  // before each interlaced pass adds its pixels), or the packed 1-bit palette
  // rows (the whole image when interlaced, so later passes complete it).
  std::vector<uint8_t> work;
  const size_t packed = (size_t(width) + 7) / 8 + 1;
  if (withAlpha) work.resize(size_t(width) * 4);
  if (wideAlpha) work.resize(size_t(width) * size_t(channels) * 2);
  if (palette1) work.assign(interlaced ? packed * height : packed, 0);
  // Entries the palette lacks stay black.
  TRGB entry0{0, 0, 0}, entry1{0, 0, 0};
  if (plteCount > 0) entry0 = MakeRGB(plte[0].red, plte[0].green, plte[0].blue);
  if (plteCount > 1) entry1 = MakeRGB(plte[1].red, plte[1].green, plte[1].blue);

  const int64_t totalRows = int64_t(height) * passes;
  int64_t done = 0;
  volatile bool stopped = false;
  // Runs inside PngTry, so it keeps only plain pointers and numbers; work and the bitmaps live
  // outside it. An abort returns normally and PngTry reports success, which is why stopped is
  // checked afterwards.
  auto readRows = [&] {
    for (int pass = 0; pass < passes && !stopped; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        if (progress.Aborted()) {
          stopped = true;
          return;
        }
        if (wideAlpha) {
          // Colour words, then the alpha word, per pixel.
          uint16_t* w = reinterpret_cast<uint16_t*>(work.data());
          const int colours = channels - 1;
          // With a row pointer and no display row, libpng writes only the pixels of the current
          // pass. The shared work row therefore has to hold this row's earlier pixels first, or
          // the copy back would overwrite them with another row's.
          if (interlaced && pass > 0) {
            const uint16_t* c = reinterpret_cast<const uint16_t*>(bitmap->Row(int(y)));
            const uint8_t* a = alpha->Row(int(y));
            for (png_uint_32 x = 0; x < width; ++x) {
              for (int k = 0; k < colours; ++k) w[channels * x + k] = c[colours * x + k];
              // Widening by 257 is undone exactly by the rounding below: 128 becomes 32896, and
              // (32896 * 255 + 32767) / 65535 is 128 again, so repeated passes do not change
              // alpha.
              w[channels * x + colours] = uint16_t(a[x] * 257);
            }
          }
          png_read_row(png, work.data(), nullptr);
          uint16_t* c = reinterpret_cast<uint16_t*>(bitmap->Row(int(y)));
          uint8_t* a = alpha->Row(int(y));
          for (png_uint_32 x = 0; x < width; ++x) {
            for (int k = 0; k < colours; ++k) c[colours * x + k] = w[channels * x + k];
            // Rounds to the nearest 8-bit value; the 32-bit product cannot overflow, as 65535 *
            // 255 fits easily.
            a[x] = uint8_t((uint32_t(w[channels * x + colours]) * 255 + 32767) / 65535);
          }
        } else if (withAlpha) {
          uint8_t* w = work.data();
          if (interlaced && pass > 0) {
            const uint8_t* c = bitmap->Row(int(y));
            const uint8_t* a = alpha->Row(int(y));
            for (png_uint_32 x = 0; x < width; ++x) {
              w[4 * x] = c[3 * x];
              w[4 * x + 1] = c[3 * x + 1];
              w[4 * x + 2] = c[3 * x + 2];
              w[4 * x + 3] = a[x];
            }
          }
          png_read_row(png, w, nullptr);
          uint8_t* c = bitmap->Row(int(y));
          for (png_uint_32 x = 0; x < width; ++x) {
            c[3 * x] = w[4 * x];
            c[3 * x + 1] = w[4 * x + 1];
            c[3 * x + 2] = w[4 * x + 2];
          }
          uint8_t* a = alpha->Row(int(y));
          for (png_uint_32 x = 0; x < width; ++x) a[x] = w[4 * x + 3];
        } else if (palette1) {
          uint8_t* p = work.data() + (interlaced ? packed * y : 0);
          png_read_row(png, p, nullptr);
          TRGB* c = reinterpret_cast<TRGB*>(bitmap->Row(int(y)));
          // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x80 >> 2 = 0x20.
          for (png_uint_32 x = 0; x < width; ++x) c[x] = (p[x >> 3] & (0x80 >> (x & 7))) ? entry1 : entry0;
        } else {
          // The formats left here match the buffer row byte for byte, so libpng writes straight
          // into it and the bitmap itself keeps the pixels of earlier passes.
          png_read_row(png, static_cast<png_bytep>(bitmap->ScanLine(int(y))), nullptr);
        }
        ++done;
        progress.Report(done, totalRows);
      }
    }
  };
  // Rows decoded before the error remain in the bitmap.
  if (!PngTry(png, readRows)) {
    fail("bad image data");
    return;
  }
  if (stopped || progress.Aborted()) return;
  // Reads the remaining chunks up to IEND. With no info structure their contents are not kept, but
  // damage there is still reported, after the pixels are complete.
  if (!PngTry(png, [&] { png_read_end(png, nullptr); })) fail("bad data after the image");
}

}  // namespace lumora
