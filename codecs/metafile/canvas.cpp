/*
 * Plays GDI-style drawing calls onto a cairo image surface. Drawing state sits in s_, which SaveDC
 * and RestoreDC stack; selecting an object from table_ copies it into s_. A drawing call takes
 * Matrix(), which goes from logical units straight to raster pixels, and builds a TMfPath already
 * in raster coordinates. That path is either appended to path_ while a path bracket is recording,
 * or goes to Fill and Stroke. Painting first lets PrepareClip bring cairo's clip in line with
 * s_.clip, then works inside a cairo_save and cairo_restore pair. Several operations that are
 * refused or only approximated are counted in skippedOps instead of stopping the picture.
 */
#include "codecs/metafile/canvas.h"

#include <algorithm>
#include <cmath>

namespace lumora::metafile {

namespace {

// Raster coordinates beyond this are refused: cairo keeps coordinates as
// 24.8 fixed-point numbers, and nothing of a picture of at most a few ten
// thousand pixels lies that far out.
constexpr double kCoordLimit = 4.0e6;
constexpr double kPi = 3.14159265358979323846;
// A dashed line needing more dashes than this is drawn solid.
constexpr double kMaxDashes = 1.0e6;

struct Rgb {
  double r, g, b;
};
// Colours carry red in the low byte, as COLORREF does: 0x0000FF becomes {1, 0, 0}. The top byte is
// ignored here, so palette references must go through ResolveColor first.
Rgb ToRgb(TMfColor c) { return {(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0}; }

cairo_region_t* FullRegion(int w, int h) {
  cairo_rectangle_int_t r{0, 0, w, h};
  return cairo_region_create_rectangle(&r);
}

// Takes over the caller's reference; the region is destroyed with the last shared_ptr to it.
std::shared_ptr<cairo_region_t> Share(cairo_region_t* r) {
  return std::shared_ptr<cairo_region_t>(r, cairo_region_destroy);
}

// The comparisons are negated so that NaN fails them and ends up at -4000000 instead of reaching
// lround. Limiting before the conversion also keeps the int cast in range.
int ClampInt(double v) {
  if (!(v > -kCoordLimit)) return int(-kCoordLimit);
  if (!(v < kCoordLimit)) return int(kCoordLimit);
  return int(std::lround(v));
}

// The logical pens, brushes and palette a context starts with.
TMfPalette DefaultPalette() {
  static const TMfColor k[20] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
                                 0xC0C0C0, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF,
                                 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
  TMfPalette p;
  p.entries.assign(k, k + 20);
  return p;
}

}  // namespace

// The canvas starts with the whole raster as its clip and the default palette. surface must be an
// image surface, since its pixel size is read through the image surface calls.
TMetaCanvas::TMetaCanvas(cairo_surface_t* surface, const TMfDevice& device)
    : surface_(surface),
      cr_(cairo_create(surface)),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      device_(device) {
  s_.clip.region = Share(FullRegion(width_, height_));
  s_.palette = DefaultPalette();
  s_.font.face.clear();
}

// Frees the drawing context alone; surface_ is not destroyed here.
TMetaCanvas::~TMetaCanvas() { cairo_destroy(cr_); }

// ---------------------------------------------------------------- objects

void TMetaCanvas::SetTableSize(int count) {
  // Empties the whole table as well as sizing it, so objects created earlier are gone. A negative
  // count gives a table of size zero.
  table_.assign(size_t(std::max(count, 0)), std::nullopt);
}

// Puts the object in the lowest free slot, so a deleted object's index is the next to be reused.
// Returns -1 when the table is full; the table does not grow.
int TMetaCanvas::AddObject(TMfObject obj) {
  for (size_t i = 0; i < table_.size(); ++i)
    if (!table_[i]) {
      table_[i] = std::move(obj);
      return int(i);
    }
  return -1;
}

bool TMetaCanvas::SetObject(int index, TMfObject obj) {
  if (index < 0 || size_t(index) >= table_.size()) return false;
  table_[size_t(index)] = std::move(obj);
  return true;
}

// The pointer leads into the table, so it holds only until the slot is replaced or deleted or the
// table is sized anew. An empty slot and a bad index both give null.
const TMfObject* TMetaCanvas::Object(int index) const {
  if (index < 0 || size_t(index) >= table_.size() || !table_[size_t(index)]) return nullptr;
  return &*table_[size_t(index)];
}

// Copies the object into the state, so deleting or replacing the slot later does not take the pen
// or brush away from the context. An empty slot changes nothing yet still returns true; only an
// index outside the table returns false.
bool TMetaCanvas::SelectObject(int index) {
  if (index < 0 || size_t(index) >= table_.size()) return false;
  const auto& slot = table_[size_t(index)];
  if (!slot) return true;
  if (auto* p = std::get_if<TMfPen>(&*slot)) {
    s_.pen = *p;
    // A pen from the table ends the effect of stock object 19, otherwise CurrentPen would go on
    // returning the dcPenColor pen.
    s_.dcPen = false;
  } else if (auto* b = std::get_if<TMfBrush>(&*slot)) {
    s_.brush = *b;
    s_.dcBrush = false;
  } else if (auto* f = std::get_if<TMfFont>(&*slot)) {
    s_.font = *f;
  } else if (auto* pal = std::get_if<TMfPalette>(&*slot)) {
    s_.palette = *pal;
  } else if (auto* r = std::get_if<TMfRegion>(&*slot)) {
    // Selecting a region replaces the clip, including any clip paths collected so far.
    SelectClipRegion(r, RGN_COPY);
  }
  return true;
}

// Stock objects are built on the spot and use no table slot. Numbers 18 and 19 only switch a flag,
// after which CurrentBrush and CurrentPen make a brush or pen from the separate DC colours;
// choosing another stock brush or pen clears that flag again.
void TMetaCanvas::SelectStockObject(int stock) {
  auto brush = [&](int style, TMfColor c) {
    s_.brush = TMfBrush{};
    s_.brush.style = style;
    s_.brush.color = c;
    s_.dcBrush = false;
  };
  auto pen = [&](int style, TMfColor c) {
    s_.pen = TMfPen{};
    s_.pen.style = style;
    s_.pen.color = c;
    s_.dcPen = false;
  };
  switch (stock) {
    case 0: brush(BS_SOLID, 0xFFFFFF); break;
    case 1: brush(BS_SOLID, 0xC0C0C0); break;
    case 2: brush(BS_SOLID, 0x808080); break;
    case 3: brush(BS_SOLID, 0x404040); break;
    case 4: brush(BS_SOLID, 0x000000); break;
    case 5: brush(BS_NULL, 0); break;
    case 6: pen(PS_SOLID, 0xFFFFFF); break;
    case 7: pen(PS_SOLID, 0x000000); break;
    case 8: pen(PS_NULL, 0); break;
    case 10: case 11: case 16: s_.font = TMfFont{}; s_.font.face = "monospace"; break;
    case 12: case 13: case 14: case 17: s_.font = TMfFont{}; break;
    case 15: s_.palette = DefaultPalette(); break;
    case 18: s_.dcBrush = true; break;
    case 19: s_.dcPen = true; break;
    default: ++skippedOps; break;
  }
}

bool TMetaCanvas::DeleteObject(int index) {
  if (index < 0 || size_t(index) >= table_.size()) return false;
  table_[size_t(index)].reset();
  return true;
}

// A negative index edits the context's own palette, any other index the palette object in that
// slot. Entries past 1023 are dropped. A gap before start is filled with black: three entries at
// start 5 in a palette of four give eight entries, with number 4 set to 0.
void TMetaCanvas::SetPaletteEntries(int index, int start, const std::vector<TMfColor>& entries) {
  TMfPalette* pal = &s_.palette;
  if (index >= 0) {
    if (size_t(index) >= table_.size() || !table_[size_t(index)]) return;
    pal = std::get_if<TMfPalette>(&*table_[size_t(index)]);
    if (!pal) return;
  }
  if (start < 0 || start >= 1024) return;
  for (size_t i = 0; i < entries.size() && start + i < 1024; ++i) {
    if (pal->entries.size() <= start + i) pal->entries.resize(start + i + 1, 0);
    pal->entries[start + i] = entries[i];
  }
}

// A top byte of 1 marks a palette index in the low 16 bits; any other top byte is dropped. With
// the default palette 0x0100000D picks entry 13, which is 0x0000FF or red. An index past the end
// gives black.
TMfColor TMetaCanvas::ResolveColor(TMfColor c) const {
  if ((c >> 24) == 1) {
    const size_t i = c & 0xFFFF;
    return i < s_.palette.entries.size() ? s_.palette.entries[i] & 0xFFFFFF : 0;
  }
  return c & 0xFFFFFF;
}

// ---------------------------------------------------------------- state

void TMetaCanvas::SaveDC() {
  // GDI has no depth limit; past ours the oldest saved state is dropped, so
  // a stream of SaveDC records cannot grow memory without bound.
  if (int(saved_.size()) >= limits.maxSaveDepth) saved_.erase(saved_.begin());
  saved_.push_back(s_);
  // The saved state gets a region of its own instead of sharing the one still in use.
  saved_.back().clip.region = Share(cairo_region_copy(s_.clip.region.get()));
}

// Negative n counts back from the newest saved state, positive n counts from the oldest, starting
// at 1. With three states saved, -1 restores index 2 and 1 restores index 0. The restored state
// and the ones saved after it are then dropped, so a state can be restored once only. Zero or a
// number out of range changes nothing.
bool TMetaCanvas::RestoreDC(int n) {
  int64_t index;
  if (n < 0)
    index = int64_t(saved_.size()) + n;
  else if (n > 0)
    index = int64_t(n) - 1;
  else
    return false;
  if (index < 0 || index >= int64_t(saved_.size())) return false;
  s_ = saved_[size_t(index)];
  saved_.resize(size_t(index));
  // The restored state may carry another clip than the one cairo holds now, so it has to be
  // applied again before the next drawing.
  ClipChanged();
  return true;
}

void TMetaCanvas::ApplyFixedExtents() {
  // Logical units per millimetre of each fixed mode; y grows upwards in all
  // of them.
  double mm;
  // Each value is the length of one logical unit in millimetres. In MM_LOMETRIC on a device of 4
  // pixels per millimetre, 100 units are 10 mm, or 40 pixels. The negative viewport height below
  // is what turns the y axis upwards.
  switch (s_.mapMode) {
    case MM_LOMETRIC: mm = 0.1; break;
    case MM_HIMETRIC: mm = 0.01; break;
    case MM_LOENGLISH: mm = 0.254; break;
    case MM_HIENGLISH: mm = 0.0254; break;
    case MM_TWIPS: mm = 25.4 / 1440; break;
    default:
      // MM_TEXT ends here: one unit is one device pixel and y runs downwards.
      s_.winExtX = s_.winExtY = s_.vpExtX = s_.vpExtY = 1;
      return;
  }
  s_.winExtX = s_.winExtY = 1;
  s_.vpExtX = mm * device_.pixelsPerMmX;
  s_.vpExtY = -mm * device_.pixelsPerMmY;
}

void TMetaCanvas::SetMapMode(int mode) {
  if (mode < MM_TEXT || mode > MM_ANISOTROPIC) {
    ++skippedOps;
    return;
  }
  s_.mapMode = mode;
  // Isotropic and anisotropic keep the extents they find.
  if (mode != MM_ISOTROPIC && mode != MM_ANISOTROPIC) ApplyFixedExtents();
}

void TMetaCanvas::SetWindowOrg(double x, double y) {
  s_.winOrgX = x;
  s_.winOrgY = y;
}

void TMetaCanvas::SetWindowExt(double x, double y) {
  if (s_.mapMode != MM_ISOTROPIC && s_.mapMode != MM_ANISOTROPIC) return;
  // Refusing zero also matters to Matrix, which divides by the window extents.
  if (x == 0 || y == 0) return;  // GDI refuses empty extents
  s_.winExtX = x;
  s_.winExtY = y;
}

void TMetaCanvas::SetViewportOrg(double x, double y) {
  // While viewportLocked_ is set, the viewport calls are ignored and the picture can only change
  // its window side of the mapping.
  if (viewportLocked_) return;
  s_.vpOrgX = x;
  s_.vpOrgY = y;
}

void TMetaCanvas::SetViewportExt(double x, double y) {
  if (viewportLocked_) return;
  if (s_.mapMode != MM_ISOTROPIC && s_.mapMode != MM_ANISOTROPIC) return;
  if (x == 0 || y == 0) return;
  s_.vpExtX = x;
  s_.vpExtY = y;
}

void TMetaCanvas::OffsetWindowOrg(double dx, double dy) {
  s_.winOrgX += dx;
  s_.winOrgY += dy;
}

void TMetaCanvas::OffsetViewportOrg(double dx, double dy) {
  if (viewportLocked_) return;
  s_.vpOrgX += dx;
  s_.vpOrgY += dy;
}

void TMetaCanvas::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  // Goes through SetWindowExt, so the map mode check applies here too and a scale that would make
  // an extent zero leaves the old one in place.
  SetWindowExt(s_.winExtX * xNum / xDenom, s_.winExtY * yNum / yDenom);
}

void TMetaCanvas::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt(s_.vpExtX * xNum / xDenom, s_.vpExtY * yNum / yDenom);
}

