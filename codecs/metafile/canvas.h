// The metafile player's device context: the drawing state that WMF and EMF
// records change (mapping, world transform, selected objects, colours and
// modes, clipping, the current position and the path bracket) and the GDI
// drawing operations they call, rendered through cairo onto a raster.
//
// Coordinates given to the drawing operations are logical units; the canvas
// maps them through the world transform, the window/viewport mapping and the
// reference device onto the raster. Pixel conventions follow GDI's: a fill of
// the box (l, t, r, b) covers [l, r) x [t, b); pens are centred on pixel
// centres, so a 1-pixel line at y covers pixel row y; the outline of a box
// shape lies on its first and last pixel columns and rows.
//
// The record parsers (codecs/wmf, codecs/emf) decode records and call this
// class; nothing here knows a record layout. Bad values are never trusted:
// matrices that cannot be inverted, coordinates outside a sane range and
// sizes that would need unbounded work are dropped or capped here.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codecs/metafile/dib.h"
#include "codecs/metafile/geometry.h"

namespace lumora::metafile {

// GDI constants the parsers and the canvas share.
enum : int {
  // map modes
  MM_TEXT = 1, MM_LOMETRIC = 2, MM_HIMETRIC = 3, MM_LOENGLISH = 4, MM_HIENGLISH = 5, MM_TWIPS = 6,
  MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8,
  // background modes
  TRANSPARENT = 1, OPAQUE = 2,
  // polygon fill modes
  ALTERNATE = 1, WINDING = 2,
  // arc directions
  AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2,
  // region combination modes
  RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5,
  // text alignment
  TA_UPDATECP = 1, TA_RIGHT = 2, TA_CENTER = 6, TA_BOTTOM = 8, TA_BASELINE = 24,
  // ExtTextOut options
  ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_GLYPH_INDEX = 0x10, ETO_PDY = 0x2000,
  // brush styles
  BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3, BS_DIBPATTERN = 5, BS_DIBPATTERNPT = 6,
  // pen styles (low 4 bits), end caps, joins, type
  PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5,
  PS_INSIDEFRAME = 6, PS_USERSTYLE = 7, PS_ALTERNATE = 8, PS_STYLE_MASK = 0xF,
  PS_ENDCAP_ROUND = 0, PS_ENDCAP_SQUARE = 0x100, PS_ENDCAP_FLAT = 0x200, PS_ENDCAP_MASK = 0xF00,
  PS_JOIN_ROUND = 0, PS_JOIN_BEVEL = 0x1000, PS_JOIN_MITER = 0x2000, PS_JOIN_MASK = 0xF000,
  PS_GEOMETRIC = 0x10000,
  // graphics modes of text records
  GM_COMPATIBLE = 1, GM_ADVANCED = 2,
  // stretch modes
  BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4,
};

// A COLORREF: 0x00bbggrr, with 0x01 in the high byte naming a palette index
// in the low word and 0x02 a palette-relative RGB.
using TMfColor = uint32_t;

struct TMfPen {
  int style = PS_SOLID;      // the whole style word (style, cap, join, type)
  double width = 0;          // logical units; 0 = one device pixel
  TMfColor color = 0;
  bool cosmetic = true;      // width is one device pixel whatever the mapping
  std::vector<double> dashes;  // PS_USERSTYLE lengths (logical units for geometric pens)
};

struct TMfBrush {
  int style = BS_SOLID;
  TMfColor color = 0xFFFFFF;
  int hatch = 0;
  // BS_DIBPATTERN: the picture; a monochrome picture (mono = true) takes the
  // text and background colours when used.
  std::shared_ptr<TMfDib> pattern;
  bool mono = false;
};

struct TMfFont {
  double height = 0;  // < 0: character height; > 0: cell height; 0: default
  double width = 0;   // average character width; 0 = natural
  int escapement = 0;  // tenths of a degree, counterclockwise
  int weight = 400;
  bool italic = false, underline = false, strikeout = false;
  uint8_t charset = 1;
  std::string face;  // UTF-8
};

struct TMfPalette {
  std::vector<TMfColor> entries;
};

// A region as rectangles in logical units (WMF) or in reference device units
// (EMF region data).
struct TMfRegion {
  std::vector<TMfBox> rects;
  bool deviceUnits = false;
};

// What an object table slot holds. std::monostate stands for objects this
// player does not draw with (colour spaces, unsupported brushes); they still
// occupy their slot so the indexes of the others stay right.
using TMfObject = std::variant<std::monostate, TMfPen, TMfBrush, TMfFont, TMfPalette, TMfRegion>;

// The reference device and the raster: how device units become raster
// pixels, and how big a millimetre is on the device (fixed map modes).
struct TMfDevice {
  double originX = 0, originY = 0;  // device point at raster (0, 0)
  double scaleX = 1, scaleY = 1;    // raster pixels per device unit
  double pixelsPerMmX = 96 / 25.4, pixelsPerMmY = 96 / 25.4;  // device units per millimetre
};

// Work bounds: a file of a few bytes must not be able to make the player run
// for hours.
struct TMfLimits {
  int maxSaveDepth = 1000;
  int64_t maxPathPoints = 4'000'000;  // points in one path bracket
  int maxClipPaths = 64;
  int maxRegionRects = 20000;
};

class TMetaCanvas {
 public:
  // Draws onto surface (ARGB32, already cleared to the background).
  TMetaCanvas(cairo_surface_t* surface, const TMfDevice& device);
  ~TMetaCanvas();
  TMetaCanvas(const TMetaCanvas&) = delete;
  TMetaCanvas& operator=(const TMetaCanvas&) = delete;

