// JPEG 2000 reader: signature tests, the size checks made on the code
// stream's image size marker before the library sees the data, decoding and
// the mapping of the components to buffer pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/jpeg2000/j2k_lib.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "image/colorspace.h"
#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {

using namespace j2kdetail;

namespace {

// Decodes a JP2 file or a bare code stream, starting at the current stream position, into a 1-bit
// or 24-bit bitmap and an optional 8-bit mask. The signature picks the library codec, and the size
// marker is located and checked before OpenJPEG is started. The library's header then fills the
// parameters, where a parameters-only call ends. After decoding, the components are sorted into
// colour and opacity once more and a colour family is chosen. A TComponentView per component in
// use brings its samples to 8 bits on the image grid, and the row loop combines them into pixels.
uint32_t BE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
uint16_t BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

bool PeekAt(TStream& s, int64_t at, void* buf, int64_t n) {
  return s.Seek(at, TSeekOrigin::Begin) == at && s.ReadBuffer(buf, n);
}

// Where the code stream of a JP2 file starts: the contents of its first
// top-level "jp2c" box. False when there is none.
bool FindCodeStream(TStream& s, int64_t base, int64_t end, int64_t& start) {
  int64_t at = base;
  // The smallest box is 8 bytes long, so the count limit keeps a file of very many tiny boxes from
  // holding up the walk.
  for (int boxes = 0; boxes < 4096 && at + 8 <= end; ++boxes) {
    uint8_t h[16];
    if (!PeekAt(s, at, h, 8)) return false;
    uint64_t length = BE32(h);
    int64_t header = 8;
    // Length 1 means that the real length follows the type as 64 bits, which makes the header 16
    // bytes; length 0 means that the box runs to the end of the data.
    if (length == 1) {
      if (at + 16 > end || !PeekAt(s, at + 8, h + 8, 8)) return false;
      length = (uint64_t(BE32(h + 8)) << 32) | BE32(h + 12);
      header = 16;
    } else if (length == 0) {
      length = uint64_t(end - at);
    }
    // Tested before the length is checked, so the code stream box is found whatever length it
    // states.
    if (std::memcmp(h + 4, "jp2c", 4) == 0) {
      start = at + header;
      return true;
    }
    // A length shorter than the box's own header would leave the walk in the same box, or on the
    // same spot for a 64-bit length of 0; one beyond the end would leave the data.
    if (length < uint64_t(header) || length > uint64_t(end - at)) return false;
    at += int64_t(length);
  }
  return false;
}

// The image size marker's values.
struct TSiz {
  uint32_t xsiz = 0, ysiz = 0, x0 = 0, y0 = 0, tw = 0, th = 0, tx0 = 0, ty0 = 0;
  std::vector<uint8_t> ssiz, dx, dy;
};

// Expects the start of code stream marker at the given position with the size marker right behind
// it. The fixed part takes 42 bytes, followed by 3 bytes per component: precision, horizontal and
// vertical subsampling. When it returns false, siz may be partly filled and must not be used.
bool ReadSiz(TStream& s, int64_t at, int64_t end, TSiz& siz) {
  uint8_t h[42];
  if (at + 42 > end || !PeekAt(s, at, h, 42)) return false;
  if (BE16(h) != 0xFF4F || BE16(h + 2) != 0xFF51) return false;
  const uint16_t lsiz = BE16(h + 4);
  siz.xsiz = BE32(h + 8);
  siz.ysiz = BE32(h + 12);
  siz.x0 = BE32(h + 16);
  siz.y0 = BE32(h + 20);
  siz.tw = BE32(h + 24);
  siz.th = BE32(h + 28);
  siz.tx0 = BE32(h + 32);
  siz.ty0 = BE32(h + 36);
  const uint16_t csiz = BE16(h + 40);
  // The segment length counts itself but not the marker: 38 bytes plus 3 per component, so three
  // components need exactly 47.
  if (csiz == 0 || csiz > 16384 || lsiz != 38 + 3 * uint32_t(csiz)) return false;
  std::vector<uint8_t> comps(size_t(csiz) * 3);
  // Reads on from where PeekAt left the stream, right behind the 42 bytes.
  if (at + 42 + int64_t(comps.size()) > end || !s.ReadBuffer(comps.data(), int64_t(comps.size()))) return false;
  for (size_t i = 0; i < csiz; ++i) {
    siz.ssiz.push_back(comps[i * 3]);
    siz.dx.push_back(comps[i * 3 + 1]);
    siz.dy.push_back(comps[i * 3 + 2]);
  }
  return true;
}

// Rounds up. b must not be 0, which CheckDeclaredSize rules out for tile sizes and subsampling
// before it divides.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Holds what the size marker declares against the amount of data; an empty
// text when it is acceptable.
std::string CheckDeclaredSize(const TSiz& siz, int64_t dataBytes) {
  // x0 and y0 are the image's offset on the reference grid and xsiz and ysiz its far edge, so the
  // size is the difference. This test keeps the unsigned subtractions below from wrapping.
  if (siz.xsiz <= siz.x0 || siz.ysiz <= siz.y0) return "JPEG 2000: bad image size";
  if (siz.tw == 0 || siz.th == 0 || siz.tx0 > siz.x0 || siz.ty0 > siz.y0) return "JPEG 2000: bad tile size";
  const uint64_t w = siz.xsiz - siz.x0, h = siz.ysiz - siz.y0;
  if (w > uint64_t(INT32_MAX) || h > uint64_t(INT32_MAX)) return "JPEG 2000: the image is too large";
  uint64_t samples = 0;
  for (size_t i = 0; i < siz.dx.size(); ++i) {
    if (siz.dx[i] == 0 || siz.dy[i] == 0) return "JPEG 2000: bad component subsampling";
    // The low 7 bits hold the precision minus 1 and the top bit marks signed samples: 0x87 is
    // signed with 8 bits. 31 is also the most that TComponentView accepts.
    if ((siz.ssiz[i] & 0x7F) + 1 > 31) return "JPEG 2000: component precision above 31 bits is not supported";
    // Counts the multiples of dx from x0 up to but not including xsiz: with x0 0, xsiz 5 and dx 2
    // these are 0, 2 and 4, so 3 - 0 = 3 columns.
    const uint64_t cw = CeilDiv(siz.xsiz, siz.dx[i]) - CeilDiv(siz.x0, siz.dx[i]);
    const uint64_t ch = CeilDiv(siz.ysiz, siz.dy[i]) - CeilDiv(siz.y0, siz.dy[i]);
    samples += cw * ch;
    // Tested after every component, so the sum cannot overflow 64 bits however many components are
    // declared.
    if (samples > uint64_t(kJ2kMaxSamples)) return "JPEG 2000: the image is too large";
  }
  const uint64_t pixels = w * h;
  // At least 1, because it is used as a divisor.
  const uint64_t bytes = uint64_t(std::max<int64_t>(dataBytes, 1));
  // Images up to kJ2kFreePixels pass whatever their data size, as a plain picture can compress
  // extremely well; larger ones need a plausible number of bytes.
  if (pixels > uint64_t(kJ2kFreePixels) && pixels / bytes > uint64_t(kJ2kMaxPixelsPerByte))
    return "JPEG 2000: the image is larger than its data can hold";
  const uint64_t tilesX = CeilDiv(uint64_t(siz.xsiz) - siz.tx0, siz.tw);
  const uint64_t tilesY = CeilDiv(uint64_t(siz.ysiz) - siz.ty0, siz.th);
  const uint64_t tiles = tilesX * tilesY;
  // Tiles are held against the data as well: 1000 tiles need at least 14000 bytes, and with 20
  // components at least 20000.
  if (tiles > 65535 || tiles * 14 > bytes || tiles * siz.dx.size() > bytes)
    return "JPEG 2000: more tiles than the data can hold";
  return "";
}

// 8-bit value of a component sample of precision prec (1..31); signed
// samples are moved into the unsigned range first. Up to 8 bits the range is
// stretched to 0..255; above, the top 8 bits are taken.
struct TSampleMap {
  int prec = 8;
  // 2^(prec-1) for signed samples and 0 for unsigned ones, while maxValue is 2^prec - 1; Init sets
  // both from the component.
  int64_t offset = 0;
  int64_t maxValue = 255;
  uint8_t operator()(int32_t v) const {
    int64_t u = int64_t(v) + offset;
    // Lossy decoding can overshoot the nominal range, and without these limits the narrowing to 8
    // bits would wrap.
    if (u < 0) u = 0;
    if (u > maxValue) u = maxValue;
    if (prec > 8) return uint8_t(u >> (prec - 8));
    if (prec == 8) return uint8_t(u);
    // Rounds to nearest: the 4-bit sample 7 gives (1785 + 7) / 15 = 119, and a 1-bit sample gives
    // 0 or 255.
    return uint8_t((u * 255 + maxValue / 2) / maxValue);
  }
};

// A component's samples as seen from the image grid: for every image
// column the index of the component column covering it (clamped to the
// component), and the same for rows.
struct TComponentView {
  const opj_image_comp_t* comp = nullptr;
  TSampleMap map;
  std::vector<uint32_t> column;
  std::vector<uint32_t> row;