// A transform that is not finite or has almost no area is refused and the previous one stays,
// since shapes drawn through it would collapse to a line or a point.
void TMetaCanvas::SetWorldTransform(const TMfXform& x) {
  if (!x.Finite() || std::fabs(x.Det()) < 1e-12) {
    ++skippedOps;
    return;
  }
  s_.world = x;
}

// Mode 1 resets to the identity. The other modes build the result first and pass it to
// SetWorldTransform, so a product that turns out degenerate is refused there and the old transform
// survives.
void TMetaCanvas::ModifyWorldTransform(const TMfXform& x, int mode) {
  TMfXform r;
  switch (mode) {
    case 1: s_.world = TMfXform{}; return;
    case 2: r = s_.world.After(x); break;   // x first, then the old transform
    case 3: r = x.After(s_.world); break;   // the old transform first, then x
    case 4: r = x; break;
    default: ++skippedOps; return;
  }
  SetWorldTransform(r);
}

TMfXform TMetaCanvas::Matrix() const {
  double sx = s_.vpExtX / s_.winExtX, sy = s_.vpExtY / s_.winExtY;
  if (s_.mapMode == MM_ISOTROPIC) {
    // Isotropic mapping uses the smaller of the two scales for both axes but keeps each sign.
    // Window 100 by 100 on viewport 200 by -300 gives 2 and -3, which become 2 and -2.
    const double m = std::min(std::fabs(sx), std::fabs(sy));
    sx = std::copysign(m, sx);
    sy = std::copysign(m, sy);
  }
  // page: device = (p - windowOrg) * s + viewportOrg; then device -> raster.
  TMfXform page;
  page.m11 = sx * device_.scaleX;
  page.m22 = sy * device_.scaleY;
  page.dx = ((-s_.winOrgX) * sx + s_.vpOrgX - device_.originX) * device_.scaleX;
  page.dy = ((-s_.winOrgY) * sy + s_.vpOrgY - device_.originY) * device_.scaleY;
  // The world transform is applied first, then the window and viewport mapping, and the device
  // scale last.
  return page.After(s_.world);
}

// Callers check this before mapping points. Besides NaN and infinity it rejects matrices that
// flatten the picture and factors of 1e9 or more, which would throw ordinary coordinates far off
// the raster.
bool TMetaCanvas::UsableMatrix(const TMfXform& m) const {
  if (!m.Finite()) return false;
  const double det = m.Det();
  return std::isfinite(det) && std::fabs(det) > 1e-18 && std::fabs(m.m11) < 1e9 && std::fabs(m.m12) < 1e9 &&
         std::fabs(m.m21) < 1e9 && std::fabs(m.m22) < 1e9;
}

// Length in raster pixels of one logical unit along x, which stays right under rotation, where m11
// alone would shrink towards zero.
double TMetaCanvas::ScaleX() const {
  const TMfXform m = Matrix();
  return std::hypot(m.m11, m.m12);
}

double TMetaCanvas::ScaleY() const {
  const TMfXform m = Matrix();
  return std::hypot(m.m21, m.m22);
}

// ---------------------------------------------------------------- paths

void TMetaCanvas::AddPolyline(TMfPath& out, const std::vector<TMfPoint>& pts, const TMfXform& m, bool close) {
  if (pts.empty()) return;
  out.MoveTo(m.Apply(pts[0]));
  for (size_t i = 1; i < pts.size(); ++i) out.LineTo(m.Apply(pts[i]));
  if (close) out.Close();
}

