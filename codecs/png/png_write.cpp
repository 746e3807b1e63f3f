// PNG writer: chooses colour type and depth from the parameters, builds the
// palette with the colour quantizer, turns the alpha channel into an alpha
// channel or a transparent palette entry, and writes pHYs, bKGD and text
// chunks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/png/png.h"
#include "codecs/png/png_lib.h"
#include "image/ioparams.h"
#include "image/quantizer.h"

#include <zlib.h>

namespace lumora {

namespace {

using pngdetail::PngErrorText;
using pngdetail::PngTry;

struct WriteState {
  TStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  bool shortWrite = false;
  PngErrorText error;
};

void WriteFn(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<WriteState*>(png_get_io_ptr(png));
  if (st->stream->Write(data, int64_t(length)) != int64_t(length)) {
    st->shortWrite = true;
    st->progress->Abort("PNG: write failed", TIEResult::IOError);
    png_error(png, "write failed");
  }
}

void FlushFn(png_structp) {}

void ErrorFn(png_structp png, png_const_charp message) {
  auto* st = static_cast<WriteState*>(png_get_error_ptr(png));
  if (st) st->error.Set(message);
  png_longjmp(png, 1);
}

void WarningFn(png_structp, png_const_charp) {}

struct WriteStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteStructs() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

uint32_t PpmOfDpi(int dpi) {
  if (dpi <= 0) dpi = IEDefaultDpiX;
  return uint32_t(std::nearbyint(double(dpi) * 100.0 / 2.54));
}

bool AllOpaque(TIEBitmap* alpha) {
  const int w = alpha->Width(), h = alpha->Height();
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = alpha->Row(y);
    for (int x = 0; x < w; ++x)
      if (a[x] != 255) return false;
  }
  return true;
}

// Luminance with the process-wide weights.
int Luminance(TRGB c) { return (c.r * 21 + c.g * 71 + c.b * 8) / 100; }

enum class Kind { Gray1, Palette, PaletteAlpha, Gray, RGB, RGBA, RGB16, RGBA16 };

// The data colour space an ICC profile names in its header ('RGB ', 'GRAY').
bool ProfileIs(const std::vector<uint8_t>& icc, const char* space) {
  return icc.size() >= 132 && std::memcmp(icc.data() + 16, space, 4) == 0;
}

// Keywords of text chunks are 1..79 characters with at least one printable
// one (libpng refuses the rest and would fail the whole file).
bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > 79) return false;
  for (unsigned char c : key)
    if ((c > 32 && c < 127) || c >= 161) return true;
  return false;
}

// The row filters the encoder may choose from. With more than one libpng
// picks, row by row, the filter whose output has the smallest sum of
// absolute values.
int RowFilters(uint8_t code) {
  switch (code) {
    case 1: return PNG_FILTER_SUB;
    case 2: return PNG_FILTER_PAETH;
    case 3: return PNG_FILTER_UP;
    case 4: return PNG_FILTER_AVG;
    case 5: return PNG_ALL_FILTERS;
    default: return PNG_FILTER_NONE;
  }
}

// The zlib strategy, or -1 for libpng's own choice (filtered data for
// filtered rows, the default strategy otherwise).
int ZlibStrategy(uint8_t code) {
  switch (code) {
    case 1: return Z_DEFAULT_STRATEGY;
    case 2: return Z_FILTERED;
    case 3: return Z_HUFFMAN_ONLY;
    case 4: return Z_RLE;
    case 5: return Z_FIXED;
    default: return -1;
  }
}

}  // namespace

void WritePngStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, TIEBitmap* alpha,
                    TProgressRec& progress) {
  if (!bitmap || bitmap->IsEmpty()) {
    progress.Abort("PNG: the image is empty");
    return;
  }
  const int width = bitmap->Width(), height = bitmap->Height();

  // Depth: one-sample PNGs may be 1, 2, 4, 8 or 16 bits; anything else is 8.
  int bits = params.BitsPerSample;
  const bool oneSample = params.SamplesPerPixel == 1;
  if (oneSample && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) bits = 8;

  const bool partialAlpha = alpha && alpha->PixelFormat() == ie8g && alpha->Width() == width &&
                            alpha->Height() == height && !AllOpaque(alpha);

  // Source.
  TIEBitmap* src = bitmap;
  std::unique_ptr<TIEBitmap> temp;
  auto copyAs = [&](TIEPixelFormat f) {
    temp = std::make_unique<TIEBitmap>();
    temp->Assign(bitmap);
    temp->RemoveAlphaChannel(false);
    temp->ConvertTo(f);
    src = temp.get();
  };
  Kind kind = Kind::RGB;
  int depth = 8;
  std::unique_ptr<TIEQuantizer> quantizer;
  std::vector<TRGB> qpal(256, TRGB{0, 0, 0});
  int used = 0;
  if (oneSample && bits == 1) {
    if (bitmap->PixelFormat() != ie1g) {
      TRGB c1{0, 0, 0}, c2{0, 0, 0};
      temp = ExtractTwoColors(bitmap, c1, c2);
      if (temp)
        src = temp.get();
      else
        copyAs(ie1g);
    }
    kind = Kind::Gray1;
    depth = 1;
  } else if (oneSample) {
    // An ie8p image keeps its indices only when its whole palette fits;
    // otherwise the quantizer gets the colours.
    const TIEPixelFormat f = bitmap->PixelFormat();
    const bool wholePalette = f == ie8p && !partialAlpha && bits >= 8;
    if (f != ie24RGB && f != ie8g && f != ie16g && !wholePalette) copyAs(ie24RGB);
    if (partialAlpha) {
      const int n = std::min(1 << std::min(bits, 8), 255);
      quantizer = std::make_unique<TIEQuantizer>(src, n, qpal.data());
      kind = Kind::PaletteAlpha;
      depth = 8;
    } else {
      const int n = std::min(1 << std::min(bits, 8), 256);
      quantizer = std::make_unique<TIEQuantizer>(src, n, qpal.data());
      if (quantizer->GrayScale()) {
        kind = Kind::Gray;
        depth = bits;
      } else {
        kind = Kind::Palette;
        depth = std::min(bits, 8);
      }
    }
    used = std::clamp(quantizer->UsedColors(), 1, 256);
  } else if (bits == 16 && bitmap->PixelFormat() == ieRGB48) {
    // 16 bits per sample from 48-bit pixels; the 8-bit alpha channel is
    // widened.
    kind = partialAlpha ? Kind::RGBA16 : Kind::RGB16;
    depth = 16;
  } else {
    if (bitmap->PixelFormat() != ie24RGB) copyAs(ie24RGB);
    kind = partialAlpha ? Kind::RGBA : Kind::RGB;
  }
  if (!src || src->IsEmpty() || src->Width() != width || src->Height() != height) {
    progress.Abort("PNG: not enough memory for the image conversion");
    return;
  }
  const TIEPixelFormat sf = src->PixelFormat();

  // The palette written.
  std::vector<png_color> plte;
  if (kind == Kind::Palette) {
    for (int i = 0; i < used; ++i) plte.push_back(png_color{qpal[size_t(i)].r, qpal[size_t(i)].g, qpal[size_t(i)].b});
  } else if (kind == Kind::PaletteAlpha) {
    used = std::min(used, 255);
    const TRGB bg = params.PngBackground;
    plte.push_back(png_color{bg.r, bg.g, bg.b});
    for (int i = 0; i < used; ++i) plte.push_back(png_color{qpal[size_t(i)].r, qpal[size_t(i)].g, qpal[size_t(i)].b});
  }

  // Background colour.
  png_color_16 background{};
  {
    const TRGB bg = params.PngBackground;
    switch (kind) {
      case Kind::Gray1: background.gray = Luminance(bg) >= 128 ? 1 : 0; break;
      case Kind::Palette: background.index = png_byte(std::clamp(quantizer->ColorIndex(bg), 0, used - 1)); break;
      case Kind::PaletteAlpha: background.index = 0; break;
      case Kind::Gray: {
        const int level = std::clamp(quantizer->ColorIndex(bg), 0, (1 << std::min(depth, 8)) - 1);
        background.gray = png_uint_16(depth == 16 ? level * 257 : level);
        break;
      }
      default:
        background.red = bg.r;
        background.green = bg.g;
        background.blue = bg.b;
        break;
    }
  }

  // Row builders. Sources: ie1g (Gray1), ie24RGB, ie8p, ie8g, ie16g,
  // ieRGB48 (RGB16, RGBA16).
  std::vector<uint8_t> row(size_t(width) * 8 + 16, 0);
  std::vector<uint8_t> idx(size_t(width), 0);
  auto colourAt = [&](const uint8_t* s, int x) -> TRGB {
    switch (sf) {
      case ie8p: return src->PaletteEntry(s[x]);
      case ie8g: return TRGB{s[x], s[x], s[x]};
      case ie16g: {
        const uint8_t v = s[2 * x + 1];
        return TRGB{v, v, v};
      }
      default: return reinterpret_cast<const TRGB*>(s)[x];
    }
  };
  // Quantizer indexes of one source row (palette and gray kinds); a run of
  // equal colours is looked up once.
  auto indexRow = [&](const uint8_t* s) {
    uint32_t last = 0xFFFFFFFF;
    int lastIndex = 0;
    for (int x = 0; x < width; ++x) {
      if (sf == ie8p && kind == Kind::Palette && s[x] < used) {
        idx[size_t(x)] = s[x];
        continue;
      }
      const uint32_t c = PackRGB(colourAt(s, x));
      if (c != last) {
        last = c;
        lastIndex = std::clamp(quantizer->ColorIndex(c), 0, 255);
      }
      idx[size_t(x)] = uint8_t(lastIndex);
    }
  };
  auto packRow = [&](int bitsPer) {
    const int perByte = 8 / bitsPer;
    std::fill(row.begin(), row.begin() + (width * bitsPer + 7) / 8, 0);
    const int mask = (1 << bitsPer) - 1;
    for (int x = 0; x < width; ++x)
      row[size_t(x / perByte)] |= uint8_t((idx[size_t(x)] & mask) << ((perByte - 1 - x % perByte) * bitsPer));
  };
  // Fills row with the bytes of image row y; returns the pointer to hand to
  // libpng (the source row itself where no conversion is needed).
  auto buildRow = [&](int y) -> uint8_t* {
    uint8_t* s = src->Row(y);
    switch (kind) {
      case Kind::Gray1: return s;
      case Kind::RGB: return s;
      case Kind::RGB16:
      case Kind::RGBA16: {
        // Big-endian words, as the file stores them.
        const uint16_t* w = reinterpret_cast<const uint16_t*>(s);
        const uint8_t* a = kind == Kind::RGBA16 ? alpha->Row(y) : nullptr;
        uint8_t* o = row.data();
        for (int x = 0; x < width; ++x) {
          for (int c = 0; c < 3; ++c) {
            *o++ = uint8_t(w[3 * x + c] >> 8);
            *o++ = uint8_t(w[3 * x + c]);
          }
          if (a) {
            *o++ = a[x];
            *o++ = a[x];
          }
        }
        return row.data();
      }
      case Kind::RGBA: {
        const uint8_t* a = alpha->Row(y);
        for (int x = 0; x < width; ++x) {
          row[size_t(4 * x)] = s[3 * x];
          row[size_t(4 * x + 1)] = s[3 * x + 1];
          row[size_t(4 * x + 2)] = s[3 * x + 2];
          row[size_t(4 * x + 3)] = a[x];
        }
        return row.data();
      }
      case Kind::Palette:
        indexRow(s);
        if (depth == 8) return idx.data();
        packRow(depth);
        return row.data();
      case Kind::PaletteAlpha: {
        indexRow(s);
        const uint8_t* a = alpha->Row(y);
        for (int x = 0; x < width; ++x) row[size_t(x)] = a[x] == 255 ? uint8_t(idx[size_t(x)] + 1) : 0;
        return row.data();
      }
      case Kind::Gray:
        if (depth == 16) {
          if (sf == ie16g) {
            const uint16_t* g = reinterpret_cast<const uint16_t*>(s);
            for (int x = 0; x < width; ++x) {
              row[size_t(2 * x)] = uint8_t(g[x] >> 8);
              row[size_t(2 * x + 1)] = uint8_t(g[x]);
            }
          } else {
            indexRow(s);
            for (int x = 0; x < width; ++x) {
              const int v = idx[size_t(x)] * 257;
              row[size_t(2 * x)] = uint8_t(v >> 8);
              row[size_t(2 * x + 1)] = uint8_t(v);
            }
          }
          return row.data();
        }
        if (depth == 8 && sf == ie8g) return s;
        indexRow(s);
        if (depth == 8) return idx.data();
        packRow(depth);
        return row.data();
    }
    return s;
  };

  // Keys and texts, pair by pair.
  std::vector<std::string> keys, values;
  const size_t pairs = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  for (size_t i = 0; i < pairs; ++i) {
    if (!ValidKey(params.PngTextKeys[i])) continue;
    keys.push_back(params.PngTextKeys[i]);
    values.push_back(params.PngTextValues[i]);
  }
  std::vector<png_text> texts(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    texts[i] = png_text{};
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }

  WriteState st;
  st.stream = &stream;
  st.progress = &progress;
  WriteStructs ws;
  ws.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, ErrorFn, WarningFn);
  if (ws.png) ws.info = png_create_info_struct(ws.png);
  if (!ws.png || !ws.info) {
    progress.Abort("Error on creating PNG");
    return;
  }
  png_structp png = ws.png;
  png_infop info = ws.info;
  png_set_write_fn(png, &st, WriteFn, FlushFn);

  int colorType = PNG_COLOR_TYPE_RGB;
  switch (kind) {
    case Kind::Gray1:
    case Kind::Gray: colorType = PNG_COLOR_TYPE_GRAY; break;
    case Kind::Palette:
    case Kind::PaletteAlpha: colorType = PNG_COLOR_TYPE_PALETTE; break;
    case Kind::RGB:
    case Kind::RGB16: colorType = PNG_COLOR_TYPE_RGB; break;
    case Kind::RGBA:
    case Kind::RGBA16: colorType = PNG_COLOR_TYPE_RGB_ALPHA; break;
  }
  // The colour profile goes with the pixels it describes: an RGB profile
  // with colour and paletted PNGs, a gray one with gray PNGs.
  const std::vector<uint8_t>* icc = nullptr;
  if (params.HasEmbeddedIccProfile() && params.EmbeddedIccProfile().IsValid()) {
    const std::vector<uint8_t>& raw = params.EmbeddedIccProfile().Raw;
    const bool gray = colorType == PNG_COLOR_TYPE_GRAY;
    if (ProfileIs(raw, gray ? "GRAY" : "RGB ")) icc = &raw;
  }
  const png_byte transparent = 0;
  const int filter = RowFilters(params.PngFilter);

  int passes = 1;
  const bool header = PngTry(png, [&] {
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), depth, colorType,
                 params.PngInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (kind == Kind::PaletteAlpha) png_set_tRNS(png, info, &transparent, 1, nullptr);
    png_set_pHYs(png, info, PpmOfDpi(params.DpiX()), PpmOfDpi(params.DpiY()), PNG_RESOLUTION_METER);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_bKGD(png, info, &background);
    png_set_compression_level(png, std::clamp(params.PngCompression, 0, 9));
    if (const int strategy = ZlibStrategy(params.PngStrategy); strategy >= 0)
      png_set_compression_strategy(png, strategy);
    // Adaptive filtering is the choice for small files: the largest zlib
    // state and IDAT chunks of 256 KiB instead of 8 KiB (fewer chunk
    // headers). The other filters keep the library's settings.
    if (params.PngFilter == 5) {
      png_set_compression_mem_level(png, 9);
      png_set_compression_buffer_size(png, size_t(1) << 18);
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), int(texts.size()));
    if (icc) {
      // A profile libpng finds fault with (its checks are warnings here) is
      // left out rather than failing the file.
      png_set_benign_errors(png, 1);
      png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, icc->data(), png_uint_32(icc->size()));
      png_set_benign_errors(png, 0);
    }
    png_write_info(png, info);
    if (kind == Kind::RGB || kind == Kind::RGBA) png_set_bgr(png);
    passes = png_set_interlace_handling(png);
  });
  if (!header) {
    if (!st.shortWrite) progress.Abort(std::string("Error on creating PNG: ") + st.error.text);
    return;
  }

  const int64_t total = int64_t(height) * passes;
  int64_t done = 0;
  volatile bool stopped = false;
  const bool rows = PngTry(png, [&] {
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = 0; y < height; ++y) {
        if (progress.Aborted()) {
          stopped = true;
          return;
        }
        png_write_row(png, buildRow(y));
        ++done;
        progress.Report(done, total);
      }
    }
  });
  if (!rows) {
    if (!st.shortWrite) progress.Abort(std::string("Error on creating PNG: ") + st.error.text);
    return;
  }
  if (stopped) return;
  if (!PngTry(png, [&] { png_write_end(png, info); }) && !st.shortWrite)
    progress.Abort(std::string("Error on creating PNG: ") + st.error.text);
}

}  // namespace lumora
