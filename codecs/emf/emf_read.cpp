// The EMF records and how they are played. A record is a 32-bit type, a
// 32-bit size in bytes (a multiple of 4, header included) and its fields;
// offsets inside a record count from the record's start.
#include <algorithm>
#include <cmath>
#include <optional>

#include "codecs/emf/emf.h"
#include "codecs/metafile/canvas.h"
#include "codecs/metafile/text.h"
#include "image/ioparams.h"

namespace lumora {

using namespace metafile;

namespace {

// Bounds the play loop in ReadEmfStream. The smallest record it accepts is 8 bytes, so only a file
// of about 400 MB or more can reach this count.
constexpr int64_t kMaxRecords = 50'000'000;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// Play relies on the order of some values: the 16-bit records 85 to 89 stand in the same order as
// their 32-bit forms 2 to 6, so one can be computed from the other.
enum : uint32_t {
  EMR_HEADER = 1, EMR_POLYBEZIER = 2, EMR_POLYGON = 3, EMR_POLYLINE = 4, EMR_POLYBEZIERTO = 5,
  EMR_POLYLINETO = 6, EMR_POLYPOLYLINE = 7, EMR_POLYPOLYGON = 8, EMR_SETWINDOWEXTEX = 9,
  EMR_SETWINDOWORGEX = 10, EMR_SETVIEWPORTEXTEX = 11, EMR_SETVIEWPORTORGEX = 12, EMR_SETBRUSHORGEX = 13,
  EMR_EOF = 14, EMR_SETPIXELV = 15, EMR_SETMAPPERFLAGS = 16, EMR_SETMAPMODE = 17, EMR_SETBKMODE = 18,
  EMR_SETPOLYFILLMODE = 19, EMR_SETROP2 = 20, EMR_SETSTRETCHBLTMODE = 21, EMR_SETTEXTALIGN = 22,
  EMR_SETCOLORADJUSTMENT = 23, EMR_SETTEXTCOLOR = 24, EMR_SETBKCOLOR = 25, EMR_OFFSETCLIPRGN = 26,
  EMR_MOVETOEX = 27, EMR_SETMETARGN = 28, EMR_EXCLUDECLIPRECT = 29, EMR_INTERSECTCLIPRECT = 30,
  EMR_SCALEVIEWPORTEXTEX = 31, EMR_SCALEWINDOWEXTEX = 32, EMR_SAVEDC = 33, EMR_RESTOREDC = 34,
  EMR_SETWORLDTRANSFORM = 35, EMR_MODIFYWORLDTRANSFORM = 36, EMR_SELECTOBJECT = 37, EMR_CREATEPEN = 38,
  EMR_CREATEBRUSHINDIRECT = 39, EMR_DELETEOBJECT = 40, EMR_ANGLEARC = 41, EMR_ELLIPSE = 42,
  EMR_RECTANGLE = 43, EMR_ROUNDRECT = 44, EMR_ARC = 45, EMR_CHORD = 46, EMR_PIE = 47,
  EMR_SELECTPALETTE = 48, EMR_CREATEPALETTE = 49, EMR_SETPALETTEENTRIES = 50, EMR_RESIZEPALETTE = 51,
  EMR_REALIZEPALETTE = 52, EMR_EXTFLOODFILL = 53, EMR_LINETO = 54, EMR_ARCTO = 55, EMR_POLYDRAW = 56,
  EMR_SETARCDIRECTION = 57, EMR_SETMITERLIMIT = 58, EMR_BEGINPATH = 59, EMR_ENDPATH = 60,
  EMR_CLOSEFIGURE = 61, EMR_FILLPATH = 62, EMR_STROKEANDFILLPATH = 63, EMR_STROKEPATH = 64,
  EMR_FLATTENPATH = 65, EMR_WIDENPATH = 66, EMR_SELECTCLIPPATH = 67, EMR_ABORTPATH = 68,
  EMR_GDICOMMENT = 70, EMR_FILLRGN = 71, EMR_FRAMERGN = 72, EMR_INVERTRGN = 73, EMR_PAINTRGN = 74,
  EMR_EXTSELECTCLIPRGN = 75, EMR_BITBLT = 76, EMR_STRETCHBLT = 77, EMR_MASKBLT = 78, EMR_PLGBLT = 79,
  EMR_SETDIBITSTODEVICE = 80, EMR_STRETCHDIBITS = 81, EMR_EXTCREATEFONTINDIRECTW = 82,
  EMR_EXTTEXTOUTA = 83, EMR_EXTTEXTOUTW = 84, EMR_POLYBEZIER16 = 85, EMR_POLYGON16 = 86,
  EMR_POLYLINE16 = 87, EMR_POLYBEZIERTO16 = 88, EMR_POLYLINETO16 = 89, EMR_POLYPOLYLINE16 = 90,
  EMR_POLYPOLYGON16 = 91, EMR_POLYDRAW16 = 92, EMR_CREATEMONOBRUSH = 93, EMR_CREATEDIBPATTERNBRUSHPT = 94,
  EMR_EXTCREATEPEN = 95, EMR_POLYTEXTOUTA = 96, EMR_POLYTEXTOUTW = 97, EMR_SETICMMODE = 98,
  EMR_CREATECOLORSPACE = 99, EMR_SETCOLORSPACE = 100, EMR_DELETECOLORSPACE = 101, EMR_SMALLTEXTOUT = 108,
  EMR_ALPHABLEND = 114, EMR_SETLAYOUT = 115, EMR_TRANSPARENTBLT = 116, EMR_GRADIENTFILL = 118,
  EMR_CREATECOLORSPACEW = 122,
};

// Marks an object index that names a stock object instead of a slot in the handle table. It has to
// be tested before Slot is called, which would reject such an index as too large.
constexpr uint32_t kStockFlag = 0x80000000u;
// ETO_NO_RECT means that the rectangle is absent from the record, which moves the fields behind
// it. ETO_SMALL_CHARS means one byte per character instead of two.
constexpr uint32_t ETO_NO_RECT = 0x100, ETO_SMALL_CHARS = 0x200;

// What ReadHeader takes from the header record. The bounds are in device units with inclusive
// edges, the frame in hundredths of a millimetre. The 96 DPI defaults stand when the header gives
// no usable device size.
struct EmfHeader {
  TMfBox bounds, frame;
  int handles = 0;
  double ppmmX = 96 / 25.4, ppmmY = 96 / 25.4;  // reference device pixels per millimetre
};

// Turns one record at a time into calls on the canvas, which holds the drawing state and the
// object table. Offsets count from the record's start, so the type and size take bytes 0 to 7 and
// a record's own fields begin at 8. A record that contradicts itself throws TRecordError, which
// ends playback in ReadEmfStream, while a bitmap that cannot be decoded is only counted and
// playback goes on.
class EmfPlayer {
 public:
  EmfPlayer(TMetaCanvas& c) : c_(c) {}
  void Play(uint32_t type, const TFields& r);
  // Counts records of unknown type and bitmaps that DecodeDib refused. Neither stops playback.
  int skipped = 0;

