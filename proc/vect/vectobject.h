// The vector object record of TImageVect, as far as text objects use it.
//
// An object lives in image pixel coordinates: its box (Left, Top, Right,
// Bottom, right and bottom inclusive) is where it is drawn. Kind 6 is text,
// the only kind this system draws; the record keeps the fields of the other
// kinds it shares (brush, pen) so a stored object round-trips unchanged.
//
// The font is a LOGFONT-like record: Height < 0 is the character height in
// pixels (the em size), Height > 0 the cell height (ascent + descent), 0 fits
// the box height; Escapement is the rotation angle in tenths of a degree,
// counter-clockwise; Quality is the LOGFONT quality byte (see
// FontQualityByte). FaceName is UTF-8; it is resolved to an installed face
// when drawn (proc/text/fontmatch.h).
#pragma once

#include <cstdint>
#include <string>

#include "image/types.h"

namespace lumora {

// Object kinds (one byte).
enum TIEVObjectKind : uint8_t {
  iekNone = 0,
  iekLine = 1,
  iekBox = 2,
  iekEllipse = 3,
  iekBitmap = 4,
  iekRuler = 5,
  iekText = 6,
};

// Brush styles (one byte, in the order of the VCL's TBrushStyle).
enum TIEBrushStyle : uint8_t {
  bsSolid = 0,
  bsClear = 1,
  bsHorizontal = 2,
  bsVertical = 3,
  bsFDiagonal = 4,
  bsBDiagonal = 5,
  bsCross = 6,
  bsDiagCross = 7,
};

// Pen styles (one byte, in the order of the VCL's TPenStyle).
enum TIEPenStyle : uint8_t {
  psSolid = 0,
  psDash = 1,
  psDot = 2,
  psDashDot = 3,
  psDashDotDot = 4,
  psClear = 5,
  psInsideFrame = 6,
};

// Horizontal placement of a text in its box.
enum TIEVTextAlign : uint8_t {
  iejLeft = 0,
  iejRight = 1,
  iejCenter = 2,
  iejJustify = 3,  // drawn centred
};

// LOGFONT quality bytes.
constexpr uint8_t kFontQualityDefault = 0;
constexpr uint8_t kFontQualityDraft = 1;
constexpr uint8_t kFontQualityProof = 2;
constexpr uint8_t kFontQualityNonAntialiased = 3;
constexpr uint8_t kFontQualityAntialiased = 4;
constexpr uint8_t kFontQualityClearType = 5;
constexpr uint8_t kFontQualityClearTypeNatural = 6;
// The object's quality index 0..6 as the LOGFONT quality byte: 0 → 4
// (antialiased), 1 → 5, 2 → 6, 3 → 0, 4 → 1, 5 → 3 (non-antialiased), 6 → 2.
// Out-of-range indexes give 0 (default).
uint8_t FontQualityByte(uint8_t qualityIndex);

// Weights.
constexpr int32_t kFontWeightNormal = 400;
constexpr int32_t kFontWeightBold = 700;
// Character sets (the ones this system names).
constexpr uint8_t kCharsetAnsi = 0;
constexpr uint8_t kCharsetDefault = 1;
constexpr uint8_t kCharsetGB2312 = 134;
constexpr uint8_t kCharsetChineseBig5 = 136;

// The longest face name kept (bytes of UTF-8). LOGFONT holds 31 UTF-16
// units; longer names are cut when set and refused when read from a file.
constexpr size_t kMaxFaceNameBytes = 255;

struct TLogFont {
  int32_t Height = -13;
  int32_t Width = 0;
  int32_t Escapement = 0;   // tenths of a degree, counter-clockwise
  int32_t Orientation = 0;
  int32_t Weight = kFontWeightNormal;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = kCharsetDefault;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = kFontQualityDefault;
  uint8_t PitchAndFamily = 0;
  std::string FaceName = "Arial";

  bool Bold() const { return Weight >= 600; }
  friend bool operator==(const TLogFont&, const TLogFont&) = default;
};

struct TIEVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int32_t OffsetX = 0, OffsetY = 0;
  int32_t Intensity = 100;  // 0..100
  TRGB ShadowColor{0, 0, 0};
  friend bool operator==(const TIEVSoftShadow&, const TIEVSoftShadow&) = default;
};

// An inclusive rectangle.
struct TIERect {
  int32_t Left = 0, Top = 0, Right = -1, Bottom = -1;
  bool Empty() const { return Right < Left || Bottom < Top; }
  friend bool operator==(const TIERect&, const TIERect&) = default;
};

struct TIEVObject {
  // The box in image pixels, right and bottom inclusive.
  int32_t Left = 0, Top = 0, Right = 63, Bottom = 63;
  uint8_t Kind = iekText;
  std::string Text;  // UTF-8, one line
  TLogFont Font;
  TColor Color = clWhite;      // text and pen colour
  uint8_t QualityIndex = 0;    // 0..6, see FontQualityByte
  uint8_t Alignment = iejLeft;
  TColor BrushColor = clWhite;
  uint8_t BrushStyle = bsClear;
  uint8_t PenStyle = psSolid;
  int32_t PenWidth = 1;
  uint8_t Transparency = 255;  // 255 opaque
  uint8_t BlendOperation = 0;  // 0 = none
  TIEVSoftShadow SoftShadow;
  // What the last drawing touched (image pixels, inclusive) and the margin
  // around it (the scaled pen width). Not stored.
  TIERect DrawnBox;
  int32_t DrawnMargin = 0;

  // Moves the box by (dx, dy).
  void Move(int32_t dx, int32_t dy) {
    Left += dx;
    Right += dx;
    Top += dy;
    Bottom += dy;
  }
  // The stored fields (DrawnBox and DrawnMargin left out).
  bool SameAs(const TIEVObject& o) const;
};

}  // namespace lumora
