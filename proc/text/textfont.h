// A font at one size, for measuring and rasterising one line of text.
//
// The font record's face is resolved with fontconfig (proc/text/fontmatch.h),
// loaded with FreeType and shaped with HarfBuzz, so combining marks, Arabic
// joining and CJK lay out as their scripts want. Characters the face lacks
// are taken from a fallback face that has them (the text is cut into runs
// per face). Metrics follow the font record's rules: Height < 0 is the em
// size in pixels, Height > 0 the cell height (ascent + descent, from the
// face's Windows ascent and descent); the cell height is what TextHeight
// gives. A style the file lacks (bold, italic) is synthesised.
//
// Rendering places the top-left corner of the text's cell at a point and
// turns the line counter-clockwise about that point by the escapement, as a
// Windows text call with top-left alignment does. Coverage goes into a
// TTextCoverage (8 bits, the larger value wins where glyphs overlap).
//
// FreeType faces are shared by the process; every call holds one lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "proc/vect/vectobject.h"

namespace lumora {

// An 8-bit coverage raster over a rectangle of drawing coordinates.
struct TTextCoverage {
  int X = 0, Y = 0;           // drawing coordinate of Data[0]
  int Width = 0, Height = 0;  // 0 x 0 = nothing to draw into
  std::vector<uint8_t> Data;  // rows top-down
  // The bounding box of the non-zero values written (inclusive; empty when
  // none), in drawing coordinates.
  TIERect Ink;

  void Reset(int x, int y, int width, int height);
  // Writes max(current, value) at (x, y); ignored outside.
  void Put(int x, int y, uint8_t value);
};

class TTextFont {
 public:
  // The font record with its final height (not 0).
  explicit TTextFont(const TLogFont& font);
  ~TTextFont();
  TTextFont(const TTextFont&) = delete;
  TTextFont& operator=(const TTextFont&) = delete;

  // False when no face could be loaded (nothing is drawn then).
  bool Valid() const { return valid_; }
  const TLogFont& Font() const { return font_; }
  // The resolved primary face file.
  const std::string& FacePath() const { return path_; }
  double PixelsPerEm() const { return ppem_; }
  int Ascent() const { return ascent_; }
  int Descent() const { return descent_; }
  int CellHeight() const { return ascent_ + descent_; }

  // The advance width of the shaped text in pixels (rounded).
  int TextWidth(const std::string& text);
  // Renders the text with the top-left of its cell at (x, y), turned by the
  // escapement; antialias false gives 0/255 coverage. Underline and
  // strike-out are drawn as bars along the line.
  void Render(const std::string& text, double x, double y, bool antialias, TTextCoverage& out);

  // A loaded face (shared by the process).
  struct TFace;

 private:
  struct TGlyph;
  // Shapes the text into glyphs with pen positions (26.6 pixels).
  void Shape(const std::string& text, std::vector<TGlyph>& glyphs, int64_t& advance);
  bool SizeFace(TFace& face);

  TLogFont font_;
  bool valid_ = false;
  std::string path_;
  TFace* primary_ = nullptr;
  bool synthBold_ = false, synthItalic_ = false;
  double ppem_ = 0;
  int ascent_ = 0, descent_ = 0;
  double underlinePos_ = 0, underlineThick_ = 1;  // pixels, y up from the baseline
  double strikePos_ = 0, strikeThick_ = 1;
};

// UTF-8 to code points; bytes that are not UTF-8 become U+FFFD.
std::vector<uint32_t> DecodeUtf8(const std::string& text);

}  // namespace lumora