 private:
  TMfPoint PtL(const TFields& r, size_t o) const { return {double(r.I32(o)), double(r.I32(o + 4))}; }
  TMfPoint PtS(const TFields& r, size_t o) const { return {double(r.I16(o)), double(r.I16(o + 2))}; }
  TMfBox BoxL(const TFields& r, size_t o) const {
    return {double(r.I32(o)), double(r.I32(o + 4)), double(r.I32(o + 8)), double(r.I32(o + 12))};
  }
  std::vector<TMfPoint> Points(const TFields& r, size_t offset, uint64_t count, bool small) const {
    // The array is checked against the record before memory is reserved, so a count the record
    // cannot back fails here and never becomes a huge allocation. A point takes 4 bytes with
    // 16-bit coordinates and 8 with 32-bit ones.
    r.NeedArray(offset, count, small ? 4 : 8);
    std::vector<TMfPoint> pts;
    pts.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i)
      pts.push_back(small ? PtS(r, offset + size_t(i) * 4) : PtL(r, offset + size_t(i) * 8));
    return pts;
  }
  // A created object's slot: 1 .. handles-1 (slot 0 is the metafile itself).
  int Slot(uint32_t index) const {
    // With a table of 5 handles, indices 1 to 4 pass, while 0 and 5 throw.
    if (index == 0 || index >= uint32_t(c_.TableSize()))
      throw TRecordError("object index " + std::to_string(index) + " past the table of " +
                         std::to_string(c_.TableSize()) + " handles");
    return int(index);
  }
  // The bitmap of a record: header at offBmi (cbBmi bytes), bits at offBits.
  bool Dib(const TFields& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, uint32_t usage,
           TMfDib& out);
  TMfRegion Region(const TFields& r, size_t offset, uint32_t size) const;
  void Text(const TFields& r, bool wide);
  void SmallText(const TFields& r);
  void PolyPoly(const TFields& r, bool small, bool polygon);
  void Gradient(const TFields& r);
  const TMfBrush* BrushAt(uint32_t index) const;

  // Borrowed, so the canvas must outlive the player; ReadEmfStream declares it first for that
  // reason of lifetime.
  TMetaCanvas& c_;
};

bool EmfPlayer::Dib(const TFields& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                    uint32_t usage, TMfDib& out) {
  // False covers two cases: the record has no bitmap, or the bitmap cannot be decoded, which also
  // raises skipped. Callers may use out only after true.
  if (cbBmi == 0) return false;
  // Lying offsets and sizes are a broken record.
  const uint8_t* bmi = r.Bytes(offBmi, cbBmi);
  const uint8_t* bits = r.Bytes(offBits, cbBits);
  std::string why;
  // Usage 1 means that the bitmap's colour table holds indices into the selected palette, so the
  // entries of that palette are passed along. The result therefore depends on which palette was
  // selected before this record.
  if (!DecodeDib(bmi, cbBmi, bits, cbBits, out, why, usage == 1 ? &c_.SelectedPalette().entries : nullptr)) {
    ++skipped;
    return false;
  }
  return true;
}

// RGNDATA: a 32-byte header (size, type, count, bytes, bounds) and count
// rectangles, in reference device units.
TMfRegion EmfPlayer::Region(const TFields& r, size_t offset, uint32_t size) const {
  TMfRegion region;
  region.deviceUnits = true;
  // A size of 0 gives a region without rectangles, not an error.
  if (size == 0) return region;
  r.Need(offset, size);
  // A view of the region alone: offsets below count from the region's own header, and reads are
  // held to its size instead of to the rest of the record.
  TFields d(r.Data() + offset, size);
  const uint32_t headerSize = d.U32(0), count = d.U32(8);
  // The rectangles start at headerSize, so a smaller value would have the header's own fields read
  // as rectangles. A larger header is accepted and its extra bytes are passed over.
  if (headerSize < 32) throw TRecordError("region header too short");
  d.NeedArray(headerSize, count, 16);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t o = headerSize + size_t(i) * 16;
    region.rects.push_back({double(d.I32(o)), double(d.I32(o + 4)), double(d.I32(o + 8)), double(d.I32(o + 12))});
  }
  return region;
}

// Stock indices 0 to 5 are white, light grey, grey, dark grey, black and the null brush. Any other
// stock index gives nullptr, as does a slot that is empty or holds something other than a brush,
// and the region records then draw nothing. An index outside the table throws in Slot. Use the
// pointer before the object table changes.
const TMfBrush* EmfPlayer::BrushAt(uint32_t index) const {
  static const TMfBrush stock[] = {
      {BS_SOLID, 0xFFFFFF, 0, nullptr, false}, {BS_SOLID, 0xC0C0C0, 0, nullptr, false},
      {BS_SOLID, 0x808080, 0, nullptr, false}, {BS_SOLID, 0x404040, 0, nullptr, false},
      {BS_SOLID, 0x000000, 0, nullptr, false}, {BS_NULL, 0, 0, nullptr, false}};
  if (index & kStockFlag) {
    const uint32_t s = index & ~kStockFlag;
    return s < 6 ? &stock[s] : nullptr;
  }
  const TMfObject* o = c_.Object(Slot(index));
  return o ? std::get_if<TMfBrush>(o) : nullptr;
}