// An elliptic arc of the box's inscribed ellipse from parametric angle a0
// over sweep (radians, positive = increasing angle), as cubic curves.
void TMetaCanvas::AddEllipseArc(TMfPath& out, TMfBox box, double a0, double sweep, const TMfXform& m,
                                bool moveFirst) {
  const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const double rx = std::fabs(box.right - box.left) / 2, ry = std::fabs(box.bottom - box.top) / 2;
  // One cubic curve covers at most a quarter turn. A sweep of 100 degrees takes two curves of 50
  // degrees each, and subtracting 1e-9 keeps rounding from splitting an exact quarter in two. A
  // zero sweep still yields one curve, so the loop runs at least once.
  const int n = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / n;
  // Distance of the control points along the tangent, in radii: about 0.5523 for a quarter turn.
  // It has the sign of step, so arcs with a negative sweep need no separate case.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto at = [&](double a) { return TMfPoint{cx + rx * std::cos(a), cy + ry * std::sin(a)}; };
  TMfPoint p0 = at(a0);
  // Without moveFirst a straight line joins the current point to the start of the arc. Pie, ArcTo,
  // AngleArc and the sides of a rounded rectangle rely on it.
  if (moveFirst)
    out.MoveTo(m.Apply(p0));
  else
    out.LineTo(m.Apply(p0));
  double a = a0;
  for (int i = 0; i < n; ++i) {
    const double b = a + step;
    const TMfPoint p3 = at(b);
    const TMfPoint c1{p0.x - k * rx * std::sin(a), p0.y + k * ry * std::cos(a)};
    const TMfPoint c2{p3.x + k * rx * std::sin(b), p3.y - k * ry * std::cos(b)};
    out.CurveTo(m.Apply(c1), m.Apply(c2), m.Apply(p3));
    p0 = p3;
    a = b;
  }
}

// Start angle and sweep of the arc between the radials through start and
// end, drawn counterclockwise (or clockwise) as seen on the raster.
bool TMetaCanvas::ArcAngles(TMfBox box, TMfPoint start, TMfPoint end, double& a0, double& sweep,
                            bool clockwiseOnScreen) {
  const double cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const double rx = std::fabs(box.right - box.left) / 2, ry = std::fabs(box.bottom - box.top) / 2;
  // A box without width or height has no angles to speak of, and the divisions below would fail.
  if (rx <= 0 || ry <= 0) return false;
  // Dividing by the radii gives the parametric angle that AddEllipseArc expects, not the angle
  // seen in the picture. In a box 200 wide and 100 high, the radial through the lower right corner
  // is drawn at about 27 degrees but has parameter 45 degrees. The point need not lie on the
  // ellipse.
  a0 = std::atan2((start.y - cy) / ry, (start.x - cx) / rx);
  const double a1 = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
  // In a y-down space increasing angles run clockwise.
  double d = a1 - a0;
  // Brings the sweep to the sign of the wanted direction. From 0 to 90 degrees clockwise is +90,
  // counterclockwise -270. Equal angles give a full turn and not an empty arc, because zero is
  // moved on as well.
  if (clockwiseOnScreen) {
    while (d <= 0) d += 2 * kPi;
  } else {
    while (d >= 0) d -= 2 * kPi;
  }
  // A difference that rounding left a hair short of a full turn becomes exactly one, so the
  // ellipse closes.
  if (std::fabs(std::fabs(d) - 2 * kPi) < 1e-12) d = clockwiseOnScreen ? 2 * kPi : -2 * kPi;
  sweep = d;
  return true;
}

TMfPath TMetaCanvas::RectPath(TMfBox b, const TMfXform& m) const {
  TMfPath p;
  p.MoveTo(m.Apply({b.left, b.top}));
  p.LineTo(m.Apply({b.right, b.top}));
  p.LineTo(m.Apply({b.right, b.bottom}));
  p.LineTo(m.Apply({b.left, b.bottom}));
  p.Close();
  return p;
}

void TMetaCanvas::AppendToPath(const TMfPath& p, bool continueFigure) {
  // A piece that would pass the limit is dropped whole, not cut short, and what was recorded
  // before it stays.
  if (int64_t(path_.PointCount() + p.PointCount()) > limits.maxPathPoints) {
    ++skippedOps;
    return;
  }
  path_.Append(p, continueFigure);
}

// ---------------------------------------------------------------- painting

const TMfPen& TMetaCanvas::CurrentPen() const {
  if (s_.dcPen) {
    // The reference stays good until the next call on this thread, when the pen is built anew.
    // Stroke holds it while PenWidthPixels calls this method again, which works because the same
    // state yields the same values. Copy the pen if the state may change while it is in use.
    static thread_local TMfPen dc;
    dc = TMfPen{};
    dc.color = s_.dcPenColor;
    return dc;
  }
  return s_.pen;
}

const TMfBrush& TMetaCanvas::CurrentBrush() const {
  if (s_.dcBrush) {
    static thread_local TMfBrush dc;
    dc = TMfBrush{};
    dc.color = s_.dcBrushColor;
    return dc;
  }
  return s_.brush;
}

// Replaces cairo's current path. Points and operations are stored apart, so k moves on by one for
// a move or line, by three for a curve and not at all for a close. Nothing is painted here;
// callers add to the path, fill, stroke or clip.
void TMetaCanvas::EmitPath(const TMfPath& path, double offset) {
  cairo_new_path(cr_);
  const auto& pts = path.Points();
  size_t k = 0;
  for (auto op : path.Ops()) {
    switch (op) {
      case TMfPath::kMove:
        cairo_move_to(cr_, pts[k].x + offset, pts[k].y + offset);
        ++k;
        break;
      case TMfPath::kLine:
        cairo_line_to(cr_, pts[k].x + offset, pts[k].y + offset);
        ++k;
        break;
      case TMfPath::kCurve:
        cairo_curve_to(cr_, pts[k].x + offset, pts[k].y + offset, pts[k + 1].x + offset, pts[k + 1].y + offset,
                       pts[k + 2].x + offset, pts[k + 2].y + offset);
        k += 3;
        break;
      case TMfPath::kClose:
        cairo_close_path(cr_);
        break;
    }
  }
}

// The clip is the region intersected with each clip path in turn. It is sent to cairo only when
// marked as changed. Callers must run this before their cairo_save: inside the pair, cairo_restore
// would bring back the old clip while clipDirty_ already says that the new one is set.
void TMetaCanvas::PrepareClip() {
  if (!clipDirty_) return;
  clipDirty_ = false;
  cairo_reset_clip(cr_);
  cairo_region_t* r = s_.clip.region.get();
  cairo_rectangle_int_t ext;
  cairo_region_get_extents(r, &ext);
  // One rectangle covering the raster needs no clip at all. An empty region has zero rectangles
  // and so is not full; clipping to the empty path below then hides all drawing, as it must.
  const bool full = cairo_region_num_rectangles(r) == 1 && ext.x <= 0 && ext.y <= 0 &&
                    ext.x + ext.width >= width_ && ext.y + ext.height >= height_;
  if (!full) {
    cairo_new_path(cr_);
    const int n = cairo_region_num_rectangles(r);
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t rc;
      cairo_region_get_rectangle(r, i, &rc);
      cairo_rectangle(cr_, rc.x, rc.y, rc.width, rc.height);
    }
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
  }
  for (const auto& pc : s_.clip.paths) {
    EmitPath(pc.path, 0);
    if (pc.invert) {
      // To keep what lies outside the path, a rectangle one pixel larger than the raster on each
      // side is added. Under the even-odd rule this turns the inside of the path into a hole.
      cairo_rectangle(cr_, -1, -1, width_ + 2, height_ + 2);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
      cairo_set_fill_rule(cr_, pc.evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    }
    cairo_clip(cr_);
  }
  // Leaves no clip outline behind for the next drawing to pick up.
  cairo_new_path(cr_);
}

void TMetaCanvas::SetColorSource(TMfColor c) {
  const Rgb v = ToRgb(ResolveColor(c));
  cairo_set_source_rgb(cr_, v.r, v.g, v.b);
}

// Binary raster operations of pens and brushes, as near as cairo's
// operators come to them. False: nothing is drawn.
bool TMetaCanvas::SetRop2Operator(TMfColor& colour) {
  // May replace colour, so callers set their source colour after this call. The operator stays set
  // in cairo, and callers keep it within cairo_save and cairo_restore so that it does not reach
  // the next drawing.
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  switch (s_.rop2) {
    case 1: colour = 0; break;                        // R2_BLACK
    // The colour is resolved before it is inverted, since a palette reference would otherwise have
    // its index bits flipped. Red, 0x0000FF, becomes 0xFFFF00.
    case 4: colour = ~ResolveColor(colour) & 0xFFFFFF; break;  // R2_NOTCOPYPEN
    // The difference from white is 1 minus the destination, which inverts what is there whatever
    // the pen colour.
    case 6: colour = 0xFFFFFF; op = CAIRO_OPERATOR_DIFFERENCE; break;  // R2_NOT
    case 7: op = CAIRO_OPERATOR_DIFFERENCE; break;    // R2_XORPEN
    case 9: op = CAIRO_OPERATOR_MULTIPLY; break;      // R2_MASKPEN
    case 10: colour = ~ResolveColor(colour) & 0xFFFFFF; op = CAIRO_OPERATOR_DIFFERENCE; break;  // R2_NOTXORPEN
    case 11: return false;                            // R2_NOP
    case 15: op = CAIRO_OPERATOR_LIGHTEN; break;      // R2_MERGEPEN
    case 16: colour = 0xFFFFFF; break;                // R2_WHITE
    default: break;
  }
  cairo_set_operator(cr_, op);
  return true;
}

