// Colour management of embedded ICC profiles through Little CMS: what a
// profile describes, and the transform of an image's pixels from its profile
// into sRGB (gray images into gray with the sRGB tone curve).
#pragma once

#include <string>

#include "image/bitmap.h"
#include "image/ioparams.h"

namespace lumora {

// The data colour space a profile is made for.
enum TIccSpace : int {
  icsNone = 0,   // not a usable profile (empty, truncated, unreadable)
  icsRGB = 1,
  icsGray = 2,
  icsCMYK = 3,
  icsOther = 4,  // Lab, YCbCr, n-colour...: readable but not applied here
};

struct TIccInfo {
  TIccSpace Space = icsNone;
  // Why the profile is not usable (Space == icsNone on a non-empty profile).
  std::string Problem;
};

// Parses the profile with Little CMS: its declared size must match the bytes
// held and the library must open it (and, for RGB and gray profiles, build a
// transform to sRGB from it).
TIccInfo IEInspectIccProfile(const TIEICC& profile);

// Whether a profile of that space describes the pixels of that format
// (RGB: ie24RGB, ieRGB48, ie8p, ie32RGB; gray: ie8g, ie16g, ie1g; CMYK:
// ieCMYK).
bool IEIccFitsFormat(TIccSpace space, TIEPixelFormat format);

// Transforms the bitmap's pixels from the profile into sRGB, in place (a
// palette image has its palette transformed). RGB profiles on RGB pixels
// give sRGB; gray profiles on gray pixels give gray with the sRGB curve,
// and on ie24RGB pixels (a gray file read as RGB) the gray of the blue
// byte is taken as the sample; CMYK profiles on ieCMYK give ie24RGB. The
// alpha channel is left as it is. False (bitmap unchanged) when the
// profile does not fit the pixels or no transform could be made.
bool IEConvertToSRGB(TIEBitmap& bitmap, const TIEICC& profile);

}  // namespace lumora