void EmfPlayer::PolyPoly(const TFields& r, bool small, bool polygon) {
  // The record holds the number of polygons, the total of points, one point count for each polygon
  // and then the points in a single run. With two polygons of 3 and 4 points, the points start at
  // 32 + 2 * 4 = 40, and in the 32-bit form the second polygon starts at 40 + 3 * 8 = 64.
  const uint32_t n = r.U32(24), total = r.U32(28);
  r.NeedArray(32, n, 4);
  const size_t ptsAt = 32 + size_t(n) * 4;
  r.NeedArray(ptsAt, total, small ? 4 : 8);
  std::vector<std::vector<TMfPoint>> polys;
  uint64_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t count = r.U32(32 + size_t(i) * 4);
    // The test keeps used from passing total, so the unsigned subtraction cannot wrap. Points left
    // over after the last polygon are ignored.
    if (count > total - used) throw TRecordError("polygon point counts exceed the points given");
    polys.push_back(Points(r, ptsAt + size_t(used) * (small ? 4 : 8), count, small));
    used += count;
  }
  if (polygon)
    c_.PolyPolygon(polys);
  else
    c_.PolyPolyline(polys);
}

void EmfPlayer::Text(const TFields& r, bool wide) {
  TMetaCanvas::TTextRun run;
  run.graphicsMode = int(r.U32(24));
  // The string and its advances are found through offsets in this block, and those offsets count
  // from the start of the record, not from here.
  const size_t t = 36;  // EMRTEXT
  run.ref = PtL(r, t);
  const uint32_t chars = r.U32(t + 8), offString = r.U32(t + 12);
  run.options = r.U32(t + 16);
  size_t dxField = t + 20;
  if (!(run.options & ETO_NO_RECT)) {
    const TMfBox rect = BoxL(r, t + 20);
    // An empty or inverted rectangle is not handed to the canvas, but its 16 bytes are in the
    // record all the same, so the field with the advances' offset moves to 72 either way. Without
    // a rectangle it is at 56.
    if (rect.right > rect.left && rect.bottom > rect.top) run.rect = rect;
    dxField = t + 36;
  }
  const uint32_t offDx = r.U32(dxField);
  // A text record may ask for nothing but its rectangle to be filled, so a run without characters
  // is passed on too. The string's offset is not looked at in that case.
  if (chars == 0) {
    c_.TextOut(run);
    return;
  }
  const uint8_t* str = r.Bytes(offString, size_t(chars) * (wide ? 2 : 1));
  // Text of 8-bit characters is decoded by the charset of the font selected at this moment, so the
  // order in which font and text records are played matters.
  run.text = wide ? DecodeUtf16(str, chars) : DecodeCharset(str, chars, c_.Font().charset);
  // With ETO_PDY each character has an x and a y advance: 3 characters take 6 values, or 24 bytes,
  // instead of 12.
  const size_t per = (run.options & ETO_PDY) ? 2 : 1;
  // The advances are optional. An offset of 0 or a table that does not fit the record leaves dx
  // empty and the text is still drawn, unlike a string that does not fit.
  if (offDx != 0 && r.Has(offDx, size_t(chars) * 4 * per)) {
    for (size_t i = 0; i < size_t(chars) * per; ++i) run.dx.push_back(r.I32(offDx + i * 4));
    // Surrogate pairs and double-byte characters share one advance per unit.
    if (run.text.size() != chars) run.dx.clear();
  }
  c_.TextOut(run);
}

// The compact text record has no offsets to follow: the characters come straight after the fixed
// fields, or after the rectangle when there is one. The text therefore starts at 36 or at 52, and
// no advances are read.
void EmfPlayer::SmallText(const TFields& r) {
  TMetaCanvas::TTextRun run;
  run.ref = PtL(r, 8);
  const uint32_t chars = r.U32(16), opts = r.U32(20);
  run.options = opts;
  run.graphicsMode = int(r.U32(24));
  size_t at = 36;
  if (!(opts & ETO_NO_RECT)) {
    run.rect = BoxL(r, 36);
    at += 16;
  }
  const bool small = (opts & ETO_SMALL_CHARS) != 0;
  const uint8_t* str = r.Bytes(at, size_t(chars) * (small ? 1 : 2));
  run.text = small ? DecodeCharset(str, chars, c_.Font().charset) : DecodeUtf16(str, chars);
  c_.TextOut(run);
}