// Sets both operator and source in cairo. False means that nothing is to be painted, because of a
// null brush, a raster operation that draws nothing or a tile that could not be made. A hatch
// outside 0 to 5 or a pattern without a bitmap falls back to the plain colour.
bool TMetaCanvas::SetBrushSource(const TMfBrush& brush) {
  if (brush.style == BS_NULL) return false;
  TMfColor colour = brush.color;
  if (!SetRop2Operator(colour)) return false;
  // Size of one tile pixel on the raster. The lower limit keeps the divisions in the pattern
  // matrix away from zero.
  const double unitX = std::max(device_.scaleX, 1e-3), unitY = std::max(device_.scaleY, 1e-3);
  const double orgX = (s_.brushOrgX - device_.originX) * device_.scaleX;
  const double orgY = (s_.brushOrgY - device_.originY) * device_.scaleY;
  cairo_surface_t* tile = nullptr;
  if (brush.style == BS_HATCHED && brush.hatch >= 0 && brush.hatch <= 5) {
    TMfDib d;
    d.width = d.height = 8;
    // Swaps red and blue, since the tile holds ARGB while colours here have red lowest: 0x0000FF
    // becomes 0xFFFF0000.
    const uint32_t fg = 0xFF000000u | (ResolveColor(colour) & 0xFF) << 16 | (ResolveColor(colour) & 0xFF00) |
                        (ResolveColor(colour) >> 16 & 0xFF);
    const TMfColor bk = ResolveColor(s_.bkColor);
    const uint32_t bg = s_.bkMode == OPAQUE ? (0xFF000000u | (bk & 0xFF) << 16 | (bk & 0xFF00) | (bk >> 16 & 0xFF)) : 0;
    d.argb.assign(64, bg);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        bool on = false;
        switch (brush.hatch) {
          case 0: on = y == 7; break;                 // HS_HORIZONTAL
          case 1: on = x == 7; break;                 // HS_VERTICAL
          case 2: on = x == y; break;                 // HS_FDIAGONAL
          case 3: on = x + y == 7; break;             // HS_BDIAGONAL
          case 4: on = x == 7 || y == 7; break;       // HS_CROSS
          case 5: on = x == y || x + y == 7; break;   // HS_DIAGCROSS
        }
        if (on) d.argb[size_t(y * 8 + x)] = fg;
      }
    tile = d.Surface(false);
  } else if ((brush.style == BS_DIBPATTERN || brush.style == BS_PATTERN) && brush.pattern &&
             brush.pattern->width > 0) {
    // Monochrome and device-dependent patterns take the text and background colours of the moment
    // they are painted, not of the moment the brush was selected.
    const bool recolour = brush.mono || brush.pattern->deviceDependent;
    tile = brush.pattern->Surface(false, recolour, ResolveColor(s_.textColor), ResolveColor(s_.bkColor));
  } else {
    const Rgb v = ToRgb(ResolveColor(colour));
    cairo_set_source_rgb(cr_, v.r, v.g, v.b);
    return true;
  }
  if (cairo_surface_status(tile) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(tile);
    return false;
  }
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
  // The pattern holds its own reference to the surface, so ours can go at once; the same goes for
  // the pattern after cairo_set_source.
  cairo_surface_destroy(tile);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
  cairo_matrix_t pm;
  // A cairo pattern matrix leads from the raster to the tile, hence the reciprocals. With unitX 2
  // and orgX 10, raster x 10 falls on tile column 0 and x 12 on column 1. The brush origin thus
  // fixes the tile's phase, and neighbouring shapes share one continuous pattern.
  cairo_matrix_init(&pm, 1 / unitX, 0, 0, 1 / unitY, -orgX / unitX, -orgY / unitY);
  cairo_pattern_set_matrix(pat, &pm);
  cairo_set_source(cr_, pat);
  cairo_pattern_destroy(pat);
  return true;
}