  TMfLimits limits;

  // ---- object table
  // Sizes the table (slots 0..count-1); existing objects are dropped.
  void SetTableSize(int count);
  int TableSize() const { return int(table_.size()); }
  // Puts obj into the lowest free slot (WMF); -1 when the table is full.
  int AddObject(TMfObject obj);
  // Puts obj into slot index (EMF); false when index is outside the table.
  bool SetObject(int index, TMfObject obj);
  // Selects the object of slot index into the context; false when index is
  // outside the table. An empty slot selects nothing.
  bool SelectObject(int index);
  // EMF stock objects (index without the 0x80000000 flag).
  void SelectStockObject(int stock);
  bool DeleteObject(int index);
  // Changes entries start.. of the palette in slot index (index < 0: the
  // selected palette). Entries past 1024 are ignored.
  void SetPaletteEntries(int index, int start, const std::vector<TMfColor>& entries);
  const TMfObject* Object(int index) const;

  // ---- state
  void SaveDC();
  // n < 0: that many levels back; n > 0: the absolute level n. False when no
  // such level exists (nothing changes then).
  bool RestoreDC(int n);
  void SetMapMode(int mode);
  int MapMode() const { return s_.mapMode; }
  void SetWindowOrg(double x, double y);
  void SetWindowExt(double x, double y);
  void SetViewportOrg(double x, double y);
  void SetViewportExt(double x, double y);
  void OffsetWindowOrg(double dx, double dy);
  void OffsetViewportOrg(double dx, double dy);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  // When the window/viewport records must not change the viewport (WMF:
  // the viewport belongs to the player, which maps the picture frame onto
  // the raster).
  void LockViewport(bool locked) { viewportLocked_ = locked; }
  // World transform: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
  void SetWorldTransform(const TMfXform& x);
  // 1 identity, 2 left multiply, 3 right multiply, 4 set.
  void ModifyWorldTransform(const TMfXform& x, int mode);
  void SetBkColor(TMfColor c) { s_.bkColor = c; }
  void SetTextColor(TMfColor c) { s_.textColor = c; }
  void SetBkMode(int m) { s_.bkMode = m; }
  void SetPolyFillMode(int m) { s_.polyFillMode = m; }
  void SetROP2(int r) { s_.rop2 = r; }
  void SetStretchMode(int m) { s_.stretchMode = m; }
  void SetTextAlign(int a) { s_.textAlign = a; }
  void SetTextCharExtra(double e) { s_.charExtra = e; }
  void SetArcDirection(int d) { s_.arcDirection = d; }
  void SetMiterLimit(double m) { s_.miterLimit = m; }
  void SetBrushOrg(double x, double y) {
    s_.brushOrgX = x;
    s_.brushOrgY = y;
  }
  void MoveTo(TMfPoint p) { s_.cur = p; }
  // The pen or brush of the DC_PEN / DC_BRUSH stock objects.
  void SetDCPenColor(TMfColor c) { s_.dcPenColor = c; }
  void SetDCBrushColor(TMfColor c) { s_.dcBrushColor = c; }