// Rectangles shaded between two corner colours; triangles filled with the
// mean of their vertices' colours.
void EmfPlayer::Gradient(const TFields& r) {
  const uint32_t nVer = r.U32(24), nTri = r.U32(28), mode = r.U32(32);
  r.NeedArray(36, nVer, 16);
  auto vertex = [&](uint32_t i, TMfPoint& p, TMfColor& c) {
    // The mesh names its vertices by index, so each index is checked against the vertex count
    // before it is turned into an offset.
    if (i >= nVer) throw TRecordError("gradient vertex index past its vertices");
    const size_t o = 36 + size_t(i) * 16;
    p = PtL(r, o);
    // A vertex has 16 bits per colour channel, of which the high byte is kept. Red 0xFF00, green
    // 0x8000 and blue 0 give 0x000080FF, with red in the lowest byte.
    c = uint32_t(r.U16(o + 8) >> 8) | uint32_t(r.U16(o + 10) >> 8) << 8 | uint32_t(r.U16(o + 12) >> 8) << 16;
  };
  const size_t meshAt = 36 + size_t(nVer) * 16;
  // Mode 2 lists triangles by three vertex indices, the others list rectangles by two corners.
  // Mode 1 changes colour from top to bottom, and the remaining case from left to right.
  const size_t meshSize = mode == 2 ? 12 : 8;
  r.NeedArray(meshAt, nTri, meshSize);
  for (uint32_t k = 0; k < nTri; ++k) {
    const size_t o = meshAt + size_t(k) * meshSize;
    if (mode == 2) {
      TMfPoint p[3];
      TMfColor col[3];
      for (int j = 0; j < 3; ++j) vertex(r.U32(o + size_t(j) * 4), p[j], col[j]);
      uint32_t rr = 0, gg = 0, bb = 0;
      for (auto c : col) {
        rr += c & 0xFF;
        gg += (c >> 8) & 0xFF;
        bb += (c >> 16) & 0xFF;
      }
      TMfBrush b;
      // Each channel is averaged by itself: reds of 255, 0 and 0 give 85.
      b.color = (rr / 3) | (gg / 3) << 8 | (bb / 3) << 16;
      // The state is saved because the calls below change the pen, the brush and the brush colour,
      // which later records expect to find as the file left them.
      c_.SaveDC();
      c_.SelectStockObject(8);  // no outline
      c_.SetDCBrushColor(b.color);
      // Stock object 18 is the DC brush, which paints in the colour set by SetDCBrushColor.
      c_.SelectStockObject(18);
      c_.Polygon({p[0], p[1], p[2]});
      c_.RestoreDC(-1);
    } else {
      TMfPoint a, b;
      TMfColor ca, cb;
      vertex(r.U32(o), a, ca);
      vertex(r.U32(o + 4), b, cb);
      // Bands of one device unit (at most 256 of them) between the colours.
      const TMfBox box = TMfBox{a.x, a.y, b.x, b.y}.Normalized();
      const double len = mode == 1 ? box.bottom - box.top : box.right - box.left;
      // A length of 100 gives 100 bands and one of 4000 gives 256. The lower bound of 1 keeps the
      // divisions by bands valid for a rectangle without length.
      const int bands = int(std::clamp(len, 1.0, 256.0));
      c_.SaveDC();
      c_.SelectStockObject(8);
      for (int i = 0; i < bands; ++i) {
        // The weight runs from 0 to 1 with both ends included, so the first and last bands have
        // the exact corner colours: 5 bands get 0, 0.25, 0.5, 0.75 and 1. A single band takes the
        // first colour, as bands - 1 would be a division by zero.
        const double f = bands > 1 ? double(i) / (bands - 1) : 0;
        auto mix = [&](int shift) {
          const double x = ((ca >> shift) & 0xFF) * (1 - f) + ((cb >> shift) & 0xFF) * f;
          return uint32_t(std::lround(x)) << shift;
        };
        c_.SetDCBrushColor(mix(0) | mix(8) | mix(16));
        c_.SelectStockObject(18);
        TMfBox band = box;
        if (mode == 1) {
          // The edges are computed from the index instead of added up, so the bottom of one band
          // is the same number as the top of the next and no gap opens between them.
          band.top = box.top + len * i / bands;
          band.bottom = box.top + len * (i + 1) / bands;
        } else {
          band.left = box.left + len * i / bands;
          band.right = box.left + len * (i + 1) / bands;
        }
        c_.Rectangle(band);
      }
      c_.RestoreDC(-1);
    }
  }
}