void TMetaCanvas::FillWith(const TMfPath& path, bool evenOdd, const TMfBrush& brush) {
  if (path.Empty() || brush.style == BS_NULL) return;
  // Cairo's fixed-point numbers cannot hold such coordinates, so the shape is left out and
  // counted.
  if (!path.Sane(kCoordLimit)) {
    ++skippedOps;
    return;
  }
  PrepareClip();
  cairo_save(cr_);
  if (SetBrushSource(brush)) {
    EmitPath(path, 0);
    cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  cairo_restore(cr_);
}

void TMetaCanvas::Fill(const TMfPath& path, bool evenOdd) { FillWith(path, evenOdd, CurrentBrush()); }

// The width never falls below one raster pixel. Cosmetic pens and pens of width zero follow the
// device scale only, the others the full mapping.
double TMetaCanvas::PenWidthPixels() const {
  const TMfPen& pen = CurrentPen();
  double px;
  if (pen.cosmetic || pen.width <= 0) {
    px = std::max(1.0, device_.scaleX);
  } else {
    px = pen.width * ScaleX();
  }
  // The negated test catches NaN as well.
  if (!(px >= 1)) px = 1;
  return std::min(px, kCoordLimit);
}

// offset: half a pixel for lines given through pixel centres; box shapes
// pass their already inset outline with 0.
void TMetaCanvas::Stroke(const TMfPath& path, bool insetShape) {
  const TMfPen& pen = CurrentPen();
  const int style = pen.style & PS_STYLE_MASK;
  if (path.Empty() || style == PS_NULL) return;
  if (!path.Sane(kCoordLimit)) {
    ++skippedOps;
    return;
  }
  TMfColor colour = pen.color;
  PrepareClip();
  cairo_save(cr_);
  // Comes before SetColorSource because it may change the colour. Leaving early still has to
  // restore, or cairo's saved states would no longer pair up.
  if (!SetRop2Operator(colour)) {
    cairo_restore(cr_);
    return;
  }
  SetColorSource(colour);
  const double width = PenWidthPixels();
  const bool geometric = (pen.style & PS_GEOMETRIC) != 0;
  // Up to 1.5 pixels caps and joins are hardly visible, so the pen's own choice matters only for
  // wider lines.
  const bool thin = width <= 1.5;
  cairo_set_line_width(cr_, width);
  if (thin) {
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
  } else {
    const int cap = pen.style & PS_ENDCAP_MASK, join = pen.style & PS_JOIN_MASK;
    cairo_set_line_cap(cr_, cap == PS_ENDCAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                            : cap == PS_ENDCAP_FLAT ? CAIRO_LINE_CAP_BUTT
                                                    : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, join == PS_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                             : join == PS_JOIN_MITER ? CAIRO_LINE_JOIN_MITER
                                                     : CAIRO_LINE_JOIN_ROUND);
  }
  cairo_set_miter_limit(cr_, std::clamp(s_.miterLimit, 1.0, 100.0));
  // Dash patterns: fixed lengths in device pixels for cosmetic pens, in pen
  // widths for geometric ones. Pens of the older kind wider than a pixel
  // are drawn solid, as GDI does.
  std::vector<double> dashes;
  // Factor for the dash tables below. A geometric PS_DASH pen 4 pixels wide gets {3, 1} times 4,
  // which is 12 pixels on and 4 off; a thin cosmetic PS_DOT at scale 1 gets 3 on and 3 off.
  const double unit = geometric ? width : std::max(1.0, device_.scaleX);
  if (style == PS_USERSTYLE) {
    // The pen's own dash lengths are logical units for geometric pens, so they take the mapping's
    // scale and not the pen width.
    const double scale = geometric ? ScaleX() : unit;
    for (double d : pen.dashes) dashes.push_back(std::fabs(d) * scale);
  } else if (geometric || thin) {
    switch (style) {
      case PS_DASH: dashes = {18, 6}; break;
      case PS_DOT: case PS_ALTERNATE: dashes = {3, 3}; break;
      case PS_DASHDOT: dashes = {9, 6, 3, 6}; break;
      case PS_DASHDOTDOT: dashes = {9, 3, 3, 3, 3, 3}; break;
      default: break;
    }
    if (geometric && !dashes.empty()) {
      // geometric styles scale with the width: dash 3, gap 1, dot 1.
      switch (style) {
        case PS_DASH: dashes = {3, 1}; break;
        case PS_DOT: dashes = {1, 1}; break;
        case PS_DASHDOT: dashes = {3, 1, 1, 1}; break;
        case PS_DASHDOTDOT: dashes = {3, 1, 1, 1, 1, 1}; break;
        default: break;
      }
    }
    if (style == PS_ALTERNATE) dashes = {1, 1};
    for (double& d : dashes) d *= unit;
  }
  if (!dashes.empty()) {
    double period = 0;
    for (double d : dashes) period += d;
    // Cairo refuses a pattern whose lengths are all zero and the error then stays with the
    // context, ending all further drawing. The second test keeps a very long line with tiny dashes
    // from producing millions of segments.
    if (period > 0.01 && path.Length() / period < kMaxDashes)
      cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
  }
  // Lines run through pixel centres: a one-pixel line at y = 5 is stroked at 5.5 and covers row 5
  // exactly, where at 5 it would spread over two rows.
  EmitPath(path, insetShape ? 0.0 : 0.5);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

// ---------------------------------------------------------------- lines

void TMetaCanvas::LineTo(TMfPoint p) {
  // The shared pattern of the calls that start at the current point: map the figure, record or
  // stroke it, then move s_.cur. While recording, pathOpen_ tells AppendToPath that this piece
  // continues the last figure, so consecutive lines form one figure with proper joins.
  const TMfXform m = Matrix();
  if (UsableMatrix(m)) {
    TMfPath seg;
    seg.MoveTo(m.Apply(s_.cur));
    seg.LineTo(m.Apply(p));
    if (recording_) {
      AppendToPath(seg, pathOpen_);
      pathOpen_ = true;
    } else {
      Stroke(seg, false);
    }
  }
  // The position moves even when the matrix is unusable, so later relative drawing starts at the
  // right place.
  s_.cur = p;
}

// Neither starts from nor moves the current position, unlike PolylineTo; a recorded polyline is a
// figure of its own.
void TMetaCanvas::Polyline(const std::vector<TMfPoint>& pts) {
  const TMfXform m = Matrix();
  if (pts.size() < 2 || !UsableMatrix(m)) return;
  TMfPath p;
  AddPolyline(p, pts, m, false);
  if (recording_) {
    AppendToPath(p);
    pathOpen_ = false;
  } else {
    Stroke(p, false);
  }
}

void TMetaCanvas::PolylineTo(const std::vector<TMfPoint>& pts) {
  if (pts.empty()) return;
  const TMfXform m = Matrix();
  if (UsableMatrix(m)) {
    TMfPath p;
    p.MoveTo(m.Apply(s_.cur));
    for (const auto& q : pts) p.LineTo(m.Apply(q));
    if (recording_) {
      AppendToPath(p, pathOpen_);
      pathOpen_ = true;
    } else {
      Stroke(p, false);
    }
  }
  s_.cur = pts.back();
}

void TMetaCanvas::PolyPolyline(const std::vector<std::vector<TMfPoint>>& lines) {
  for (const auto& l : lines) Polyline(l);
}

void TMetaCanvas::Polygon(const std::vector<TMfPoint>& pts) {
  PolyPolygon({pts});
}

// All polygons go into one path, so the fill mode decides where they overlap: a square inside a
// square is a hole under the even-odd rule. Filling them one at a time would lose that. Polygons
// of fewer than two points are left out.
void TMetaCanvas::PolyPolygon(const std::vector<std::vector<TMfPoint>>& polys) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  TMfPath p;
  for (const auto& poly : polys)
    if (poly.size() >= 2) AddPolyline(p, poly, m, true);
  if (p.Empty()) return;
  if (recording_) {
    AppendToPath(p);
    pathOpen_ = false;
    return;
  }
  // The fill comes first so that the outline stays visible on top of it.
  Fill(p, s_.polyFillMode != WINDING);
  Stroke(p, false);
}

void TMetaCanvas::PolyBezier(const std::vector<TMfPoint>& pts) {
  const TMfXform m = Matrix();
  if (pts.size() < 4 || !UsableMatrix(m)) return;
  TMfPath p;
  p.MoveTo(m.Apply(pts[0]));
  // One start point is followed by groups of three. Of eight points, seven make two curves and the
  // last is ignored.
  for (size_t i = 1; i + 2 < pts.size(); i += 3) p.CurveTo(m.Apply(pts[i]), m.Apply(pts[i + 1]), m.Apply(pts[i + 2]));
  if (recording_) {
    AppendToPath(p);
    pathOpen_ = false;
  } else {
    Stroke(p, false);
  }
}

void TMetaCanvas::PolyBezierTo(const std::vector<TMfPoint>& pts) {
  if (pts.size() < 3) return;
  const TMfXform m = Matrix();
  // Only whole groups of three are drawn, and the current position goes to the last point used:
  // with seven points that is pts[5].
  const size_t usable = pts.size() - pts.size() % 3;
  if (UsableMatrix(m)) {
    TMfPath p;
    p.MoveTo(m.Apply(s_.cur));
    for (size_t i = 0; i + 2 < usable; i += 3) p.CurveTo(m.Apply(pts[i]), m.Apply(pts[i + 1]), m.Apply(pts[i + 2]));
    if (recording_) {
      AppendToPath(p, pathOpen_);
      pathOpen_ = true;
    } else {
      Stroke(p, false);
    }
  }
  s_.cur = pts[usable - 1];
}

void TMetaCanvas::PolyDraw(const std::vector<TMfPoint>& pts, const std::vector<uint8_t>& types) {
  const TMfXform m = Matrix();
  if (pts.size() != types.size() || !UsableMatrix(m)) return;
  TMfPath p;
  p.MoveTo(m.Apply(s_.cur));
  TMfPoint cur = s_.cur;
  for (size_t i = 0; i < pts.size(); ++i) {
    // Bit 0 of a type closes the figure after the point; the rest is the kind: 6 move, 2 line, 4
    // curve. A curve takes three points, and i then stands on the third, so its type decides about
    // closing. Types 4, 4, 5 are a curve that closes its figure.
    const uint8_t t = types[i] & ~1;
    if (t == 6) {
      p.MoveTo(m.Apply(pts[i]));
    } else if (t == 2) {
      p.LineTo(m.Apply(pts[i]));
    } else if (t == 4 && i + 2 < pts.size()) {
      p.CurveTo(m.Apply(pts[i]), m.Apply(pts[i + 1]), m.Apply(pts[i + 2]));
      i += 2;
    } else {
      // An unknown type or an incomplete curve ends the list, but the part before it is still
      // drawn and the position stays at its last point.
      ++skippedOps;
      break;
    }
    cur = pts[i];
    if (types[i] & 1) p.Close();
  }
  s_.cur = cur;
  if (recording_) {
    AppendToPath(p, pathOpen_);
    pathOpen_ = true;
  } else {
    Stroke(p, false);
  }
}

// ---------------------------------------------------------------- shapes

void TMetaCanvas::DrawShape(Shape kind, TMfBox b, double rw, double rh, TMfPoint p1, TMfPoint p2) {
  // Fill and outline need different boxes: the fill covers the full box, the outline is stroked
  // inside it. The local make builds the chosen shape for either box.
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  const TMfPen& pen = CurrentPen();
  const bool clockwise = s_.arcDirection == AD_CLOCKWISE;
  // Axis-aligned mappings build the shape in raster space, where the
  // outline can be moved onto the first and last pixel centres; other
  // mappings build it in logical space and transform it.
  const bool raster = m.AxisAligned();
  TMfXform id;
  TMfBox fillBox, strokeBox;
  TMfPoint s = p1, e = p2;
  double cornerW = rw, cornerH = rh;
  const TMfXform& build = raster ? id : m;
  if (raster) {
    const TMfPoint a = m.Apply({b.left, b.top}), c = m.Apply({b.right, b.bottom});
    fillBox = TMfBox{a.x, a.y, c.x, c.y}.Normalized();
    s = m.Apply(p1);
    e = m.Apply(p2);
    cornerW = std::fabs(rw * m.m11);
    cornerH = std::fabs(rh * m.m22);
    // The outline of a box from 10 to 20 is stroked from 10.5 to 19.5, through the centres of its
    // first and last pixels. An inside-frame pen of width 5 moves in by 2.5 instead, so that its
    // outer edge meets the box.
    double inset = 0.5;
    if ((pen.style & PS_STYLE_MASK) == PS_INSIDEFRAME) inset = std::max(0.5, PenWidthPixels() / 2);
    strokeBox = fillBox;
    // At most half the box, so that a box smaller than the pen shrinks to its middle line and does
    // not turn inside out.
    const double ix = std::min(inset, (fillBox.right - fillBox.left) / 2);
    const double iy = std::min(inset, (fillBox.bottom - fillBox.top) / 2);
    strokeBox.left += ix;
    strokeBox.right -= ix;
    strokeBox.top += iy;
    strokeBox.bottom -= iy;
  } else {
    fillBox = strokeBox = b.Normalized();
    cornerW = std::fabs(rw);
    cornerH = std::fabs(rh);
  }
  // Logical-space arcs turn the other way on the raster when the mapping
  // mirrors.
  const bool cw = raster ? clockwise : (clockwise != (m.Det() < 0));
  auto make = [&](const TMfBox& box, TMfPath& out) -> bool {
    if (!std::isfinite(box.left) || !std::isfinite(box.top) || !std::isfinite(box.right) ||
        !std::isfinite(box.bottom))
      return false;
    switch (kind) {
      case Shape::Box:
        out = RectPath(box, build);
        return true;
      case Shape::Round: {
        // The corner ellipse cannot be larger than the box. Without any rounding the shape is a
        // plain rectangle.
        const double rx = std::min(cornerW / 2, (box.right - box.left) / 2);
        const double ry = std::min(cornerH / 2, (box.bottom - box.top) / 2);
        if (rx <= 0 || ry <= 0) {
          out = RectPath(box, build);
          return true;
        }
        const double l = box.left, t = box.top, r = box.right, bt = box.bottom;
        // Four quarter arcs from the top right corner on, clockwise on a y-down raster. Only the
        // first one moves; the straight sides are the lines that join each arc to the one before.
        AddEllipseArc(out, {r - 2 * rx, t, r, t + 2 * ry}, -kPi / 2, kPi / 2, build, true);
        AddEllipseArc(out, {r - 2 * rx, bt - 2 * ry, r, bt}, 0, kPi / 2, build, false);
        AddEllipseArc(out, {l, bt - 2 * ry, l + 2 * rx, bt}, kPi / 2, kPi / 2, build, false);
        AddEllipseArc(out, {l, t, l + 2 * rx, t + 2 * ry}, kPi, kPi / 2, build, false);
        out.Close();
        return true;
      }
      case Shape::Ellipse:
        if (box.right - box.left <= 0 || box.bottom - box.top <= 0) return false;
        AddEllipseArc(out, box, 0, 2 * kPi, build, true);
        out.Close();
        return true;
      case Shape::Arc:
      case Shape::Chord:
      case Shape::Pie: {
        double a0, sweep;
        if (!ArcAngles(box, s, e, a0, sweep, cw)) return false;
        if (kind == Shape::Pie) {
          // Starting at the centre and closing at the end gives the two straight edges of the pie.
          out.MoveTo(build.Apply({(box.left + box.right) / 2, (box.top + box.bottom) / 2}));
          AddEllipseArc(out, box, a0, sweep, build, false);
        } else {
          AddEllipseArc(out, box, a0, sweep, build, true);
        }
        if (kind != Shape::Arc) out.Close();
        return true;
      }
    }
    return false;
  };
  TMfPath fillPath, strokePath;
  if (!make(fillBox, fillPath)) return;
  // The path bracket receives the full box and not the inset one, since it may later be filled or
  // used as a clip.
  if (recording_) {
    AppendToPath(fillPath);
    pathOpen_ = false;
    return;
  }
  if (kind != Shape::Arc) Fill(fillPath, false);
  if (raster) {
    // The inset outline already lies on pixel centres, so true keeps Stroke from adding its half
    // pixel again.
    if (make(strokeBox, strokePath)) Stroke(strokePath, true);
  } else {
    Stroke(fillPath, true);
  }
}

// The corner size and the radial points are zero for the kinds that do not read them.
void TMetaCanvas::Rectangle(TMfBox b) { DrawShape(Shape::Box, b, 0, 0, {}, {}); }
void TMetaCanvas::RoundRect(TMfBox b, double w, double h) { DrawShape(Shape::Round, b, w, h, {}, {}); }
void TMetaCanvas::Ellipse(TMfBox b) { DrawShape(Shape::Ellipse, b, 0, 0, {}, {}); }
void TMetaCanvas::Arc(TMfBox b, TMfPoint s, TMfPoint e) { DrawShape(Shape::Arc, b, 0, 0, s, e); }
void TMetaCanvas::Chord(TMfBox b, TMfPoint s, TMfPoint e) { DrawShape(Shape::Chord, b, 0, 0, s, e); }
void TMetaCanvas::Pie(TMfBox b, TMfPoint s, TMfPoint e) { DrawShape(Shape::Pie, b, 0, 0, s, e); }

void TMetaCanvas::ArcTo(TMfBox b, TMfPoint start, TMfPoint end) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  const TMfBox nb = b.Normalized();
  // The arc is built in logical space, where a mirroring mapping such as y upwards reverses the
  // visible direction, so the direction is reversed beforehand.
  const bool cw = (s_.arcDirection == AD_CLOCKWISE) != (m.Det() < 0);
  double a0, sweep;
  if (!ArcAngles(nb, start, end, a0, sweep, cw)) return;
  TMfPath p;
  p.MoveTo(m.Apply(s_.cur));
  AddEllipseArc(p, nb, a0, sweep, m, false);
  const double cx = (nb.left + nb.right) / 2, cy = (nb.top + nb.bottom) / 2;
  // The new position is where the arc ends on the ellipse, not the end point passed in, which only
  // gives a direction.
  s_.cur = {cx + (nb.right - nb.left) / 2 * std::cos(a0 + sweep), cy + (nb.bottom - nb.top) / 2 * std::sin(a0 + sweep)};
  if (recording_) {
    AppendToPath(p, pathOpen_);
    pathOpen_ = true;
  } else {
    Stroke(p, false);
  }
}

