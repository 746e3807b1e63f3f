// Colour-space conversions: the ConvertColors routine, the CMYK pixel
// functions (press profile through Little CMS, or the plain formulas), sRGB <->
// CIE L*a*b* and JFIF YCbCr.
#include "image/colorspace.h"

#include <dirent.h>
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace lumora {

// A variable rather than a plain function: assigning another routine with the same signature
// redirects callers that go through it. The CMYK, Lab and YCbCr functions below do not consult it.
TConvertColorsProc ConvertColors = IEDefaultConvertColors;

// Read on each row conversion, so switching it takes effect at the next call; transforms already
// opened stay open and are used again once it is true.
bool IEUseCMYKProfile = true;

// Copied when the profiles are first looked for, so a change after that has no effect. Earlier
// folders win.
std::vector<std::string> IECMYKProfileSearchPath = {
    "/usr/share/color/icc/ghostscript",
    "/usr/share/color/icc",
    "/usr/local/share/color/icc",
};

namespace {

// ---------------------------------------------------------------- profiles

// Press profiles tried by name in every folder before any other CMYK profile.
const char* const kCMYKProfileNames[] = {
    "default_cmyk.icc",
    "USWebCoatedSWOP.icc",
    "CoatedFOGRA39.icc",
    "ISOcoated_v2_eci.icc",
    "ISOcoated_v2_300_eci.icc",
    "CoatedFOGRA27.icc",
    "JapanColor2001Coated.icc",
};

// The two transforms are set together or not at all, which is why testing toRGB alone is enough to
// know that both directions work.
struct TCMYKTransforms {
  cmsContext context = nullptr;
  cmsHTRANSFORM toRGB = nullptr;    // ink amounts (16-bit) -> B, G, R (16-bit)
  cmsHTRANSFORM toCMYK = nullptr;   // B, G, R (16-bit) -> ink amounts (16-bit)
  std::string profileFile;
};

TCMYKTransforms gTransforms;
std::once_flag gTransformsOnce;

// Keeps Little CMS quiet while candidate files are tried; TryProfile learns of a failure from the
// null handles instead.
void SilentErrorHandler(cmsContext, cmsUInt32Number, const char*) {}

bool HasIccExtension(const std::string& name) {
  // Asks for at least one character before the four-character extension, which also keeps the
  // substr start in range.
  if (name.size() < 5) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".icc" || ext == ".icm";
}

// A cheap look at the profile header: signature "acsp" and data space "CMYK".
bool LooksLikeCMYKProfile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return false;
  // Forty bytes reach exactly to the end of the signature at offsets 36 to 39, so a shorter file
  // fails the length test before the comparisons run.
  uint8_t header[40];
  size_t n = std::fread(header, 1, sizeof(header), f);
  std::fclose(f);
  return n == sizeof(header) && std::memcmp(header + 36, "acsp", 4) == 0 && std::memcmp(header + 16, "CMYK", 4) == 0;
}

// Fills t and returns true only when the profile opens and works in both directions; otherwise t
// keeps its old values, so the caller can go on to the next candidate. srgb stays owned by the
// caller.
bool TryProfile(TCMYKTransforms& t, cmsHPROFILE srgb, const std::string& path) {
  if (!LooksLikeCMYKProfile(path)) return false;
  cmsHPROFILE cmyk = cmsOpenProfileFromFileTHR(t.context, path.c_str(), "r");
  if (!cmyk) return false;
  bool ok = false;
  if (cmsGetColorSpace(cmyk) == cmsSigCmykData) {
    // No one-pixel cache: the transforms are shared by every thread.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    cmsHTRANSFORM toRGB =
        cmsCreateTransformTHR(t.context, cmyk, TYPE_CMYK_16, srgb, TYPE_BGR_16, INTENT_PERCEPTUAL, flags);
    cmsHTRANSFORM toCMYK =
        toRGB ? cmsCreateTransformTHR(t.context, srgb, TYPE_BGR_16, cmyk, TYPE_CMYK_16, INTENT_PERCEPTUAL, flags)
              : nullptr;
    if (toRGB && toCMYK) {
      t.toRGB = toRGB;
      t.toCMYK = toCMYK;
      t.profileFile = path;
      ok = true;
    } else {
      // A profile that converts in one direction only is rejected, and the transform that did
      // succeed is released here.
      if (toRGB) cmsDeleteTransform(toRGB);
      if (toCMYK) cmsDeleteTransform(toCMYK);
    }
  }
  // Runs on success as well: a Little CMS transform no longer needs its profiles once it has been
  // created.
  cmsCloseProfile(cmyk);
  return ok;
}

std::vector<std::string> ListIccFiles(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (HasIccExtension(name)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting makes the choice of profile repeatable for the same
  // folder contents.
  std::sort(names.begin(), names.end());
  return names;
}

// Runs once per process under gTransformsOnce. An early return or a fruitless search leaves toRGB
// null, which sends the row functions to the plain formulas, and no later call searches again.
void OpenTransforms() {
  TCMYKTransforms& t = gTransforms;
  t.context = cmsCreateContext(nullptr, nullptr);
  if (!t.context) return;
  cmsSetLogErrorHandlerTHR(t.context, SilentErrorHandler);
  cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(t.context);
  if (!srgb) return;
  const std::vector<std::string> folders = IECMYKProfileSearchPath;
  bool found = false;
  // Known press profiles first, folder by folder, then any CMYK profile.
  for (const std::string& folder : folders) {
    // Folder order outranks name order: the last name in this list found in the first folder beats
    // the first name found in the second folder.
    for (const char* name : kCMYKProfileNames) {
      if (TryProfile(t, srgb, folder + "/" + name)) {
        found = true;
        break;
      }
    }
    if (found) break;
  }
  for (size_t i = 0; !found && i < folders.size(); ++i) {
    for (const std::string& name : ListIccFiles(folders[i])) {
      if (TryProfile(t, srgb, folders[i] + "/" + name)) {
        found = true;
        break;
      }
    }
  }
  cmsCloseProfile(srgb);
}

const TCMYKTransforms* ProfileTransforms() {
  // Tested before call_once, so no profile is searched for or opened from here while the flag is
  // off.
  if (!IEUseCMYKProfile) return nullptr;
  std::call_once(gTransformsOnce, OpenTransforms);
  // The pointer can be shared between threads because the structure is written only inside
  // call_once.
  return gTransforms.toRGB ? &gTransforms : nullptr;
}

// Pixels per block. It bounds the stack buffers: 512 CMYK pixels at 16 bits take 4096 bytes, 512
// BGR pixels 3072.
constexpr int kChunk = 512;

// ---------------------------------------------------------------- Lab

// sRGB byte -> linear light, the same formula for every byte.
struct TLinearTable {
  double v[256];
  TLinearTable() {
    for (int i = 0; i < 256; ++i) {
      double c = i / 255.0;
      // The straight part near black covers bytes up to 10 (10 / 255 = 0.0392); byte 11 (0.0431)
      // is the first to use the power curve.
      v[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
  }
};
const TLinearTable kLinear;

// Cube root with a straight line near zero, where the root would be too steep. Both branches give
// about 0.2069 at 0.008856, so there is no jump.
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }

double LabFInverse(double f) {
  double f3 = f * f * f;
  // Compares the cube, not f, so the switch falls at the same 0.008856 as in LabF. A small f gives
  // a negative result, for example f = 0 gives about -0.0177, which ClampRound later absorbs.
  return f3 > 0.008856 ? f3 : (f - 0.13793103448) / 7.787;
}

int8_t ToSignedByte(double v) {
  // Drops the fraction toward zero, so -3.7 becomes -3. The clamp must precede the cast, since
  // converting an out-of-range double to int8_t is undefined.
  double t = std::trunc(v);
  return int8_t(std::clamp(t, -128.0, 127.0));
}

// Negative input, which colours outside sRGB produce, takes the linear branch and so never reaches
// pow.
double SRGBCompand(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

// Rounds to the nearest byte (ties to even) and clamps to 0..255.
uint8_t ClampRound(double v) {
  if (!(v > 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return uint8_t(std::nearbyint(v));
}

// ---------------------------------------------------------------- ConvertColors helpers

void CMYKBytesToBGR(const uint8_t* in, uint8_t* out, int count, bool inkAmounts) {
  // The bytes go through typed local arrays so that the caller's buffers need no particular type.
  // The memcpy sizes rely on TCMYK being 4 bytes and TRGB 3, without padding.
  TCMYK chunk[kChunk];
  TRGB res[kChunk];
  while (count > 0) {
    int n = std::min(count, kChunk);
    std::memcpy(chunk, in, size_t(n) * 4);
    // IECMYK2RGBRow expects 255 to mean no ink. Data holding ink amounts, where 255 is full ink,
    // is therefore inverted first.
    if (inkAmounts) {
      for (int i = 0; i < n; ++i) {
        chunk[i] = TCMYK{uint8_t(255 - chunk[i].c), uint8_t(255 - chunk[i].m), uint8_t(255 - chunk[i].y),
                         uint8_t(255 - chunk[i].k)};
      }
    }
    IECMYK2RGBRow(chunk, res, n);
    std::memcpy(out, res, size_t(n) * 3);
    in += size_t(n) * 4;
    out += size_t(n) * 3;
    count -= n;
  }
}

void BGRToCMYKBytes(const uint8_t* in, uint8_t* out, int count) {
  TRGB chunk[kChunk];
  TCMYK res[kChunk];
  while (count > 0) {
    int n = std::min(count, kChunk);
    std::memcpy(chunk, in, size_t(n) * 3);
    IERGB2CMYKRow(chunk, res, n);
    std::memcpy(out, res, size_t(n) * 4);
    in += size_t(n) * 3;
    out += size_t(n) * 4;
    count -= n;
  }
}

int BytesPerPixel(int space) {
  switch (space) {
    case iecsRGB:
    case iecsBGR:
    case iecsCIELab:
    case iecsYCbCr:
      return 3;
    case iecsCMYK:
    case iecsCMYK6F:
      return 4;
    case iecsGray8:
      return 1;
    case iecsRGB48:
    case iecsRGB48_SE:
      return 6;
    default:
      return 0;
  }
}

// BGR is the hub: every accepted pair has it on at least one side, so RGB to CMYK takes two calls.
// IEDefaultConvertColors relies on this when it picks a branch by input space alone; a new space
// needs an entry here, in BytesPerPixel and in that switch.
bool IsListedPair(int in, int out) {
  if (out == iecsBGR) {
    return in == iecsRGB || in == iecsBGR || in == iecsCIELab || in == iecsYCbCr || in == iecsCMYK ||
           in == iecsCMYK6F || in == iecsGray8 || in == iecsRGB48 || in == iecsRGB48_SE;
  }
  if (in == iecsBGR) return out == iecsCMYK || out == iecsCIELab || out == iecsGray8;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- CMYK

TRGB IECMYK2RGBFormula(TCMYK cmyk) {
  // Components are stored inverted (255 = no ink), so multiplying by k darkens. With c = 128 and k
  // = 200, red is 25600 / 255 = 100, truncated.
  return MakeRGB(uint8_t(cmyk.c * cmyk.k / 255), uint8_t(cmyk.m * cmyk.k / 255), uint8_t(cmyk.y * cmyk.k / 255));
}

TCMYK IERGB2CMYKFormula(TRGB rgb) {
  // The brightest channel becomes k and the others are scaled against it: (200, 100, 50) gives k =
  // 200 and c, m, y = 255, 127, 63. Truncation makes the way back slightly darker, (200, 99, 49).
  int k = std::max({int(rgb.r), int(rgb.g), int(rgb.b)});
  // Avoids division by zero for black, which is stored as 0, 0, 0 with k = 1 and still converts
  // back to black.
  if (k == 0) k = 1;
  return TCMYK{uint8_t(rgb.r * 255 / k), uint8_t(rgb.g * 255 / k), uint8_t(rgb.b * 255 / k), uint8_t(k)};
}

void IECMYK2RGBRow(const TCMYK* in, TRGB* out, int count) {
  if (!in || !out || count <= 0) return;
  const TCMYKTransforms* t = ProfileTransforms();
  if (!t) {
    for (int i = 0; i < count; ++i) out[i] = IECMYK2RGBFormula(in[i]);
    return;
  }
  uint16_t src[kChunk * 4];
  uint16_t dst[kChunk * 3];
  for (int done = 0; done < count;) {
    int n = std::min(count - done, kChunk);
    for (int i = 0; i < n; ++i) {
      const TCMYK& p = in[done + i];
      // 257 is 65535 / 255, so a byte spreads over the full 16-bit range; the subtraction turns
      // the stored form into ink, 255 to 0 and 0 to 65535.
      src[i * 4 + 0] = uint16_t(65535 - 257 * p.c);
      src[i * 4 + 1] = uint16_t(65535 - 257 * p.m);
      src[i * 4 + 2] = uint16_t(65535 - 257 * p.y);
      src[i * 4 + 3] = uint16_t(65535 - 257 * p.k);
    }
    cmsDoTransform(t->toRGB, src, dst, cmsUInt32Number(n));
    for (int i = 0; i < n; ++i) {
      // The high byte undoes the widening by 257 exactly. The transform writes B, G, R, the same
      // order as the TRGB fields.
      out[done + i] = TRGB{uint8_t(dst[i * 3 + 0] >> 8), uint8_t(dst[i * 3 + 1] >> 8), uint8_t(dst[i * 3 + 2] >> 8)};
    }
    done += n;
  }
}

void IERGB2CMYKRow(const TRGB* in, TCMYK* out, int count) {
  if (!in || !out || count <= 0) return;
  const TCMYKTransforms* t = ProfileTransforms();
  if (!t) {
    for (int i = 0; i < count; ++i) out[i] = IERGB2CMYKFormula(in[i]);
    return;
  }
  uint16_t src[kChunk * 3];
  uint16_t dst[kChunk * 4];
  for (int done = 0; done < count;) {
    int n = std::min(count - done, kChunk);
    for (int i = 0; i < n; ++i) {
      const TRGB& p = in[done + i];
      src[i * 3 + 0] = uint16_t(257 * p.b);
      src[i * 3 + 1] = uint16_t(257 * p.g);
      src[i * 3 + 2] = uint16_t(257 * p.r);
    }
    cmsDoTransform(t->toCMYK, src, dst, cmsUInt32Number(n));
    for (int i = 0; i < n; ++i) {
      // Reduced to 8 bits first, then inverted back to the stored form where 255 means no ink.
      out[done + i] = TCMYK{uint8_t(255 - (dst[i * 4 + 0] >> 8)), uint8_t(255 - (dst[i * 4 + 1] >> 8)),
                            uint8_t(255 - (dst[i * 4 + 2] >> 8)), uint8_t(255 - (dst[i * 4 + 3] >> 8))};
    }
    done += n;
  }
}

TRGB IECMYK2RGB(TCMYK cmyk) {
  TRGB out;
  IECMYK2RGBRow(&cmyk, &out, 1);
  return out;
}

TCMYK IERGB2CMYK(TRGB rgb) {
  TCMYK out;
  IERGB2CMYKRow(&rgb, &out, 1);
  return out;
}

// Ignores IEUseCMYKProfile, so it can return true while conversions use the formulas. The first
// call may do the whole profile search.
bool IECMYKProfileAvailable() {
  std::call_once(gTransformsOnce, OpenTransforms);
  return gTransforms.toRGB != nullptr;
}

std::string IECMYKProfileFile() {
  std::call_once(gTransformsOnce, OpenTransforms);
  return gTransforms.profileFile;
}

// ---------------------------------------------------------------- Lab

TCIELab IERGB2Lab(TRGB rgb) {
  const double r = kLinear.v[rgb.r], g = kLinear.v[rgb.g], b = kLinear.v[rgb.b];
  // Dividing by the white point brings x and z for white to almost 1; the tiny a and b that remain
  // are truncated to 0.
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double l = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  const double la = 500.0 * (fx - fy);
  const double lb = 200.0 * (fy - fz);
  TCIELab out;
  // L* scaled by 255 / 100 and truncated. The division keeps L* = 100 (white)
  // at 255: a multiplication by the double nearest 2.55 lands just below 255.
  out.l = uint8_t(std::clamp(std::trunc(l * 255.0 / 100.0), 0.0, 255.0));
  out.a = ToSignedByte(la);
  out.b = ToSignedByte(lb);
  return out;
}

TRGB IELab2RGB(TCIELab lab) {
  const double l = lab.l * 0.39215686275;
  // Serves dark colours too: in the straight part of LabFInverse this becomes l / (116 * 7.787),
  // which matches the 903.3 factor of IERGB2Lab.
  const double fy = (l + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double x = LabFInverse(fx) * 0.95047;
  const double y = LabFInverse(fy);
  const double z = LabFInverse(fz) * 1.08883;
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return MakeRGB(ClampRound(SRGBCompand(r) * 255.0), ClampRound(SRGBCompand(g) * 255.0),
                 ClampRound(SRGBCompand(b) * 255.0));
}

// ---------------------------------------------------------------- YCbCr (JFIF, full range)

TRGB IEYCbCr2RGB(uint8_t y, uint8_t cb, uint8_t cr) {
  // Chroma is centred on 128, so cb = cr = 128 adds nothing and gives a gray of value y.
  const double dcb = cb - 128.0, dcr = cr - 128.0;
  return MakeRGB(ClampRound(y + 1.402 * dcr), ClampRound(y - 0.344136 * dcb - 0.714136 * dcr),
                 ClampRound(y + 1.772 * dcb));
}

void IERGB2YCbCr(TRGB rgb, uint8_t& y, uint8_t& cb, uint8_t& cr) {
  const double r = rgb.r, g = rgb.g, b = rgb.b;
  y = ClampRound(0.299 * r + 0.587 * g + 0.114 * b);
  // The chroma weights add up to zero, so any gray gives 128. Pure red brings cr to 255.5, which
  // ClampRound limits to 255.
  cb = ClampRound(128.0 - 0.168736 * r - 0.331264 * g + 0.5 * b);
  cr = ClampRound(128.0 + 0.5 * r - 0.418688 * g - 0.081312 * b);
}

// ---------------------------------------------------------------- ConvertColors

void IEDefaultConvertColors(const uint8_t* input, int inSpace, uint8_t* output, int outSpace, int count,
                            TIOParamsVals* params) {
  (void)params;  // embedded profiles are never applied
  // An unlisted pair is refused silently: the output stays untouched and the caller gets no
  // signal.
  if (!input || !output || count <= 0 || !IsListedPair(inSpace, outSpace)) return;
  const size_t inLen = size_t(count) * size_t(BytesPerPixel(inSpace));
  const size_t outLen = size_t(count) * size_t(BytesPerPixel(outSpace));
  // Work from a copy when the caller's buffers overlap (in-place rows).
  std::vector<uint8_t> copy;
  // With a shared buffer, gray to BGR would write bytes 0 to 2 for the first pixel and destroy the
  // next two gray samples before they are read. The copy is declared outside this block because
  // input points into it until the end.
  if (input < output + outLen && output < input + inLen) {
    copy.assign(input, input + inLen);
    input = copy.data();
  }
  const uint8_t* in = input;
  uint8_t* out = output;
  switch (inSpace) {
    case iecsRGB:
      for (int i = 0; i < count; ++i, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
      return;
    case iecsBGR:
      switch (outSpace) {
        case iecsBGR:
          std::memcpy(out, in, inLen);
          return;
        case iecsCMYK:
          BGRToCMYKBytes(in, out, count);
          return;
        case iecsCIELab:
          for (int i = 0; i < count; ++i, in += 3, out += 3) {
            TCIELab lab = IERGB2Lab(TRGB{in[0], in[1], in[2]});
            out[0] = lab.l;
            // Signed a and b are stored as two's complement bytes, -3 as 253; the iecsCIELab
            // branch casts them back to int8_t.
            out[1] = uint8_t(lab.a);
            out[2] = uint8_t(lab.b);
          }
          return;
        case iecsGray8:
          for (int i = 0; i < count; ++i, in += 3) out[i] = uint8_t(IELuminance(in[2], in[1], in[0]));
          return;
        default:
          return;
      }
    case iecsCMYK:
      CMYKBytesToBGR(in, out, count, false);
      return;
    case iecsCMYK6F:
      CMYKBytesToBGR(in, out, count, true);
      return;
    case iecsCIELab:
      for (int i = 0; i < count; ++i, in += 3, out += 3) {
        TRGB p = IELab2RGB(TCIELab{in[0], int8_t(in[1]), int8_t(in[2])});
        out[0] = p.b;
        out[1] = p.g;
        out[2] = p.r;
      }
      return;
    case iecsGray8:
      for (int i = 0; i < count; ++i, out += 3) out[0] = out[1] = out[2] = in[i];
      return;
    case iecsRGB48:
      // Little-endian words R, G, B: the high byte is the second of each.
      for (int i = 0; i < count; ++i, in += 6, out += 3) {
        // The low bytes are dropped without rounding, so 0x80FF becomes 0x80.
        out[0] = in[5];
        out[1] = in[3];
        out[2] = in[1];
      }
      return;
    case iecsRGB48_SE:
      for (int i = 0; i < count; ++i, in += 6, out += 3) {
        // Here the high byte comes first in each word, hence offsets 4, 2 and 0 for B, G and R.
        out[0] = in[4];
        out[1] = in[2];
        out[2] = in[0];
      }
      return;
    case iecsYCbCr:
      for (int i = 0; i < count; ++i, in += 3, out += 3) {
        TRGB p = IEYCbCr2RGB(in[0], in[1], in[2]);
        out[0] = p.b;
        out[1] = p.g;
        out[2] = p.r;
      }
      return;
    default:
      return;
  }
}

}  // namespace lumora