// Maps each record type to its canvas calls, reading fields at fixed offsets. The end record does
// not arrive here, since the loop in ReadEmfStream stops at it. State set by one record stays on
// the canvas for the next, so records must be played in file order.
void EmfPlayer::Play(uint32_t type, const TFields& r) {
  switch (type) {
    // ---- state
    case EMR_SAVEDC: c_.SaveDC(); break;
    // Passed on with its sign: in GDI a negative value counts back from the latest saved state, so
    // -1 is the last one.
    case EMR_RESTOREDC: c_.RestoreDC(r.I32(8)); break;
    case EMR_SETMAPMODE: c_.SetMapMode(int(r.U32(8))); break;
    case EMR_SETWINDOWEXTEX: c_.SetWindowExt(r.I32(8), r.I32(12)); break;
    case EMR_SETWINDOWORGEX: c_.SetWindowOrg(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTEXTEX: c_.SetViewportExt(r.I32(8), r.I32(12)); break;
    case EMR_SETVIEWPORTORGEX: c_.SetViewportOrg(r.I32(8), r.I32(12)); break;
    case EMR_SCALEVIEWPORTEXTEX: c_.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SCALEWINDOWEXTEX: c_.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case EMR_SETBRUSHORGEX: c_.SetBrushOrg(r.I32(8), r.I32(12)); break;
    case EMR_SETBKMODE: c_.SetBkMode(int(r.U32(8))); break;
    case EMR_SETPOLYFILLMODE: c_.SetPolyFillMode(int(r.U32(8))); break;
    case EMR_SETROP2: c_.SetROP2(int(r.U32(8))); break;
    case EMR_SETSTRETCHBLTMODE: c_.SetStretchMode(int(r.U32(8))); break;
    case EMR_SETTEXTALIGN: c_.SetTextAlign(int(r.U32(8))); break;
    case EMR_SETTEXTCOLOR: c_.SetTextColor(r.U32(8)); break;
    case EMR_SETBKCOLOR: c_.SetBkColor(r.U32(8)); break;
    case EMR_SETARCDIRECTION: c_.SetArcDirection(int(r.U32(8))); break;
    case EMR_SETMITERLIMIT: c_.SetMiterLimit(r.U32(8)); break;
    case EMR_SETWORLDTRANSFORM:
    case EMR_MODIFYWORLDTRANSFORM: {
      // The six matrix values fill bytes 8 to 31. Only the modify record has a mode behind them,
      // at 32, so that field is read for that type alone.
      TMfXform x{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      if (type == EMR_SETWORLDTRANSFORM)
        c_.SetWorldTransform(x);
      else
        c_.ModifyWorldTransform(x, int(r.U32(32)));
      break;
    }
    case EMR_MOVETOEX: c_.MoveTo(PtL(r, 8)); break;

    // ---- lines and shapes
    case EMR_LINETO: c_.LineTo(PtL(r, 8)); break;
    case EMR_POLYBEZIER:
    case EMR_POLYGON:
    case EMR_POLYLINE:
    case EMR_POLYBEZIERTO:
    case EMR_POLYLINETO:
    case EMR_POLYBEZIER16:
    case EMR_POLYGON16:
    case EMR_POLYLINE16:
    case EMR_POLYBEZIERTO16:
    case EMR_POLYLINETO16: {
      const bool small = type >= EMR_POLYBEZIER16;
      // Maps a 16-bit type to its 32-bit form so that one switch serves both: 86 becomes 86 - 85 +
      // 2 = 3, which is EMR_POLYGON.
      const uint32_t base = small ? type - EMR_POLYBEZIER16 + EMR_POLYBEZIER : type;
      // The point count is at 24 and the points follow at 28. The bytes from 8 to 23 hold the
      // record's bounding box, which drawing does not need.
      const auto pts = Points(r, 28, r.U32(24), small);
      switch (base) {
        case EMR_POLYBEZIER: c_.PolyBezier(pts); break;
        case EMR_POLYGON: c_.Polygon(pts); break;
        case EMR_POLYLINE: c_.Polyline(pts); break;
        case EMR_POLYBEZIERTO: c_.PolyBezierTo(pts); break;
        default: c_.PolylineTo(pts); break;
      }
      break;
    }
    case EMR_POLYPOLYLINE: PolyPoly(r, false, false); break;
    case EMR_POLYPOLYGON: PolyPoly(r, false, true); break;
    case EMR_POLYPOLYLINE16: PolyPoly(r, true, false); break;
    case EMR_POLYPOLYGON16: PolyPoly(r, true, true); break;
    case EMR_POLYDRAW:
    case EMR_POLYDRAW16: {
      const bool small = type == EMR_POLYDRAW16;
      const uint32_t n = r.U32(24);
      const auto pts = Points(r, 28, n, small);
      // One type byte per point follows the points. With 3 points of 16-bit coordinates, the types
      // start at 28 + 3 * 4 = 40.
      const size_t typesAt = 28 + size_t(n) * (small ? 4 : 8);
      const uint8_t* t = r.Bytes(typesAt, n);
      c_.PolyDraw(pts, std::vector<uint8_t>(t, t + n));
      break;
    }
    case EMR_RECTANGLE: c_.Rectangle(BoxL(r, 8)); break;
    case EMR_ELLIPSE: c_.Ellipse(BoxL(r, 8)); break;
    case EMR_ROUNDRECT: c_.RoundRect(BoxL(r, 8), r.I32(24), r.I32(28)); break;
    case EMR_ARC: c_.Arc(BoxL(r, 8), PtL(r, 24), PtL(r, 32)); break;
    case EMR_CHORD: c_.Chord(BoxL(r, 8), PtL(r, 24), PtL(r, 32)); break;
    case EMR_PIE: c_.Pie(BoxL(r, 8), PtL(r, 24), PtL(r, 32)); break;
    case EMR_ARCTO: c_.ArcTo(BoxL(r, 8), PtL(r, 24), PtL(r, 32)); break;
    case EMR_ANGLEARC: c_.AngleArc(PtL(r, 8), r.U32(16), r.F32(20), r.F32(24)); break;
    case EMR_SETPIXELV: c_.SetPixel(PtL(r, 8), r.U32(16)); break;

    // ---- paths
    case EMR_BEGINPATH: c_.BeginPath(); break;
    case EMR_ENDPATH: c_.EndPath(); break;
    case EMR_CLOSEFIGURE: c_.CloseFigure(); break;
    case EMR_FILLPATH: c_.FillPath(); break;
    case EMR_STROKEANDFILLPATH: c_.StrokeAndFillPath(); break;
    case EMR_STROKEPATH: c_.StrokePath(); break;
    case EMR_FLATTENPATH: c_.FlattenPath(); break;
    case EMR_WIDENPATH: c_.WidenPath(); break;
    case EMR_ABORTPATH: c_.AbortPath(); break;
    case EMR_SELECTCLIPPATH: c_.SelectClipPath(int(r.U32(8))); break;

    // ---- clipping and regions
    case EMR_EXCLUDECLIPRECT: c_.ExcludeClipRect(BoxL(r, 8)); break;
    case EMR_INTERSECTCLIPRECT: c_.IntersectClipRect(BoxL(r, 8)); break;
    case EMR_OFFSETCLIPRGN: c_.OffsetClipRgn(r.I32(8), r.I32(12)); break;
    case EMR_EXTSELECTCLIPRGN: {
      const uint32_t size = r.U32(8), mode = r.U32(12);
      // No region is not the same as a region without rectangles: in GDI, selecting a null region
      // in copy mode removes the clipping, while selecting an empty one hides all drawing. Hence
      // nullptr here instead of an empty TMfRegion.
      if (size == 0) {
        c_.SelectClipRegion(nullptr, int(mode));
      } else {
        const TMfRegion region = Region(r, 16, size);
        c_.SelectClipRegion(&region, int(mode));
      }
      break;
    }
    case EMR_FILLRGN: {
      // The region data follows the fixed fields, so its offset differs by record: 32 here, behind
      // the brush index, 40 for framing, which adds a width and a height, and 28 for painting and
      // inverting, which name no brush.
      const TMfRegion region = Region(r, 32, r.U32(24));
      if (const TMfBrush* b = BrushAt(r.U32(28))) c_.FillRegion(region, *b);
      break;
    }
    case EMR_FRAMERGN: {
      const TMfRegion region = Region(r, 40, r.U32(24));
      if (const TMfBrush* b = BrushAt(r.U32(28))) c_.FrameRegion(region, *b, r.I32(32), r.I32(36));
      break;
    }
    case EMR_PAINTRGN: c_.PaintRegion(Region(r, 28, r.U32(24))); break;
    case EMR_INVERTRGN: c_.InvertRegion(Region(r, 28, r.U32(24))); break;

    // ---- objects
    case EMR_SELECTOBJECT:
    case EMR_SELECTPALETTE: {
      const uint32_t index = r.U32(8);
      if (index & kStockFlag)
        c_.SelectStockObject(int(index & ~kStockFlag));
      else
        c_.SelectObject(Slot(index));
      break;
    }
    case EMR_DELETEOBJECT:
    case EMR_DELETECOLORSPACE: {
      const uint32_t index = r.U32(8);
      // Stock objects do not belong to the file's table, so a request to delete one is ignored.
      if (!(index & kStockFlag)) c_.DeleteObject(Slot(index));
      break;
    }
    case EMR_CREATEPEN: {
      TMfPen pen;
      pen.style = int(r.U32(12)) & ~PS_GEOMETRIC;
      // The width is stored as a point of which only x counts, so the field at 20 is not read. In
      // GDI a width of 0 means a line one pixel wide at any scale, hence the cosmetic flag below.
      pen.width = std::abs(r.I32(16));
      pen.cosmetic = pen.width == 0;
      pen.color = r.U32(24);
      c_.SetObject(Slot(r.U32(8)), pen);
      break;
    }
    case EMR_EXTCREATEPEN: {
      const int slot = Slot(r.U32(8));
      TMfPen pen;
      pen.style = int(r.U32(28));
      pen.cosmetic = (pen.style & PS_GEOMETRIC) == 0;
      // A cosmetic pen gets width 0 whatever the record says; only a geometric pen keeps the width
      // it was given.
      pen.width = pen.cosmetic ? 0 : r.U32(32);
      pen.color = r.U32(40);
      const uint32_t brushStyle = r.U32(36);
      // A pen with a null brush leaves no mark. Only the line style bits are replaced, and the
      // other bits of the style stay as they were.
      if (brushStyle == BS_NULL) pen.style = (pen.style & ~PS_STYLE_MASK) | PS_NULL;
      const uint32_t entries = r.U32(48);
      if ((pen.style & PS_STYLE_MASK) == PS_USERSTYLE) {
        r.NeedArray(52, entries, 4);
        // The full count was checked against the record, but no more than 16 dashes are kept.
        for (uint32_t i = 0; i < entries && i < 16; ++i) pen.dashes.push_back(r.U32(52 + size_t(i) * 4));
        double sum = 0;
        for (double d : pen.dashes) sum += d;
        // A dash pattern with a total length of 0, or with no entries, cannot advance along a
        // line, so the pen becomes solid.
        if (sum <= 0) pen.style = (pen.style & ~PS_STYLE_MASK) | PS_SOLID;
      }
      c_.SetObject(slot, pen);
      break;
    }
    case EMR_CREATEBRUSHINDIRECT: {
      TMfBrush brush;
      brush.style = int(r.U32(12));
      brush.color = r.U32(16);
      brush.hatch = int(r.U32(20));
      // This record has no bitmap to offer, so a style other than solid, hatched or null turns
      // into the null brush, which paints nothing.
      if (brush.style != BS_SOLID && brush.style != BS_HATCHED && brush.style != BS_NULL) brush.style = BS_NULL;
      c_.SetObject(Slot(r.U32(8)), brush);
      break;
    }
    case EMR_CREATEMONOBRUSH:
    case EMR_CREATEDIBPATTERNBRUSHPT: {
      const int slot = Slot(r.U32(8));
      TMfBrush brush;
      // The pattern is held by a shared pointer, so copies of the brush share one decoded bitmap.
      // If decoding fails, the slot gets a solid mid-grey brush instead, and later records that
      // select it still find an object there.
      auto dib = std::make_shared<TMfDib>();
      if (Dib(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28), r.U32(12), *dib)) {
        brush.style = BS_DIBPATTERN;
        brush.pattern = dib;
        brush.mono = type == EMR_CREATEMONOBRUSH;
      } else {
        brush.style = BS_SOLID;
        brush.color = 0x808080;
      }
      c_.SetObject(slot, brush);
      break;
    }
    case EMR_EXTCREATEFONTINDIRECTW: {
      const int slot = Slot(r.U32(8));
      TMfFont font;
      // The font description starts at byte 12. The orientation at 24 is not read; the text's
      // angle comes from the escapement alone.
      font.height = r.I32(12);
      font.width = r.I32(16);
      font.escapement = r.I32(20);
      font.weight = r.I32(28);
      font.italic = r.U8(32) != 0;
      font.underline = r.U8(33) != 0;
      font.strikeout = r.U8(34) != 0;
      font.charset = r.U8(35);
      const uint8_t* face = r.Bytes(40, 64);
      // The face name has room for 32 UTF-16 units and need not be terminated when it fills them
      // all, so the count stops at a zero unit or at 32.
      size_t units = 0;
      while (units < 32 && (face[2 * units] | face[2 * units + 1])) ++units;
      font.face = ToUtf8(DecodeUtf16(face, units));
      c_.SetObject(slot, font);
      break;
    }
    case EMR_CREATEPALETTE: {
      const int slot = Slot(r.U32(8));
      // The palette's version stands at 12 and its entry count at 14. Each entry is red, green,
      // blue and a flags byte, and the flags are dropped when the colour is put together.
      const uint16_t count = r.U16(14);
      r.NeedArray(16, count, 4);
      TMfPalette pal;
      for (uint16_t i = 0; i < count; ++i) {
        const size_t o = 16 + size_t(i) * 4;
        pal.entries.push_back(uint32_t(r.U8(o)) | uint32_t(r.U8(o + 1)) << 8 | uint32_t(r.U8(o + 2)) << 16);
      }
      c_.SetObject(slot, pal);
      break;
    }
    case EMR_SETPALETTEENTRIES: {
      const int slot = Slot(r.U32(8));
      const uint32_t start = r.U32(12), count = r.U32(16);
      r.NeedArray(20, count, 4);
      std::vector<TMfColor> entries;
      // The record must hold all the entries it claims, but at most 1024 are taken, and start is
      // capped at 1024 as well before it becomes an int.
      for (uint32_t i = 0; i < count && i < 1024; ++i) {
        const size_t o = 20 + size_t(i) * 4;
        entries.push_back(uint32_t(r.U8(o)) | uint32_t(r.U8(o + 1)) << 8 | uint32_t(r.U8(o + 2)) << 16);
      }
      c_.SetPaletteEntries(slot, int(std::min<uint32_t>(start, 1024)), entries);
      break;
    }
    case EMR_CREATECOLORSPACE:
    // Colour spaces use handles from the same table, so an empty object is put in the slot to
    // stand for one.
    case EMR_CREATECOLORSPACEW: c_.SetObject(Slot(r.U32(8)), std::monostate{}); break;

    // ---- text
    case EMR_EXTTEXTOUTA: Text(r, false); break;
    case EMR_EXTTEXTOUTW: Text(r, true); break;
    case EMR_SMALLTEXTOUT: SmallText(r); break;

    // ---- bitmaps
    case EMR_BITBLT:
    case EMR_STRETCHBLT:
    case EMR_ALPHABLEND:
    case EMR_TRANSPARENTBLT: {
      const double x = r.I32(24), y = r.I32(28), w = r.I32(32), h = r.I32(36);
      // The meaning depends on the type: a raster operation for the first two, the packed blend
      // settings for EMR_ALPHABLEND and the transparent colour for EMR_TRANSPARENTBLT.
      const uint32_t op = r.U32(40);
      const double sx = r.I32(44), sy = r.I32(48);
      const uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92),
                     cbBits = r.U32(96);
      // EMR_BITBLT copies without scaling and has no source size of its own, so the destination's
      // size serves for both. The other three types have a source size at 100 and 104.
      double sw = w, sh = h;
      if (type != EMR_BITBLT) {
        sw = r.I32(100);
        sh = r.I32(104);
      }
      if (cbBmi == 0) {
        // No source bitmap: a pattern operation.
        if (type == EMR_BITBLT || type == EMR_STRETCHBLT) c_.PatBlt(x, y, w, h, op);
        // Blending and transparent copying have nothing to draw without a source, so those two
        // types end here without a mark.
        break;
      }
      TMfDib dib;
      if (!Dib(r, offBmi, cbBmi, offBits, cbBits, usage, dib)) break;
      if (type == EMR_ALPHABLEND) {
        TMetaCanvas::TBlend blend;
        // The constant alpha is the third byte and the per-pixel flag the lowest bit of the
        // fourth. An op of 0x01800000 gives a constant alpha of 128 and turns per-pixel alpha on.
        blend.constantAlpha = int((op >> 16) & 0xFF);
        blend.perPixel = ((op >> 24) & 1) != 0;
        c_.DrawDib(x, y, w, h, dib, sx, sy, sw, sh, 0x00CC0020, &blend);
      } else if (type == EMR_TRANSPARENTBLT) {
        // 0x00CC0020 is the plain source copy; op is passed as the colour to leave out.
        c_.DrawDib(x, y, w, h, dib, sx, sy, sw, sh, 0x00CC0020, nullptr, op);
      } else {
        c_.DrawDib(x, y, w, h, dib, sx, sy, sw, sh, op);
      }
      break;
    }
    case EMR_STRETCHDIBITS:
    case EMR_SETDIBITSTODEVICE: {
      const double x = r.I32(24), y = r.I32(28), sx = r.I32(32), sy = r.I32(36), sw = r.I32(40), sh = r.I32(44);
      const uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60),
                     usage = r.U32(64);
      // EMR_SETDIBITSTODEVICE has neither a destination size nor a raster operation, so it draws
      // at the source's size with a plain copy. EMR_STRETCHDIBITS replaces all three values.
      double w = sw, h = sh;
      uint32_t rop = 0x00CC0020;
      if (type == EMR_STRETCHDIBITS) {
        rop = r.U32(68);
        w = r.I32(72);
        h = r.I32(76);
      } else {
        // The last two fields, the first scan line and the number of lines, must be present but
        // are not used.
        r.Need(68, 8);
      }
      TMfDib dib;
      if (cbBmi == 0) {
        c_.PatBlt(x, y, w, h, rop);
        break;
      }
      if (Dib(r, offBmi, cbBmi, offBits, cbBits, usage, dib)) c_.DrawDib(x, y, w, h, dib, sx, sy, sw, sh, rop);
      break;
    }
    case EMR_GRADIENTFILL: Gradient(r); break;

    // ---- records without a picture of their own
    case EMR_GDICOMMENT:  // EMF+ records and producers' comments
    case EMR_SETMAPPERFLAGS:
    case EMR_SETCOLORADJUSTMENT:
    case EMR_SETMETARGN:
    case EMR_RESIZEPALETTE:
    case EMR_REALIZEPALETTE:
    case EMR_SETICMMODE:
    case EMR_SETCOLORSPACE:
    case EMR_SETLAYOUT:
      // These types are listed so that they do not add to skipped, as the unknown types below do.
      break;
    // The real header was read before the play loop, which starts at the record behind it.
    case EMR_HEADER: throw TRecordError("a second header record");
    default: ++skipped; break;
  }
}