void TMetaCanvas::AngleArc(TMfPoint c, double radius, double startDeg, double sweepDeg) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m) || !(radius >= 0) || !std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
  // At most ten turns either way, which keeps the arc to 40 curves whatever angle the caller
  // passes.
  sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
  // Angles are counterclockwise from the x axis in a y-up sense.
  const TMfBox box{c.x - radius, c.y - radius, c.x + radius, c.y + radius};
  // Both angles change sign because y runs downwards. Start 0 and sweep 90 go from the right of
  // the centre to the point at c.y - radius.
  const double a0 = -startDeg * kPi / 180, sweep = -sweepDeg * kPi / 180;
  TMfPath p;
  p.MoveTo(m.Apply(s_.cur));
  AddEllipseArc(p, box, a0, sweep, m, false);
  s_.cur = {c.x + radius * std::cos(a0 + sweep), c.y + radius * std::sin(a0 + sweep)};
  if (recording_) {
    AppendToPath(p, pathOpen_);
    pathOpen_ = true;
  } else {
    Stroke(p, false);
  }
}

void TMetaCanvas::SetPixel(TMfPoint p, TMfColor c) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m) || recording_) return;
  const TMfPoint r = m.Apply(p);
  // A pixel grows with the device scale, as cosmetic lines do, and is snapped to the raster so
  // that it fills whole raster pixels at whole-number scales. It is painted through FillWith and
  // so follows the clip and the raster operation.
  const double size = std::max(1.0, device_.scaleX);
  TMfPath path;
  const double x = std::floor(r.x), y = std::floor(r.y);
  path.MoveTo({x, y});
  path.LineTo({x + size, y});
  path.LineTo({x + size, y + size});
  path.LineTo({x, y + size});
  path.Close();
  TMfBrush b;
  b.color = c;
  FillWith(path, false, b);
}

// ---------------------------------------------------------------- path bracket

void TMetaCanvas::BeginPath() {
  // Starting a new bracket discards a path that has not been used yet.
  recording_ = true;
  path_.Clear();
  pathOpen_ = false;
}

// Recording ends but path_ stays, waiting for FillPath, StrokePath, StrokeAndFillPath or
// SelectClipPath.
void TMetaCanvas::EndPath() {
  recording_ = false;
  pathOpen_ = false;
}

void TMetaCanvas::AbortPath() {
  recording_ = false;
  path_.Clear();
  pathOpen_ = false;
}

void TMetaCanvas::CloseFigure() {
  path_.Close();
  pathOpen_ = false;
}

void TMetaCanvas::FillPath() {
  recording_ = false;
  // The path is used up: it is taken out before painting, and Clear puts the moved-from object
  // back into a known empty state.
  TMfPath p = std::move(path_);
  path_.Clear();
  Fill(p, s_.polyFillMode != WINDING);
}

void TMetaCanvas::StrokePath() {
  recording_ = false;
  TMfPath p = std::move(path_);
  path_.Clear();
  Stroke(p, false);
}

void TMetaCanvas::StrokeAndFillPath() {
  recording_ = false;
  TMfPath p = std::move(path_);
  path_.Clear();
  Fill(p, s_.polyFillMode != WINDING);
  Stroke(p, false);
}