  // ---- lines and shapes (logical coordinates)
  void LineTo(TMfPoint p);
  void Polyline(const std::vector<TMfPoint>& pts);
  void PolylineTo(const std::vector<TMfPoint>& pts);
  void PolyPolyline(const std::vector<std::vector<TMfPoint>>& lines);
  void Polygon(const std::vector<TMfPoint>& pts);
  void PolyPolygon(const std::vector<std::vector<TMfPoint>>& polys);
  void PolyBezier(const std::vector<TMfPoint>& pts);
  void PolyBezierTo(const std::vector<TMfPoint>& pts);
  // types: PT_MOVETO 6, PT_LINETO 2, PT_BEZIERTO 4, with PT_CLOSEFIGURE 1.
  void PolyDraw(const std::vector<TMfPoint>& pts, const std::vector<uint8_t>& types);
  void Rectangle(TMfBox b);
  void RoundRect(TMfBox b, double cornerW, double cornerH);
  void Ellipse(TMfBox b);
  void Arc(TMfBox b, TMfPoint start, TMfPoint end);
  void ArcTo(TMfBox b, TMfPoint start, TMfPoint end);
  void Chord(TMfBox b, TMfPoint start, TMfPoint end);
  void Pie(TMfBox b, TMfPoint start, TMfPoint end);
  void AngleArc(TMfPoint centre, double radius, double startDeg, double sweepDeg);
  void SetPixel(TMfPoint p, TMfColor c);

  // ---- paths
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath();
  void StrokePath();
  void StrokeAndFillPath();
  void SelectClipPath(int mode);
  void FlattenPath() {}
  void WidenPath() {}

  // ---- clipping (logical rectangles; regions in their own units)
  void IntersectClipRect(TMfBox b);
  void ExcludeClipRect(TMfBox b);
  void OffsetClipRgn(double dx, double dy);
  // region null: RGN_COPY resets the clip to the whole picture.
  void SelectClipRegion(const TMfRegion* region, int mode);
  void FillRegion(const TMfRegion& region, const TMfBrush& brush);
  void FrameRegion(const TMfRegion& region, const TMfBrush& brush, double w, double h);
  void PaintRegion(const TMfRegion& region);
  void InvertRegion(const TMfRegion& region);

  // ---- bitmaps
  // Draws the part (sx, sy, sw, sh) of dib (pixels, top-down) into the
  // logical rectangle (x, y, w, h) with the raster operation rop. With
  // blend: constant alpha 0..255 and per-pixel alpha from the DIB.
  struct TBlend {
    int constantAlpha = 255;
    bool perPixel = false;
  };
  void DrawDib(double x, double y, double w, double h, const TMfDib& dib, double sx, double sy, double sw,
               double sh, uint32_t rop, const TBlend* blend = nullptr,
               std::optional<TMfColor> transparentColor = std::nullopt);
  // A raster operation without a source bitmap over the logical rectangle.
  void PatBlt(double x, double y, double w, double h, uint32_t rop);

  // ---- text
  struct TTextRun {
    TMfPoint ref;
    std::u32string text;
    std::vector<double> dx;  // logical advances (pairs with ETO_PDY); may be empty
    uint32_t options = 0;
    std::optional<TMfBox> rect;
    int graphicsMode = GM_COMPATIBLE;
  };
  void TextOut(const TTextRun& run);
  const TMfFont& Font() const { return s_.font; }

