#include "image/iccprofile.h"

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <vector>

namespace lumora {

namespace {

// Little CMS reports its errors through a process-wide handler; the profiles
// are outside input, so their faults are answered by the return values and
// never printed.
void QuietLcmsErrors(cmsContext, cmsUInt32Number, const char*) {}

struct TProfileCloser {
  void operator()(void* p) const {
    if (p) cmsCloseProfile(p);
  }
};
struct TTransformCloser {
  void operator()(void* t) const {
    if (t) cmsDeleteTransform(t);
  }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;
using TTransform = std::unique_ptr<void, TTransformCloser>;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

TProfile OpenProfile(const TIEICC& icc) {
  static const bool quiet = [] {
    cmsSetLogErrorHandler(QuietLcmsErrors);
    return true;
  }();
  (void)quiet;
  if (icc.Raw.size() < 132) return nullptr;
  // The header's size field must agree with the bytes held: a cut profile
  // would have the library read tags that are not there.
  const uint32_t declared = BigEndian32(icc.Raw.data());
  if (declared < 132 || declared > icc.Raw.size()) return nullptr;
  return TProfile(cmsOpenProfileFromMem(icc.Raw.data(), declared));
}

TIccSpace SpaceOf(cmsColorSpaceSignature s) {
  switch (s) {
    case cmsSigRgbData: return icsRGB;
    case cmsSigGrayData: return icsGray;
    case cmsSigCmykData: return icsCMYK;
    default: return icsOther;
  }
}

// Gray with the sRGB tone curve, the gray counterpart of sRGB.
TProfile GraySRGBProfile() {
  const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
  if (!curve) return nullptr;
  TProfile p(cmsCreateGrayProfile(cmsD50_xyY(), curve));
  cmsFreeToneCurve(curve);
  return p;
}

// The transform from the profile to sRGB (or sRGB gray) for the given
// buffer layouts.
TTransform MakeTransform(void* input, TIccSpace space, cmsUInt32Number inFormat, cmsUInt32Number outFormat) {
  TProfile output(space == icsGray && T_COLORSPACE(outFormat) == PT_GRAY ? GraySRGBProfile()
                                                                          : TProfile(cmsCreate_sRGBProfile()));
  if (!output) return nullptr;
  // The library's optimised 16-bit and gray pipelines sample the transform
  // on a grid, which misses clipped and steep parts (dark tones of a linear
  // profile) by several steps: those are evaluated exactly.
  const bool exact = T_BYTES(inFormat) == 2 || T_COLORSPACE(inFormat) == PT_GRAY;
  return TTransform(
      cmsCreateTransform(input, inFormat, output.get(), outFormat, INTENT_PERCEPTUAL, exact ? cmsFLAGS_NOOPTIMIZE : 0));
}

}  // namespace

TIccInfo IEInspectIccProfile(const TIEICC& profile) {
  TIccInfo info;
  if (profile.Raw.empty()) return info;
  if (profile.Raw.size() < 132) {
    info.Problem = "the colour profile is too short";
    return info;
  }
  const uint32_t declared = BigEndian32(profile.Raw.data());
  if (declared < 132 || declared > profile.Raw.size()) {
    info.Problem = "the colour profile is cut short (" + std::to_string(profile.Raw.size()) + " of " +
                   std::to_string(declared) + " bytes)";
    return info;
  }
  TProfile p = OpenProfile(profile);
  if (!p) {
    info.Problem = "the colour profile could not be read";
    return info;
  }
  const TIccSpace space = SpaceOf(cmsGetColorSpace(p.get()));
  if (space == icsRGB || space == icsGray) {
    // A profile whose tags cannot make a transform is as good as none.
    const cmsUInt32Number in = space == icsRGB ? TYPE_RGB_8 : TYPE_GRAY_8;
    if (!MakeTransform(p.get(), space, in, space == icsRGB ? TYPE_RGB_8 : TYPE_GRAY_8)) {
      info.Problem = "the colour profile has no usable colour transform";
      return info;
    }
  }
  info.Space = space;
  return info;
}

bool IEIccFitsFormat(TIccSpace space, TIEPixelFormat format) {
  switch (space) {
    case icsRGB: return format == ie24RGB || format == ieRGB48 || format == ie8p || format == ie32RGB;
    case icsGray: return format == ie8g || format == ie16g || format == ie1g;
    case icsCMYK: return format == ieCMYK;
    default: return false;
  }
}

bool IEConvertToSRGB(TIEBitmap& bitmap, const TIEICC& profile) {
  if (bitmap.IsEmpty()) return false;
  TProfile input = OpenProfile(profile);
  if (!input) return false;
  const TIccSpace space = SpaceOf(cmsGetColorSpace(input.get()));
  const TIEPixelFormat format = bitmap.PixelFormat();
  const int width = bitmap.Width(), height = bitmap.Height();

  if (space == icsRGB && format == ie8p) {
    TTransform t = MakeTransform(input.get(), space, TYPE_BGR_8, TYPE_BGR_8);
    if (!t) return false;
    const int n = bitmap.PaletteLength();
    for (int i = 0; i < n; ++i) {
      TRGB c{}, out{};
      bitmap.GetPaletteEntry(i, c);
      cmsDoTransform(t.get(), &c, &out, 1);
      bitmap.SetPaletteEntry(i, out);
    }
    return true;
  }

  cmsUInt32Number in = 0, out = 0;
  bool grayOfRgb = false;
  if (space == icsRGB && format == ie24RGB) {
    in = out = TYPE_BGR_8;
  } else if (space == icsRGB && format == ie32RGB) {
    in = out = TYPE_BGRA_8;  // the fourth byte stays as it is
  } else if (space == icsRGB && format == ieRGB48) {
    in = out = TYPE_RGB_16;
  } else if (space == icsGray && format == ie8g) {
    in = out = TYPE_GRAY_8;
  } else if (space == icsGray && format == ie16g) {
    in = out = TYPE_GRAY_16;
  } else if (space == icsGray && format == ie24RGB) {
    // A gray file that its reader expanded to three equal bytes.
    in = TYPE_GRAY_8;
    out = TYPE_BGR_8;
    grayOfRgb = true;
  } else {
    return false;
  }
  TTransform t = MakeTransform(input.get(), space, in, out);
  if (!t) return false;
  std::vector<uint8_t> gray(grayOfRgb ? size_t(width) : 0);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Row(y);
    if (!row) return false;
    if (grayOfRgb) {
      for (int x = 0; x < width; ++x) gray[size_t(x)] = row[3 * size_t(x)];
      cmsDoTransform(t.get(), gray.data(), row, cmsUInt32Number(width));
    } else {
      cmsDoTransform(t.get(), row, row, cmsUInt32Number(width));
    }
  }
  return true;
}

}  // namespace lumora