// Checks the header and takes out what the raster size depends on; on false, why holds the reason.
// The fields span the whole file, so being able to read a field does not prove that it belongs to
// the header. For that the record's own size has to be compared.
bool ReadHeader(const TFields& f, EmfHeader& h, std::string& why) {
  if (!f.Has(0, 88) || f.U32(0) != EMR_HEADER) {
    why = "not an enhanced metafile header";
    return false;
  }
  const uint32_t size = f.U32(4);
  if (size < 88 || size % 4 || size > f.Size()) {
    why = "header record size " + std::to_string(size) + " does not fit the file";
    return false;
  }
  if (f.U32(40) != kEmfSignature) {
    why = "missing EMF signature";
    return false;
  }
  h.bounds = {double(f.I32(8)), double(f.I32(12)), double(f.I32(16)), double(f.I32(20))};
  h.frame = {double(f.I32(24)), double(f.I32(28)), double(f.I32(32)), double(f.I32(36))};
  // The count includes the reserved slot 0, so a file with 4 objects declares 5 handles.
  h.handles = f.U16(56);
  const int32_t devX = f.I32(72), devY = f.I32(76), mmX = f.I32(80), mmY = f.I32(84);
  double umX = 0, umY = 0;
  // Longer headers also give the device size in micrometres, which is finer than the whole
  // millimetres at 80 and 84 and is preferred when both values are above 0.
  if (size >= 108) {
    umX = f.U32(100);
    umY = f.U32(104);
  }
  if (devX > 0 && devY > 0) {
    if (umX > 0 && umY > 0) {
      // The division by 1000 turns micrometres into millimetres. A device of 1920 pixels over
      // 508000 micrometres has 1920 / 508 = 3.78 pixels per millimetre, or 96 DPI.
      h.ppmmX = devX / (umX / 1000);
      h.ppmmY = devY / (umY / 1000);
    } else if (mmX > 0 && mmY > 0) {
      h.ppmmX = double(devX) / mmX;
      h.ppmmY = double(devY) / mmY;
    }
  }
  // A reference device of less than 1 or more than 10000 DPI is not real.
  if (!(h.ppmmX * 25.4 >= 1 && h.ppmmX * 25.4 <= 10000)) h.ppmmX = 96 / 25.4;
  // Each axis is tested by itself, so one may fall back to 96 DPI while the other keeps the
  // header's value.
  if (!(h.ppmmY * 25.4 >= 1 && h.ppmmY * 25.4 <= 10000)) h.ppmmY = 96 / 25.4;
  return true;
}

}  // namespace