  // ---- palette lookups for PALETTEINDEX colours and DIB_PAL_COLORS tables
  TMfColor ResolveColor(TMfColor c) const;
  const TMfPalette& SelectedPalette() const { return s_.palette; }

  // Raster pixels per logical unit along x and y at the current mapping.
  double ScaleX() const;
  double ScaleY() const;
  // Counts of what was skipped (tests and diagnostics).
  int skippedOps = 0;

 private:
  struct TClip {
    std::shared_ptr<cairo_region_t> region;  // raster pixels; never null
    struct TPathClip {
      TMfPath path;
      bool evenOdd = false;
      bool invert = false;
    };
    std::vector<TPathClip> paths;
  };
  struct TState {
    int mapMode = MM_TEXT;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    TMfXform world;
    TMfPen pen;
    TMfBrush brush;
    TMfFont font;
    TMfPalette palette;
    bool dcPen = false, dcBrush = false;
    TMfColor dcPenColor = 0, dcBrushColor = 0xFFFFFF;
    TMfColor textColor = 0, bkColor = 0xFFFFFF;
    int bkMode = OPAQUE, polyFillMode = ALTERNATE, rop2 = 13, stretchMode = BLACKONWHITE, textAlign = 0;
    int arcDirection = AD_COUNTERCLOCKWISE;
    double miterLimit = 10, charExtra = 0;
    double brushOrgX = 0, brushOrgY = 0;
    TMfPoint cur;
    TClip clip;
  };

  // logical -> raster
  TMfXform Matrix() const;
  TMfPoint Map(const TMfXform& m, TMfPoint p) const { return m.Apply(p); }
  bool UsableMatrix(const TMfXform& m) const;
  void ApplyFixedExtents();

  // path building in raster space
  void AddPolyline(TMfPath& out, const std::vector<TMfPoint>& pts, const TMfXform& m, bool close);
  void AddEllipseArc(TMfPath& out, TMfBox box, double a0, double sweep, const TMfXform& m, bool moveFirst);
  bool ArcAngles(TMfBox box, TMfPoint start, TMfPoint end, double& a0, double& sweep, bool clockwiseOnScreen);
  enum class Shape { Box, Round, Ellipse, Arc, Chord, Pie };
  void DrawShape(Shape kind, TMfBox b, double rw, double rh, TMfPoint p1, TMfPoint p2);

  // painting
  void Fill(const TMfPath& path, bool evenOdd);
  void FillWith(const TMfPath& path, bool evenOdd, const TMfBrush& brush);
  void Stroke(const TMfPath& path, bool closedShape);
  bool SetBrushSource(const TMfBrush& brush);
  void SetColorSource(TMfColor c);
  bool SetRop2Operator(TMfColor& colour);
  double PenWidthPixels() const;
  const TMfPen& CurrentPen() const;
  const TMfBrush& CurrentBrush() const;
  void EmitPath(const TMfPath& path, double offset);
  void PrepareClip();
  void ClipChanged() { clipDirty_ = true; }
  bool Recording() const { return recording_; }
  void AppendToPath(const TMfPath& p, bool continueFigure = false);
  std::shared_ptr<cairo_region_t> RegionToRaster(const TMfRegion& region);
  void RegionCombine(cairo_region_t* region, int mode);
  void FillRasterRegion(cairo_region_t* region);
  TMfPath RectPath(TMfBox b, const TMfXform& m) const;

  cairo_surface_t* surface_;
  cairo_t* cr_;
  int width_, height_;
  TMfDevice device_;
  TState s_;
  std::vector<TState> saved_;
  std::vector<std::optional<TMfObject>> table_;
  bool viewportLocked_ = false;
  bool clipDirty_ = true;
  bool recording_ = false;
  TMfPath path_;      // the path bracket's figures (raster space)
  bool pathOpen_ = false;  // a figure is open in path_
};

}  // namespace lumora::metafile
