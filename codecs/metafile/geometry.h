// Points, boxes, affine transforms and paths of the metafile player. Paths
// are kept in raster space, after the whole logical-to-raster mapping.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace lumora::metafile {

struct TMfPoint {
  double x = 0, y = 0;
};

// A GDI rectangle: left, top, right, bottom in the order the records give
// them (not normalised).
struct TMfBox {
  double left = 0, top = 0, right = 0, bottom = 0;
  TMfBox Normalized() const {
    TMfBox b = *this;
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    return b;
  }
};

// x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy (the XFORM layout).
struct TMfXform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  TMfPoint Apply(TMfPoint p) const { return {m11 * p.x + m21 * p.y + dx, m12 * p.x + m22 * p.y + dy}; }
  TMfPoint ApplyVector(TMfPoint v) const { return {m11 * v.x + m21 * v.y, m12 * v.x + m22 * v.y}; }
  double Det() const { return m11 * m22 - m12 * m21; }
  bool AxisAligned() const { return m12 == 0 && m21 == 0; }
  bool Finite() const {
    return std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) && std::isfinite(m22) &&
           std::isfinite(dx) && std::isfinite(dy);
  }
  // this applied after first: (this * first)(p) = this(first(p)).
  TMfXform After(const TMfXform& first) const {
    TMfXform r;
    r.m11 = m11 * first.m11 + m21 * first.m12;
    r.m12 = m12 * first.m11 + m22 * first.m12;
    r.m21 = m11 * first.m21 + m21 * first.m22;
    r.m22 = m12 * first.m21 + m22 * first.m22;
    r.dx = m11 * first.dx + m21 * first.dy + dx;
    r.dy = m12 * first.dx + m22 * first.dy + dy;
    return r;
  }
};

// A path in raster space: moves, lines, cubic curves and closes.
class TMfPath {
 public:
  enum Op : uint8_t { kMove, kLine, kCurve, kClose };
  void MoveTo(TMfPoint p) {
    ops_.push_back(kMove);
    pts_.push_back(p);
  }
  void LineTo(TMfPoint p) {
    if (ops_.empty()) return MoveTo(p);
    ops_.push_back(kLine);
    pts_.push_back(p);
  }
  void CurveTo(TMfPoint a, TMfPoint b, TMfPoint c) {
    if (ops_.empty()) MoveTo(a);
    ops_.push_back(kCurve);
    pts_.push_back(a);
    pts_.push_back(b);
    pts_.push_back(c);
  }
  void Close() {
    if (!ops_.empty() && ops_.back() != kClose) ops_.push_back(kClose);
  }
  // continueFigure: other's first move joins the open figure as a line.
  void Append(const TMfPath& other, bool continueFigure = false) {
    const size_t first = ops_.size();
    ops_.insert(ops_.end(), other.ops_.begin(), other.ops_.end());
    if (continueFigure && first > 0 && ops_[first] == kMove && ops_[first - 1] != kClose) ops_[first] = kLine;
    pts_.insert(pts_.end(), other.pts_.begin(), other.pts_.end());
  }
  void Translate(double dx, double dy) {
    for (auto& p : pts_) {
      p.x += dx;
      p.y += dy;
    }
  }
  void Clear() {
    ops_.clear();
    pts_.clear();
  }
  bool Empty() const { return ops_.empty(); }
  size_t PointCount() const { return pts_.size(); }
  const std::vector<Op>& Ops() const { return ops_; }
  const std::vector<TMfPoint>& Points() const { return pts_; }
  // Every coordinate finite and within +-limit.
  bool Sane(double limit) const {
    for (const auto& p : pts_)
      if (!(std::fabs(p.x) <= limit) || !(std::fabs(p.y) <= limit)) return false;
    return true;
  }
  // Length of the lines and curve hulls (an upper bound of the drawn length).
  double Length() const;

 private:
  std::vector<Op> ops_;
  std::vector<TMfPoint> pts_;
};

inline double TMfPath::Length() const {
  double len = 0;
  TMfPoint last, start;
  size_t k = 0;
  for (Op op : ops_) {
    switch (op) {
      case kMove:
        last = start = pts_[k++];
        break;
      case kLine:
        len += std::hypot(pts_[k].x - last.x, pts_[k].y - last.y);
        last = pts_[k++];
        break;
      case kCurve:
        for (int i = 0; i < 3; ++i) {
          len += std::hypot(pts_[k].x - last.x, pts_[k].y - last.y);
          last = pts_[k++];
        }
        break;
      case kClose:
        len += std::hypot(start.x - last.x, start.y - last.y);
        last = start;
        break;
    }
  }
  return len;
}

}  // namespace lumora::metafile