  // Prepares the lookups for an image of width by height pixels. A component without samples is
  // refused, so this can succeed only after decoding. Because the indexes are clamped to the
  // component, Row and At stay inside its data for every x and y within that size.
  bool Init(const opj_image_comp_t* c, const opj_image_t* image, int width, int height) {
    comp = c;
    if (!c || !c->data || c->w == 0 || c->h == 0 || c->dx == 0 || c->dy == 0 || c->prec < 1 || c->prec > 31)
      return false;
    map.prec = int(c->prec);
    map.maxValue = (int64_t(1) << c->prec) - 1;
    map.offset = c->sgnd ? (int64_t(1) << (c->prec - 1)) : 0;
    column.resize(size_t(width));
    row.resize(size_t(height));
    for (int x = 0; x < width; ++x) {
      // With both offsets 0 and dx 2, image columns 0 and 1 use component column 0, and columns 2
      // and 3 use column 1. With image x0 1 and component x0 1, the first column gives 0 - 1 = -1,
      // which the clamp turns into 0.
      const int64_t cx = int64_t((uint64_t(image->x0) + uint64_t(x)) / c->dx) - int64_t(c->x0);
      column[size_t(x)] = uint32_t(std::clamp<int64_t>(cx, 0, int64_t(c->w) - 1));
    }
    for (int y = 0; y < height; ++y) {
      const int64_t cy = int64_t((uint64_t(image->y0) + uint64_t(y)) / c->dy) - int64_t(c->y0);
      row[size_t(y)] = uint32_t(std::clamp<int64_t>(cy, 0, int64_t(c->h) - 1));
    }
    return true;
  }
  const int32_t* Row(int y) const { return comp->data + size_t(row[size_t(y)]) * comp->w; }
  uint8_t At(const int32_t* r, int x) const { return map(r[column[size_t(x)]]); }
};

// YCbCr to RGB contributions, BT.601 weights, built once.
struct TYCbCrTables {
  int redFromCr[256], blueFromCb[256], greenFromCr[256], greenFromCb[256];
  TYCbCrTables() {
    // The green weights follow from the red and blue ones, as a change of chroma must leave the
    // luma unchanged: about 0.714 for Cr and 0.344 for Cb.
    const float gCr = 0.299f * 1.402f / 0.587f, gCb = 0.114f * 1.772f / 0.587f;
    for (int c = 0; c < 256; ++c) {
      // Chroma is centred on 128: a Cr of 228 adds 140 to red and takes 71 from green.
      const float d = float(c - 128);
      redFromCr[c] = int(std::nearbyint(1.402f * d));
      blueFromCb[c] = int(std::nearbyint(1.772f * d));
      greenFromCr[c] = -int(std::nearbyint(gCr * d));
      greenFromCb[c] = -int(std::nearbyint(gCb * d));
    }
  }
};
const TYCbCrTables kYCbCr;

uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

enum class TFamily { Gray, RGB, YCbCr, CMYK, Unsupported };

// The colour family from the colour space and the colour components.
TFamily FamilyOf(const opj_image_t* image, const std::vector<const opj_image_comp_t*>& colour) {
  // The result vouches for the number of components: RGB and YCbCr need at least 3 and CMYK at
  // least 4. ReadJ2000Stream relies on this when it indexes colour. Gray needs one, so colour must
  // not be empty.
  switch (image->color_space) {
    case OPJ_CLRSPC_GRAY:
      return TFamily::Gray;
    case OPJ_CLRSPC_SRGB:
      return colour.size() >= 3 ? TFamily::RGB : TFamily::Gray;
    case OPJ_CLRSPC_SYCC:
      return colour.size() >= 3 ? TFamily::YCbCr : TFamily::Gray;
    case OPJ_CLRSPC_EYCC:
      // e-sYCC: the YCbCr of sRGB with the chroma range extended; the same
      // matrix, signed or offset chroma samples.
      return colour.size() >= 3 ? TFamily::YCbCr : TFamily::Unsupported;
    case OPJ_CLRSPC_CMYK:
      return colour.size() >= 4 ? TFamily::CMYK : TFamily::Unsupported;
    default:
      break;
  }
  if (colour.size() < 3) return TFamily::Gray;
  const auto* a = colour[0];
  const auto* b = colour[1];
  const auto* c = colour[2];
  // With no usable colour space given, coarser sampling in both the second and third component,
  // such as dx 1, 2, 2, is the sign of chroma; otherwise three components count as RGB.
  const bool subsampled = (b->dx > a->dx || b->dy > a->dy) && (c->dx > a->dx || c->dy > a->dy);
  return subsampled ? TFamily::YCbCr : TFamily::RGB;
}

// Sorts the components by their alpha flag, keeping the file's order for the colours. The pointers
// lead into image->comps, so they must be fetched again after decoding, when applying a palette
// can replace that array.
void SplitComponents(const opj_image_t* image, std::vector<const opj_image_comp_t*>& colour,
                     const opj_image_comp_t*& opacity) {
  colour.clear();
  opacity = nullptr;
  for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
    const opj_image_comp_t* c = &image->comps[i];
    if (c->alpha != 0) {
      // The first opacity component wins; later ones are dropped and not mistaken for colours.
      if (!opacity) opacity = c;
    } else {
      colour.push_back(c);
    }
  }
}

}  // namespace