void TMetaCanvas::SelectClipPath(int mode) {
  recording_ = false;
  TMfPath p = std::move(path_);
  path_.Clear();
  // An empty or far-out path leaves the clip as it was, though the recorded path is gone either
  // way.
  if (p.Empty() || !p.Sane(kCoordLimit)) return;
  // The fill mode is noted now, because the clip is applied later, when the mode may have changed.
  TClip::TPathClip pc{std::move(p), s_.polyFillMode != WINDING, false};
  switch (mode) {
    case RGN_AND: break;
    case RGN_DIFF: pc.invert = true; break;
    default:
      // COPY; OR and XOR with the clip so far are approximated by the path
      // alone.
      if (mode != RGN_COPY) ++skippedOps;
      s_.clip.region = Share(FullRegion(width_, height_));
      s_.clip.paths.clear();
      break;
  }
  // Each clip path costs a clipping step whenever the clip is rebuilt, so their number is limited;
  // past it the path is ignored and the clip stays as it is.
  if (int(s_.clip.paths.size()) >= limits.maxClipPaths) {
    ++skippedOps;
    return;
  }
  s_.clip.paths.push_back(std::move(pc));
  ClipChanged();
}

// ---------------------------------------------------------------- clipping

void TMetaCanvas::IntersectClipRect(TMfBox b) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  // An upright rectangle can be worked into the integer region; a turned or sheared one has to
  // become a clip path.
  if (m.AxisAligned()) {
    const TMfPoint a = m.Apply({b.left, b.top}), c = m.Apply({b.right, b.bottom});
    const TMfBox r = TMfBox{a.x, a.y, c.x, c.y}.Normalized();
    // Both edges are rounded and the size taken from the difference, so adjoining rectangles meet
    // without gap or overlap. From 10.4 to 20.6 gives x 10 and width 11.
    cairo_rectangle_int_t rc{ClampInt(r.left), ClampInt(r.top), 0, 0};
    rc.width = std::max(0, ClampInt(r.right) - rc.x);
    rc.height = std::max(0, ClampInt(r.bottom) - rc.y);
    // The region may be shared, so changes are made to a copy that then replaces it.
    cairo_region_t* copy = cairo_region_copy(s_.clip.region.get());
    cairo_region_t* rr = cairo_region_create_rectangle(&rc);
    cairo_region_intersect(copy, rr);
    cairo_region_destroy(rr);
    s_.clip.region = Share(copy);
  } else {
    if (int(s_.clip.paths.size()) >= limits.maxClipPaths) {
      ++skippedOps;
      return;
    }
    s_.clip.paths.push_back({RectPath(b, m), false, false});
  }
  ClipChanged();
}

void TMetaCanvas::ExcludeClipRect(TMfBox b) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  if (m.AxisAligned()) {
    // Cutting a hole can split a rectangle into as many as four, so repeated exclusions could make
    // the region grow without end. Intersecting with one rectangle has no such effect and needs no
    // check.
    if (cairo_region_num_rectangles(s_.clip.region.get()) > limits.maxRegionRects) {
      ++skippedOps;
      return;
    }
    const TMfPoint a = m.Apply({b.left, b.top}), c = m.Apply({b.right, b.bottom});
    const TMfBox r = TMfBox{a.x, a.y, c.x, c.y}.Normalized();
    cairo_rectangle_int_t rc{ClampInt(r.left), ClampInt(r.top), 0, 0};
    rc.width = std::max(0, ClampInt(r.right) - rc.x);
    rc.height = std::max(0, ClampInt(r.bottom) - rc.y);
    cairo_region_t* copy = cairo_region_copy(s_.clip.region.get());
    cairo_region_subtract_rectangle(copy, &rc);
    s_.clip.region = Share(copy);
  } else {
    if (int(s_.clip.paths.size()) >= limits.maxClipPaths) {
      ++skippedOps;
      return;
    }
    // The last value marks the path as inverted: PrepareClip keeps what lies outside it.
    s_.clip.paths.push_back({RectPath(b, m), false, true});
  }
  ClipChanged();
}

void TMetaCanvas::OffsetClipRgn(double dx, double dy) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m)) return;
  // Maps the offset as a distance, so the origins of window and viewport play no part.
  const TMfPoint v = m.ApplyVector({dx, dy});
  if (!(std::fabs(v.x) < kCoordLimit && std::fabs(v.y) < kCoordLimit)) return;
  cairo_region_t* copy = cairo_region_copy(s_.clip.region.get());
  cairo_region_translate(copy, int(std::lround(v.x)), int(std::lround(v.y)));
  s_.clip.region = Share(copy);
  // Region and paths move together; the region can only move by whole pixels, while the paths keep
  // the fraction.
  for (auto& pc : s_.clip.paths) pc.path.Translate(v.x, v.y);
  ClipChanged();
}

// Turns a region into whole raster pixels. Cairo merges the rectangles as they are added, so the
// result never holds overlapping ones. Rectangles past the limit are left out, and those that
// round to nothing add nothing.
std::shared_ptr<cairo_region_t> TMetaCanvas::RegionToRaster(const TMfRegion& region) {
  cairo_region_t* out = cairo_region_create();
  const TMfXform m = Matrix();
  const bool usable = UsableMatrix(m);
  int count = 0;
  for (const TMfBox& b : region.rects) {
    if (++count > limits.maxRegionRects) {
      ++skippedOps;
      break;
    }
    TMfBox r;
    if (region.deviceUnits) {
      r = {(b.left - device_.originX) * device_.scaleX, (b.top - device_.originY) * device_.scaleY,
           (b.right - device_.originX) * device_.scaleX, (b.bottom - device_.originY) * device_.scaleY};
    } else {
      // Only regions in logical units depend on the mapping. If it is unusable the result is an
      // empty region, not null.
      if (!usable) break;
      // Bounding box of the mapped rectangle.
      const TMfPoint p[4] = {m.Apply({b.left, b.top}), m.Apply({b.right, b.top}), m.Apply({b.left, b.bottom}),
                             m.Apply({b.right, b.bottom})};
      r = {p[0].x, p[0].y, p[0].x, p[0].y};
      for (const auto& q : p) {
        r.left = std::min(r.left, q.x);
        r.right = std::max(r.right, q.x);
        r.top = std::min(r.top, q.y);
        r.bottom = std::max(r.bottom, q.y);
      }
    }
    r = r.Normalized();
    cairo_rectangle_int_t rc{ClampInt(r.left), ClampInt(r.top), 0, 0};
    rc.width = std::max(0, ClampInt(r.right) - rc.x);
    rc.height = std::max(0, ClampInt(r.bottom) - rc.y);
    if (rc.width > 0 && rc.height > 0) cairo_region_union_rectangle(out, &rc);
  }
  return Share(out);
}

// No region with RGN_COPY removes the clip, which means the full raster again; with other modes it
// does nothing.
void TMetaCanvas::SelectClipRegion(const TMfRegion* region, int mode) {
  if (!region) {
    if (mode == RGN_COPY) {
      s_.clip.region = Share(FullRegion(width_, height_));
      s_.clip.paths.clear();
      ClipChanged();
    }
    return;
  }
  auto r = RegionToRaster(*region);
  cairo_region_t* copy = cairo_region_copy(s_.clip.region.get());
  switch (mode) {
    case RGN_AND: cairo_region_intersect(copy, r.get()); break;
    // Paths can only narrow the clip in PrepareClip. Left in place, they would cut away the area
    // that is being added, so they are dropped for this mode and for XOR.
    case RGN_OR: cairo_region_union(copy, r.get()); s_.clip.paths.clear(); break;
    case RGN_XOR: cairo_region_xor(copy, r.get()); s_.clip.paths.clear(); break;
    case RGN_DIFF: cairo_region_subtract(copy, r.get()); break;
    case RGN_COPY:
      cairo_region_destroy(copy);
      copy = cairo_region_copy(r.get());
      s_.clip.paths.clear();
      break;
    default: ++skippedOps; break;
  }
  s_.clip.region = Share(copy);
  ClipChanged();
}

// The region is already in raster pixels, so its path bypasses Matrix and goes straight to
// FillWith.
void TMetaCanvas::FillRegion(const TMfRegion& region, const TMfBrush& brush) {
  auto r = RegionToRaster(region);
  TMfPath p;
  const int n = cairo_region_num_rectangles(r.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t rc;
    cairo_region_get_rectangle(r.get(), i, &rc);
    p.MoveTo({double(rc.x), double(rc.y)});
    p.LineTo({double(rc.x + rc.width), double(rc.y)});
    p.LineTo({double(rc.x + rc.width), double(rc.y + rc.height)});
    p.LineTo({double(rc.x), double(rc.y + rc.height)});
    p.Close();
  }
  FillWith(p, false, brush);
}