// Loads the file, reads the header, fills params and then, unless only parameters are wanted,
// plays the records onto a raster and copies that to the bitmap. Failures before playback return
// at once. A failure during playback only leaves the loop, so the copy at the end still delivers
// what was drawn.
void ReadEmfStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, const TMetafileOptions& options) {
  std::vector<uint8_t> data;
  std::string why;
  if (!ReadWholeStream(stream, data, options.maxFileBytes, why)) {
    progress.Abort("EMF: " + why);
    return;
  }
  EmfHeader header;
  if (!ReadHeader(TFields(data.data(), data.size()), header, why)) {
    progress.Abort("EMF: " + why);
    return;
  }
  // The picture frame in millimetres and in reference device units; an
  // empty frame falls back to the bounds (device units, inclusive).
  TMfBox frameMm{header.frame.left / 100, header.frame.top / 100, header.frame.right / 100,
                 header.frame.bottom / 100};
  if (!(frameMm.right > frameMm.left && frameMm.bottom > frameMm.top)) {
    const TMfBox b = header.bounds;
    // Equal edges are accepted here, unlike in the frame, because inclusive bounds from 5 to 5 are
    // still one unit wide.
    if (!(b.right >= b.left && b.bottom >= b.top)) {
      progress.Abort("EMF: the header has neither a picture frame nor bounds");
      return;
    }
    // One unit is added to the inclusive right and bottom edges. Bounds from 0 to 99 are 100 units
    // wide, which is 26.46 mm at 96 DPI.
    frameMm = {b.left / header.ppmmX, b.top / header.ppmmY, (b.right + 1) / header.ppmmX,
               (b.bottom + 1) / header.ppmmY};
  }
  const double nativeDpiX = header.ppmmX * 25.4, nativeDpiY = header.ppmmY * 25.4;
  const double dpiX = options.dpi > 0 ? options.dpi : nativeDpiX;
  const double dpiY = options.dpi > 0 ? options.dpi : nativeDpiY;
  const double wIn = (frameMm.right - frameMm.left) / 25.4, hIn = (frameMm.bottom - frameMm.top) / 25.4;
  // Asks for the frame's size in inches at the chosen resolution, so 10 x 5 inches at 96 DPI is
  // 960 x 480 before the limits in options. The resolution reported below is taken from the
  // result, not from dpiX and dpiY.
  const TRasterSize size = FitRaster(wIn, hIn, dpiX, dpiY, options);
  params.Width = size.width;
  params.Height = size.height;
  // The stored size is the one before FitRaster, so it can be larger than Width and Height. The
  // cap is applied while the value is still a double, because converting one that does not fit an
  // int is undefined.
  params.StoredWidth = int(std::min(1e9, std::round(wIn * dpiX)));
  params.StoredHeight = int(std::min(1e9, std::round(hIn * dpiY)));
  params.SetDpiX(int(std::lround(size.dpiX)));
  params.SetDpiY(int(std::lround(size.dpiY)));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.SetImageCount(1);
  params.FreeColorMap();
  // A header-only read ends here, with params filled and bitmap not touched.
  if (parametersOnly) return;

  TRaster raster(size.width, size.height, options.background);
  if (!raster.Ok()) {
    progress.Abort("EMF: cannot allocate a " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                   " raster");
    return;
  }
  TMfDevice device;
  device.pixelsPerMmX = header.ppmmX;
  device.pixelsPerMmY = header.ppmmY;
  // The origin is the frame's top left corner in reference device units, which lets a frame that
  // does not begin at 0 land at the raster's corner.
  device.originX = frameMm.left * header.ppmmX;
  device.originY = frameMm.top * header.ppmmY;
  // Raster pixels per reference device unit: a frame 960 units wide on a raster of 480 pixels
  // gives 0.5. The divisor is above 0, because an empty frame was replaced or refused earlier.
  device.scaleX = size.width / ((frameMm.right - frameMm.left) * header.ppmmX);
  device.scaleY = size.height / ((frameMm.bottom - frameMm.top) * header.ppmmY);
  {
    TMetaCanvas canvas(raster.Surface(), device);
    // Has to come before the first record, since Slot checks each object index against this size.
    canvas.SetTableSize(header.handles);
    EmfPlayer player(canvas);
    // Skips the header by its own size. ReadHeader made sure that this lies within the data, and
    // each later step is checked too, so pos never passes the end and data.size() - pos cannot
    // wrap.
    size_t pos = TFields(data.data(), data.size()).U32(4);
    bool ended = false;
    // The header counts as record 0, so the numbers in the messages below start at 1.
    for (int64_t index = 1; index < kMaxRecords; ++index) {
      if (progress.Aborted()) break;
      progress.Report(int64_t(pos), int64_t(data.size()));
      if (data.size() - pos < 8) {
        progress.Abort(pos == data.size() ? "EMF: the file ends without its end record"
                                          : "EMF: the file ends inside a record header");
        break;
      }
      TFields head(data.data() + pos, data.size() - pos);
      const uint32_t type = head.U32(0), recSize = head.U32(4);
      // A size below 8 cannot cover the record's own type and size fields, and a size of 0 would
      // leave pos where it is.
      if (recSize < 8 || recSize % 4) {
        progress.Abort("EMF: record " + std::to_string(index) + " (type " + std::to_string(type) +
                       ") has an invalid size of " + std::to_string(recSize) + " bytes");
        break;
      }
      if (recSize > data.size() - pos) {
        progress.Abort("EMF: record " + std::to_string(index) + " (type " + std::to_string(type) +
                       ") runs past the end of the file");
        break;
      }
      // Whatever follows the end record is ignored.
      if (type == EMR_EOF) {
        ended = true;
        break;
      }
      try {
        // The player gets this record's bytes alone, so a bad offset inside it fails the bounds
        // check instead of reaching into the next record.
        player.Play(type, TFields(data.data() + pos, recSize));
      } catch (const TRecordError& e) {
        progress.Abort("EMF: record " + std::to_string(index) + " (type " + std::to_string(type) + "): " + e.what());
        break;
      }
      pos += recSize;
    }
    // The other ways out of the loop set ended or abort, so this is reached only when the record
    // limit has been used up.
    if (!ended && !progress.Aborted()) progress.Abort("EMF: too many records");
  }
  if (!raster.CopyTo(bitmap))
    progress.Abort("EMF: cannot allocate a " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                   " image");
}

}  // namespace lumora