// Compares the 12-byte signature box that opens a JP2 file. The position is put back in either
// case, so another test or the reader can start from the same place; a stream that is too short
// gives false.
bool IsJp2Stream(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t h[12];
  const bool ok = stream.ReadBuffer(h, 12) && BE32(h) == 12 && BE32(h + 4) == 0x6A502020 && BE32(h + 8) == 0x0D0A870A;
  stream.Seek(pos, TSeekOrigin::Begin);
  return ok;
}

// A bare code stream has no file signature, so the start marker and the size marker that must
// follow it serve as one. The position is put back here too.
bool IsJ2kStream(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t h[4];
  const bool ok = stream.ReadBuffer(h, 4) && BE16(h) == 0xFF4F && BE16(h + 2) == 0xFF51;
  stream.Seek(pos, TSeekOrigin::Begin);
  return ok;
}

// Every failure is reported through progress.Abort, and params may already be filled by then.
// bitmap may be null only when parametersOnly is set; with a null mask, opacity is ignored.
void ReadJ2000Stream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                     TProgressRec& progress, TIEMask* mask) {
  const int64_t base = stream.Position();
  const int64_t size = stream.Size();
  if (base < 0 || size < base) {
    progress.Abort("JPEG 2000: the stream cannot be read");
    return;
  }
  const bool jp2 = IsJp2Stream(stream);
  if (!jp2 && !IsJ2kStream(stream)) {
    progress.Abort("JPEG 2000: not a JP2 file or code stream");
    return;
  }
  const int64_t end = size;

  // What the image size marker declares, held against the data.
  int64_t codeStream = base;
  if (jp2 && !FindCodeStream(stream, base, end, codeStream)) {
    progress.Abort("JPEG 2000: the file holds no code stream");
    return;
  }
  TSiz siz;
  if (!ReadSiz(stream, codeStream, end, siz)) {
    progress.Abort("JPEG 2000: bad image size marker");
    return;
  }
  const std::string sizeProblem = CheckDeclaredSize(siz, end - codeStream);
  if (!sizeProblem.empty()) {
    progress.Abort(sizeProblem);
    return;
  }
  // The tests above have moved the stream, and ReadFn reads from wherever it stands.
  if (stream.Seek(base, TSeekOrigin::Begin) != base) {
    progress.Abort("JPEG 2000: the stream cannot be read");
    return;
  }

  // messages and data are declared before the owners: locals are destroyed in reverse order, so
  // both outlive the codec and stream that point to them.
  TJ2kMessages messages;
  TJ2kStreamData data{&stream, base, end - base, false};
  CodecOwner codec{opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K)};
  StreamOwner libStream{CreateReadStream(data)};
  if (!codec.p || !libStream.p) {
    progress.Abort("JPEG 2000: not enough memory");
    return;
  }
  InstallHandlers(codec.p, messages);
  opj_dparameters_t dparams;
  opj_set_default_decoder_parameters(&dparams);
  if (!opj_setup_decoder(codec.p, &dparams)) {
    progress.Abort(LibraryReason(messages, "JPEG 2000: cannot set up the decoder"));
    return;
  }
  // In strict mode a truncated code stream is an error instead of a partly decoded image.
  opj_decoder_set_strict_mode(codec.p, OPJ_TRUE);
  ImageOwner image;
  if (!opj_read_header(libStream.p, codec.p, &image.p) || !image.p) {
    progress.Abort(LibraryReason(messages, "JPEG 2000: cannot read the header"));
    return;
  }
  if (image.p->numcomps == 0 || image.p->x1 <= image.p->x0 || image.p->y1 <= image.p->y0) {
    progress.Abort("JPEG 2000: bad image size");
    return;
  }
  const uint64_t width64 = image.p->x1 - image.p->x0, height64 = image.p->y1 - image.p->y0;
  if (width64 > uint64_t(INT32_MAX) || height64 > uint64_t(INT32_MAX)) {
    progress.Abort("JPEG 2000: the image is too large");
    return;
  }
  const int width = int(width64), height = int(height64);

  std::vector<const opj_image_comp_t*> colour;
  const opj_image_comp_t* opacity = nullptr;
  SplitComponents(image.p, colour, opacity);
  if (colour.empty()) {
    progress.Abort("JPEG 2000: the image has no colour component");
    return;
  }
  TFamily family = FamilyOf(image.p, colour);
  // A palette (JP2 "pclr") turns one code stream component into three when
  // decoding: a colour space needing three is no gray image then.
  if (family == TFamily::Unsupported) {
    progress.Abort("JPEG 2000: unsupported colour space", TIEResult::Unsupported);
    return;
  }
  // Before decoding, a palette image has a single component and FamilyOf calls it Gray, so the
  // colour space decides here and 3 samples are reported.
  const bool colourFamily = family != TFamily::Gray || image.p->color_space == OPJ_CLRSPC_SRGB ||
                            image.p->color_space == OPJ_CLRSPC_SYCC;
  params.BitsPerSample = int(colour[0]->prec);
  params.SamplesPerPixel = family == TFamily::CMYK ? 4 : colourFamily ? 3 : 1;
  params.SetImageCount(1);
  params.SetDpiX(IEDefaultDpiX);
  params.SetDpiY(IEDefaultDpiY);
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  // Leaves before the size check, so the dimensions of an image too large to load can still be
  // queried.
  if (parametersOnly) return;
  if (std::string why = IECheckImageSize(width, height); !why.empty()) {
    progress.Abort("JPEG 2000: " + why);
    return;
  }

  if (!opj_decode(codec.p, libStream.p, image.p) || !opj_end_decompress(codec.p, libStream.p)) {
    progress.Abort(LibraryReason(messages, "JPEG 2000: decoding failed"));
    return;
  }

  // A colour box ("colr") with an ICC profile (method 2). For CIE Lab
  // the library puts the Lab parameters in the same field: only data with
  // the profile signature "acsp" is taken.
  if (image.p->icc_profile_buf && image.p->icc_profile_len >= 40 &&
      std::memcmp(image.p->icc_profile_buf + 36, "acsp", 4) == 0)
    params.EmbeddedIccProfile().LoadFromBuffer(image.p->icc_profile_buf, image.p->icc_profile_len);

  // After decoding the palette and channel definitions are applied.
  SplitComponents(image.p, colour, opacity);
  if (colour.empty()) {
    progress.Abort("JPEG 2000: the image has no colour component");
    return;
  }
  // Can differ from the family found in the header: once a palette is applied, one index component
  // has become three colours.
  family = FamilyOf(image.p, colour);
  if (family == TFamily::Unsupported) {
    progress.Abort("JPEG 2000: unsupported colour space", TIEResult::Unsupported);
    return;
  }
  params.BitsPerSample = int(colour[0]->prec);
  params.SamplesPerPixel = family == TFamily::Gray ? 1 : family == TFamily::CMYK ? 4 : 3;

  // FamilyOf has made sure that colour holds this many; any beyond them are not used.
  const int used = family == TFamily::Gray ? 1 : family == TFamily::CMYK ? 4 : 3;
  TComponentView views[4];
  for (int i = 0; i < used; ++i) {
    if (!views[i].Init(colour[size_t(i)], image.p, width, height)) {
      progress.Abort("JPEG 2000: bad component data");
      return;
    }
  }
  TComponentView alphaView;
  // An opacity component that cannot be used does not fail the read: the image loads without it
  // and the mask stays untouched.
  const bool withAlpha = mask && opacity && alphaView.Init(opacity, image.p, width, height);

  const bool mono = family == TFamily::Gray && colour[0]->prec == 1;
  if (!bitmap || !bitmap->Allocate(width, height, mono ? ie1g : ie24RGB)) {
    progress.Abort("JPEG 2000: not enough memory for the image");
    return;
  }
  // The first mask value below 255 clears this; if none turns up, the mask carries no information
  // and is freed at the end.
  bool opaque = true;
  std::vector<TCMYK> inks(family == TFamily::CMYK ? size_t(width) : 0);
  if (withAlpha && !mask->Allocate(width, height, 8)) {
    progress.Abort("JPEG 2000: not enough memory for the image");
    return;
  }
  for (int y = 0; y < height && !progress.Aborted(); ++y) {
    uint8_t* out = bitmap->Row(y);
    if (family == TFamily::Gray) {
      const int32_t* r = views[0].Row(y);
      if (mono) {
        // The loop only sets bits, so the row must start at zero. The leftmost pixel is the top
        // bit: column 10 sets 0x20 in byte 1.
        std::memset(out, 0, (size_t(width) + 7) / 8);
        for (int x = 0; x < width; ++x)
          if (views[0].At(r, x) != 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        for (int x = 0; x < width; ++x) {
          const uint8_t v = views[0].At(r, x);
          out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;
        }
      }
    } else if (family == TFamily::CMYK) {
      // Ink amounts; the buffer's CMYK conversion takes 255 - ink.
      const int32_t* r[4] = {views[0].Row(y), views[1].Row(y), views[2].Row(y), views[3].Row(y)};
      for (int x = 0; x < width; ++x)
        inks[size_t(x)] = TCMYK{uint8_t(255 - views[0].At(r[0], x)), uint8_t(255 - views[1].At(r[1], x)),
                                uint8_t(255 - views[2].At(r[2], x)), uint8_t(255 - views[3].At(r[3], x))};
      IECMYK2RGBRow(inks.data(), reinterpret_cast<TRGB*>(out), width);
    } else {
      const int32_t* r0 = views[0].Row(y);
      const int32_t* r1 = views[1].Row(y);
      const int32_t* r2 = views[2].Row(y);
      for (int x = 0; x < width; ++x) {
        const uint8_t a = views[0].At(r0, x), b = views[1].At(r1, x), c = views[2].At(r2, x);
        uint8_t* p = out + size_t(x) * 3;
        if (family == TFamily::RGB) {
          // The buffer keeps blue first, so the components go in reversed.
          p[0] = c;
          p[1] = b;
          p[2] = a;
        } else {  // Y, Cb, Cr
          // The sums can leave the byte range: Y 200 with Cr 228 gives 340, which is stored as
          // 255.
          p[2] = Clamp255(a + kYCbCr.redFromCr[c]);
          p[1] = Clamp255(a + kYCbCr.greenFromCb[b] + kYCbCr.greenFromCr[c]);
          p[0] = Clamp255(a + kYCbCr.blueFromCb[b]);
        }
      }
    }
    if (withAlpha) {
      const int32_t* r = alphaView.Row(y);
      uint8_t* m = mask->ScanLine(y);
      for (int x = 0; x < width; ++x) {
        m[x] = alphaView.At(r, x);
        if (m[x] != 255) opaque = false;
      }
    }
    progress.Report(y, height);
  }
  if (withAlpha && opaque) mask->Free();
}

}  // namespace lumora