void TMetaCanvas::FrameRegion(const TMfRegion& region, const TMfBrush& brush, double w, double h) {
  // The border of each rectangle, w by h logical units thick.
  auto r = RegionToRaster(region);
  const double fw = std::max(1.0, std::fabs(w * ScaleX())), fh = std::max(1.0, std::fabs(h * ScaleY()));
  TMfPath p;
  const int n = cairo_region_num_rectangles(r.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t rc;
    cairo_region_get_rectangle(r.get(), i, &rc);
    const double l = rc.x, t = rc.y, rr = rc.x + rc.width, b = rc.y + rc.height;
    p.MoveTo({l, t});
    p.LineTo({rr, t});
    p.LineTo({rr, b});
    p.LineTo({l, b});
    p.Close();
    // The inner rectangle becomes a hole in the fill. A rectangle of 20 by 10 with a border of 2
    // keeps an opening of 16 by 6; one too small for two borders is filled entirely.
    if (rc.width > 2 * fw && rc.height > 2 * fh) {
      p.MoveTo({l + fw, t + fh});
      p.LineTo({l + fw, b - fh});
      p.LineTo({rr - fw, b - fh});
      p.LineTo({rr - fw, t + fh});
      p.Close();
    }
  }
  // The even-odd rule makes the rings. It works across the whole region because its rectangles do
  // not overlap and so cannot cancel each other.
  FillWith(p, true, brush);
}

void TMetaCanvas::PaintRegion(const TMfRegion& region) { FillRegion(region, CurrentBrush()); }

void TMetaCanvas::InvertRegion(const TMfRegion& region) {
  auto r = RegionToRaster(region);
  PrepareClip();
  cairo_save(cr_);
  // The difference from white inverts the pixels, so painting the same region again brings the
  // picture back.
  cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
  cairo_set_source_rgb(cr_, 1, 1, 1);
  cairo_new_path(cr_);
  const int n = cairo_region_num_rectangles(r.get());
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t rc;
    cairo_region_get_rectangle(r.get(), i, &rc);
    cairo_rectangle(cr_, rc.x, rc.y, rc.width, rc.height);
  }
  cairo_fill(cr_);
  cairo_restore(cr_);
}

// ---------------------------------------------------------------- bitmaps

namespace {

// Whether a ternary raster operation reads the source or the pattern.
bool UsesSource(uint32_t rop) {
  // Byte 2 of the code is a truth table with one result bit per combination of pattern, source and
  // destination. The source counts if results differ between source 0 and 1, which lie two bits
  // apart. SRCCOPY, 0xCC: 0x33 ^ 0xCC is 0xFF, so yes. PATCOPY, 0xF0: 0x3C ^ 0xF0 is 0xCC, and
  // masked with 0x33 gives 0, so no.
  const uint32_t r = (rop >> 16) & 0xFF;
  return ((r >> 2) ^ r) & 0x33;
}
bool UsesPattern(uint32_t rop) {
  // Same test for the pattern, whose two halves of the table lie four bits apart.
  const uint32_t r = (rop >> 16) & 0xFF;
  return ((r >> 4) ^ r) & 0x0F;
}

}  // namespace

void TMetaCanvas::PatBlt(double x, double y, double w, double h, uint32_t rop) {
  const TMfXform m = Matrix();
  if (!UsableMatrix(m) || recording_) return;
  const uint32_t r = (rop >> 16) & 0xFF;
  TMfPath p = RectPath({x, y, x + w, y + h}, m);
  if (!p.Sane(kCoordLimit)) {
    ++skippedOps;
    return;
  }
  PrepareClip();
  cairo_save(cr_);
  EmitPath(p, 0);
  bool draw = true;
  switch (r) {
    case 0x00: cairo_set_source_rgb(cr_, 0, 0, 0); break;             // BLACKNESS
    case 0xFF: cairo_set_source_rgb(cr_, 1, 1, 1); break;             // WHITENESS
    case 0x55:                                                        // DSTINVERT
      cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
      cairo_set_source_rgb(cr_, 1, 1, 1);
      break;
    case 0xAA: draw = false; break;                                   // D
    default: {
      // SetBrushSource would apply the pen and brush raster operation, which must not affect a
      // block transfer. Mode 13 is plain copying, and the caller's mode is put back directly
      // after.
      const int saveRop2 = s_.rop2;
      s_.rop2 = 13;
      const TMfBrush& brush = CurrentBrush();
      draw = UsesPattern(rop) && SetBrushSource(brush);
      s_.rop2 = saveRop2;
      // Has to follow SetBrushSource, which sets the operator itself and would undo this.
      if (r == 0x5A) cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);  // PATINVERT
      break;
    }
  }
  if (draw) {
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  cairo_restore(cr_);
}

void TMetaCanvas::DrawDib(double x, double y, double w, double h, const TMfDib& dib, double sx, double sy,
                          double sw, double sh, uint32_t rop, const TBlend* blend,
                          std::optional<TMfColor> transparentColor) {
  if (recording_) return;
  // An operation that ignores the bitmap is a plain pattern fill. Blending and colour keys need
  // the bitmap whatever the code says.
  if (!UsesSource(rop) && !blend && !transparentColor) {
    PatBlt(x, y, w, h, rop);
    return;
  }
  const TMfXform m = Matrix();
  if (!UsableMatrix(m) || dib.width <= 0 || dib.height <= 0 || sw == 0 || sh == 0 || w == 0 || h == 0) return;
  if (!std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sw) || !std::isfinite(sh)) return;
  const TMfPoint r0 = m.Apply({x, y}), r1 = m.Apply({x + w, y}), r2 = m.Apply({x, y + h});
  TMfPath area;
  area.MoveTo(r0);
  area.LineTo(r1);
  // The fourth corner follows from the other three, since the mapping turns a rectangle into a
  // parallelogram.
  area.LineTo({r1.x + r2.x - r0.x, r1.y + r2.y - r0.y});
  area.LineTo(r2);
  area.Close();
  if (!area.Sane(kCoordLimit)) {
    ++skippedOps;
    return;
  }
  // picture pixel (u, v) -> raster: r0 + (u - sx) / sw * (r1 - r0) + (v - sy) / sh * (r2 - r0)
  cairo_matrix_t toRaster;
  // Raster step for one picture pixel along its row: 10 source pixels drawn 20 raster pixels wide
  // give ax = 2. A negative source or target size makes the step negative and mirrors the picture.
  const double ax = (r1.x - r0.x) / sw, ay = (r1.y - r0.y) / sw;
  const double bx = (r2.x - r0.x) / sh, by = (r2.y - r0.y) / sh;
  cairo_matrix_init(&toRaster, ax, ay, bx, by, r0.x - ax * sx - bx * sy, r0.y - ay * sx - by * sy);
  // Cairo needs the way from raster to picture, so the matrix is inverted in place. It cannot be
  // when the target has collapsed to a line, and nothing is drawn then.
  if (cairo_matrix_invert(&toRaster) != CAIRO_STATUS_SUCCESS) return;

  const uint32_t r = (rop >> 16) & 0xFF;
  bool invert = false;
  cairo_operator_t op = CAIRO_OPERATOR_OVER;
  if (!blend && !transparentColor) {
    switch (r) {
      case 0x33: invert = true; break;                        // NOTSRCCOPY
      case 0xEE: op = CAIRO_OPERATOR_LIGHTEN; break;          // SRCPAINT
      case 0x88: op = CAIRO_OPERATOR_MULTIPLY; break;         // SRCAND
      case 0x66: op = CAIRO_OPERATOR_DIFFERENCE; break;       // SRCINVERT
      case 0xBB: invert = true; op = CAIRO_OPERATOR_LIGHTEN; break;  // MERGEPAINT
      default: break;                                         // SRCCOPY and the rest
    }
  }
  const bool useAlpha = blend && blend->perPixel;
  cairo_surface_t* src = dib.Surface(useAlpha, dib.deviceDependent, ResolveColor(s_.textColor),
                                     ResolveColor(s_.bkColor), invert,
                                     transparentColor ? int64_t(*transparentColor & 0xFFFFFF) : -1);
  if (cairo_surface_status(src) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(src);
    ++skippedOps;
    return;
  }
  // Brings the clip up to date before cairo_save; the clip to the target area set further down is
  // only for this picture and goes away with cairo_restore.
  PrepareClip();
  cairo_save(cr_);
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(src);
  cairo_surface_destroy(src);
  cairo_pattern_set_matrix(pat, &toRaster);
  // Repeating the border pixels outwards keeps smoothing from mixing in transparency at the edges.
  // The clip to the target area stops them from showing outside it.
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  // Enlargements keep the pixels square; reductions average (GDI's halftone
  // mode) or pick (the other modes).
  const bool shrinking = std::fabs(ax) < 1 || std::fabs(by) < 1;
  cairo_pattern_set_filter(pat, shrinking && s_.stretchMode == HALFTONE ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
  cairo_set_source(cr_, pat);
  cairo_pattern_destroy(pat);
  cairo_set_operator(cr_, op);
  EmitPath(area, 0);
  cairo_clip(cr_);
  if (blend)
    cairo_paint_with_alpha(cr_, std::clamp(blend->constantAlpha, 0, 255) / 255.0);
  else
    cairo_paint(cr_);
  cairo_restore(cr_);
}

}  // namespace lumora::metafile
