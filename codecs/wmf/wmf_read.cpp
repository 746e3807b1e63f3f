// The WMF records and how they are played. A record is a 32-bit size in
// 16-bit words (header included), a 16-bit function number and its
// parameters; most functions store their parameters last-to-first.
#include <algorithm>
#include <cmath>
#include <optional>

#include "codecs/metafile/canvas.h"
#include "codecs/metafile/text.h"
#include "codecs/wmf/wmf.h"
#include "image/ioparams.h"

namespace lumora {

using namespace metafile;

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// Upper bound for the playing loop; a file that reaches it is aborted with "too many records".
constexpr int64_t kMaxRecords = 50'000'000;

// The high byte of a function number is used as a count of parameter words when Play tells
// bit-block records with a bitmap from those without one.
enum : uint16_t {
  META_EOF = 0x0000,
  META_REALIZEPALETTE = 0x0035,
  META_SETPALENTRIES = 0x0037,
  META_CREATEPALETTE = 0x00F7,
  META_SAVEDC = 0x001E,
  META_SETBKMODE = 0x0102,
  META_SETMAPMODE = 0x0103,
  META_SETROP2 = 0x0104,
  META_SETRELABS = 0x0105,
  META_SETPOLYFILLMODE = 0x0106,
  META_SETSTRETCHBLTMODE = 0x0107,
  META_SETTEXTCHAREXTRA = 0x0108,
  META_RESTOREDC = 0x0127,
  META_INVERTREGION = 0x012A,
  META_PAINTREGION = 0x012B,
  META_SELECTCLIPREGION = 0x012C,
  META_SELECTOBJECT = 0x012D,
  META_SETTEXTALIGN = 0x012E,
  META_RESIZEPALETTE = 0x0139,
  META_DIBCREATEPATTERNBRUSH = 0x0142,
  META_SETLAYOUT = 0x0149,
  META_DELETEOBJECT = 0x01F0,
  META_CREATEPATTERNBRUSH = 0x01F9,
  META_SETBKCOLOR = 0x0201,
  META_SETTEXTCOLOR = 0x0209,
  META_SETTEXTJUSTIFICATION = 0x020A,
  META_SETWINDOWORG = 0x020B,
  META_SETWINDOWEXT = 0x020C,
  META_SETVIEWPORTORG = 0x020D,
  META_SETVIEWPORTEXT = 0x020E,
  META_OFFSETWINDOWORG = 0x020F,
  META_OFFSETVIEWPORTORG = 0x0211,
  META_LINETO = 0x0213,
  META_MOVETO = 0x0214,
  META_OFFSETCLIPRGN = 0x0220,
  META_FILLREGION = 0x0228,
  META_SETMAPPERFLAGS = 0x0231,
  META_SELECTPALETTE = 0x0234,
  META_CREATEPENINDIRECT = 0x02FA,
  META_CREATEFONTINDIRECT = 0x02FB,
  META_CREATEBRUSHINDIRECT = 0x02FC,
  META_POLYGON = 0x0324,
  META_POLYLINE = 0x0325,
  META_SCALEWINDOWEXT = 0x0410,
  META_SCALEVIEWPORTEXT = 0x0412,
  META_EXCLUDECLIPRECT = 0x0415,
  META_INTERSECTCLIPRECT = 0x0416,
  META_ELLIPSE = 0x0418,
  META_FLOODFILL = 0x0419,
  META_RECTANGLE = 0x041B,
  META_SETPIXEL = 0x041F,
  META_FRAMEREGION = 0x0429,
  META_ANIMATEPALETTE = 0x0436,
  META_TEXTOUT = 0x0521,
  META_POLYPOLYGON = 0x0538,
  META_EXTFLOODFILL = 0x0548,
  META_ROUNDRECT = 0x061C,
  META_PATBLT = 0x061D,
  META_ESCAPE = 0x0626,
  META_CREATEREGION = 0x06FF,
  META_ARC = 0x0817,
  META_PIE = 0x081A,
  META_CHORD = 0x0830,
  META_BITBLT = 0x0922,
  META_DIBBITBLT = 0x0940,
  META_EXTTEXTOUT = 0x0A32,
  META_STRETCHBLT = 0x0B23,
  META_DIBSTRETCHBLT = 0x0B41,
  META_SETDIBTODEV = 0x0D33,
  META_STRETCHDIB = 0x0F43,
};

// The file's layout: where the records start, the object table size and
// the picture frame in logical units.
struct WmfLayout {
  // Byte offset of the first record: 18 for a bare metafile header, 40 after a placeable one.
  size_t recordsAt = 0;
  // Becomes the size of the canvas's object table, against which CheckIndex tests every index.
  int objects = 0;
  bool placeable = false;
  TMfBox frame;      // logical units; right/bottom may be below left/top
  double unitsPerInch = 96;
  // Still false after ReadLayout and ScanForWindow means that the picture has no size, and reading
  // stops.
  bool hasFrame = false;
};

// A structurally broken file: parse errors before playing starts.
struct BadFile {
  // Shown to the user after the prefix "WMF: ".
  std::string why;
};

// Reads the fixed headers only and throws BadFile when they are cut short or not those of a
// metafile. The frame is set here only from a placeable box; otherwise the caller has to run
// ScanForWindow.
WmfLayout ReadLayout(const std::vector<uint8_t>& data) {
  WmfLayout l;
  TFields f(data.data(), data.size());
  size_t base = 0;
  if (f.Has(0, 4) && f.U32(0) == kPlaceableKey) {
    if (!f.Has(0, 22)) throw BadFile{"placeable header truncated"};
    l.placeable = true;
    const int left = f.I16(6), top = f.I16(8), right = f.I16(10), bottom = f.I16(12);
    const int inch = f.U16(14);
    // A units-per-inch value of 0 would divide by zero later, so twips are assumed.
    l.unitsPerInch = inch > 0 ? inch : 1440;
    // A box without width or height leaves hasFrame false, and the frame is then looked for in the
    // records.
    if (right != left && bottom != top) {
      l.frame = {double(left), double(top), double(right), double(bottom)};
      l.hasFrame = true;
    }
    base = 22;
  }
  if (!f.Has(base, 18)) throw BadFile{"metafile header truncated"};
  const uint16_t type = f.U16(base), headerWords = f.U16(base + 2);
  if ((type != 1 && type != 2) || headerWords != 9) throw BadFile{"not a Windows metafile header"};
  l.objects = f.U16(base + 10);
  // The size is in 16-bit words: 9 words are 18 bytes.
  l.recordsAt = base + size_t(headerWords) * 2;
  return l;
}

// Without a placeable header the picture frame is the window the records
// set up before they draw.
void ScanForWindow(const std::vector<uint8_t>& data, WmfLayout& l) {
  // Walks the record headers without drawing, for at most 10,000 records, and stops at the end
  // record, at a broken size or once both origin and extent are known. It changes the layout only
  // when it has found a usable extent.
  std::optional<TMfPoint> org, ext;
  int mapMode = MM_TEXT;
  size_t pos = l.recordsAt;
  for (int i = 0; i < 10000 && pos + 6 <= data.size(); ++i) {
    TFields f(data.data() + pos, data.size() - pos);
    const uint64_t size = uint64_t(f.U32(0)) * 2;
    const uint16_t func = f.U16(4);
    // A broken size just ends the search, because the playing loop reports it with its record
    // number. Refusing sizes below 6 also keeps the walk moving forward.
    if (size < 6 || size > data.size() - pos || func == META_EOF) break;
    TFields r(data.data() + pos, size_t(size));
    // The y value is stored first, at byte 6, and x at byte 8.
    if (func == META_SETWINDOWORG && r.Has(6, 4)) org = TMfPoint{double(r.I16(8)), double(r.I16(6))};
    if (func == META_SETWINDOWEXT && r.Has(6, 4)) ext = TMfPoint{double(r.I16(8)), double(r.I16(6))};
    if (func == META_SETMAPMODE && r.Has(6, 2)) mapMode = r.U16(6);
    // A mapping mode set after this point is not seen. While one of the two is missing, a later
    // record replaces the value found earlier.
    if (ext && org) break;
    pos += size_t(size);
  }
  // An extent of 0 in either direction cannot give a size, so hasFrame stays false.
  if (!ext || ext->x == 0 || ext->y == 0) return;
  // With no origin record the window starts at 0, 0.
  const TMfPoint o = org.value_or(TMfPoint{});
  l.frame = {o.x, o.y, o.x + ext->x, o.y + ext->y};
  l.hasFrame = true;
  // Logical units per inch of each fixed mapping: MM_HIMETRIC units are 0.01 mm, so 2540 make an
  // inch and an extent of 5080 is 2 inches, or 192 pixels at 96 DPI.
  switch (mapMode) {
    case MM_LOMETRIC: l.unitsPerInch = 254; break;
    case MM_HIMETRIC: l.unitsPerInch = 2540; break;
    case MM_LOENGLISH: l.unitsPerInch = 100; break;
    case MM_HIENGLISH: l.unitsPerInch = 1000; break;
    case MM_TWIPS: l.unitsPerInch = 1440; break;
    default: l.unitsPerInch = 96; break;
  }
}

class WmfPlayer {
 public:
  // The canvas and the data are held by reference and have to outlive the player.
  WmfPlayer(TMetaCanvas& c, const std::vector<uint8_t>& data) : c_(c), data_(data) {}

  // Plays one record; throws TRecordError for a broken one.
  void Play(uint16_t func, const TFields& r);

  // Counts records with no handling here and bitmaps that the decoders refuse; neither stops the
  // playing.
  int skipped = 0;

 private:
  // Parameter word i (after the 6-byte record header).
  int16_t P(const TFields& r, size_t i) const { return r.I16(6 + 2 * i); }
  uint16_t U(const TFields& r, size_t i) const { return r.U16(6 + 2 * i); }
  // The index still counts 16-bit words, so the value takes up words i and i + 1.
  uint32_t U32At(const TFields& r, size_t i) const { return r.U32(6 + 2 * i); }
  TMfPoint Pt(int16_t x, int16_t y) const { return {double(x), double(y)}; }
  std::vector<TMfPoint> Points(const TFields& r, size_t offset, uint64_t count) const;
  void CheckIndex(int index) const;
  void AddObject(TMfObject obj);
  // first is the word index of the bottom edge. It is 0 for plain boxes, 2 for rounded rectangles,
  // where the corner size comes first, and 4 for arcs, where the end and start points do.
  TMfBox BoxParams(const TFields& r, size_t first) const {
    // bottom, right, top, left
    return {double(P(r, first + 3)), double(P(r, first + 2)), double(P(r, first + 1)), double(P(r, first))};
  }
  void Text(const uint8_t* bytes, size_t count, TMfPoint at, uint32_t options, std::optional<TMfBox> rect,
            std::vector<double> dx);
  bool DibAt(const TFields& r, size_t offset, TMfDib& out, uint16_t usage);
  bool Bitmap16At(const TFields& r, size_t offset, TMfDib& out);
  TMfRegion ReadRegion(const TFields& r) const;
  const TMfRegion* RegionAt(int index) const;

  TMetaCanvas& c_;
  const std::vector<uint8_t>& data_;
};

// offset is in bytes from the start of the record. Points in arrays are stored x first, unlike the
// single coordinates among the parameters. The count is checked against the record before memory
// is reserved for it.
std::vector<TMfPoint> WmfPlayer::Points(const TFields& r, size_t offset, uint64_t count) const {
  r.NeedArray(offset, count, 4);
  std::vector<TMfPoint> pts;
  pts.reserve(size_t(count));
  for (uint64_t i = 0; i < count; ++i)
    pts.push_back(Pt(r.I16(offset + size_t(i) * 4), r.I16(offset + size_t(i) * 4 + 2)));
  return pts;
}

// Only the range is tested; a slot inside the table may still be empty, so callers also check the
// object they get.
void WmfPlayer::CheckIndex(int index) const {
  if (index < 0 || index >= c_.TableSize())
    throw TRecordError("object index " + std::to_string(index) + " past the table of " +
                       std::to_string(c_.TableSize()) + " objects");
}

// A negative slot number from the canvas is taken as a full table and ends the playing.
void WmfPlayer::AddObject(TMfObject obj) {
  if (c_.AddObject(std::move(obj)) < 0)
    throw TRecordError("object table of " + std::to_string(c_.TableSize()) + " objects is full");
}

// Throws for an index outside the table, but returns null for an empty slot or for an object that
// is not a region.
const TMfRegion* WmfPlayer::RegionAt(int index) const {
  CheckIndex(index);
  const TMfObject* o = c_.Object(index);
  return o ? std::get_if<TMfRegion>(o) : nullptr;
}

// A Region object: header, bounding box and scans of x-pairs.
TMfRegion WmfPlayer::ReadRegion(const TFields& r) const {
  TMfRegion region;
  const size_t base = 6;
  // The scan count is at byte 16 of the record, and the scans begin at byte 28, after the 22-byte
  // region header.
  const int scans = r.I16(base + 10);
  size_t pos = base + 22;
  for (int s = 0; s < scans; ++s) {
    const uint16_t count = r.U16(pos);
    const int top = r.I16(pos + 2), bottom = r.I16(pos + 4);
    r.NeedArray(pos + 6, count, 2);
    // count is the number of x values, two for each rectangle, so 4 values give two rectangles
    // with the same top and bottom. An odd value at the end is dropped.
    for (uint16_t k = 0; k + 1 < count; k += 2)
      region.rects.push_back({double(r.I16(pos + 6 + 2 * k)), double(top), double(r.I16(pos + 8 + 2 * k)),
                              double(bottom)});
    // Passes the count, top and bottom (6 bytes), the x values and the closing word of the scan:
    // with 4 values that is 6 + 8 + 2 = 16 bytes.
    pos += 6 + size_t(count) * 2 + 2;
  }
  return region;
}

// Finds where the header, colour table and pixels of a packed bitmap lie, then hands them to
// DecodeDib. Sizes that run past the record throw and end the playing; a bitmap that the decoder
// refuses only returns false and is counted as skipped.
bool WmfPlayer::DibAt(const TFields& r, size_t offset, TMfDib& out, uint16_t usage) {
  if (!r.Has(offset, 4)) throw TRecordError("bitmap missing from its record");
  const uint32_t headerSize = r.U32(offset);
  // 12 bytes is the old core header, the smallest one known; other headers need at least 40.
  if (headerSize < 12 || !r.Has(offset, headerSize)) throw TRecordError("bitmap header runs past its record");
  // The colour table's size follows from the header; the bits are the rest.
  size_t tableBytes = 0;
  {
    const uint8_t* h = r.Bytes(offset, headerSize);
    int bits;
    uint32_t compression = 0, used = 0;
    if (headerSize == 12) {
      bits = h[10] | h[11] << 8;
    } else {
      if (headerSize < 40) throw TRecordError("bitmap header size " + std::to_string(headerSize));
      bits = h[14] | h[15] << 8;
      compression = uint32_t(h[16]) | uint32_t(h[17]) << 8 | uint32_t(h[18]) << 16 | uint32_t(h[19]) << 24;
      used = uint32_t(h[32]) | uint32_t(h[33]) << 8 | uint32_t(h[34]) << 16 | uint32_t(h[35]) << 24;
    }
    // A colour count above 256 is taken as not given, and a core header has no such field. The
    // table then has its full size for the bit depth.
    if (used >= 257 || headerSize == 12) used = 0;
    const size_t entries = used ? used : (bits >= 1 && bits <= 8 ? size_t(1) << bits : 0);
    // With usage 1 the table holds 16-bit indexes into the selected palette; otherwise it holds
    // colours of 3 bytes after a core header and 4 after the others.
    const size_t entry = usage == 1 ? 2 : headerSize == 12 ? 3 : 4;
    // Compression 3 puts three 4-byte colour masks after a 40-byte header; headers of 52 bytes or
    // more already contain them. An 8-bit bitmap with a 40-byte header and 16 colours has a
    // 64-byte table, so its pixels start 104 bytes in.
    tableBytes = entries * entry + ((compression == 3 && headerSize < 52) ? 12 : 0);
  }
  const size_t bmiSize = headerSize + tableBytes;
  if (!r.Has(offset, bmiSize)) throw TRecordError("bitmap colour table runs past its record");
  const uint8_t* bmi = r.Bytes(offset, bmiSize);
  const uint8_t* bits = r.Data() + offset + bmiSize;
  const size_t bitsSize = r.Size() - offset - bmiSize;
  std::string why;
  if (!DecodeDib(bmi, bmiSize, bits, bitsSize, out, why, usage == 1 ? &c_.SelectedPalette().entries : nullptr)) {
    ++skipped;
    return false;
  }
  return true;
}

// Reads the older device-dependent bitmap: a 10-byte header with the pixels right behind it and no
// colour table. Like DibAt, it returns false and counts a skip when the decoder refuses the
// picture.
bool WmfPlayer::Bitmap16At(const TFields& r, size_t offset, TMfDib& out) {
  const int width = r.I16(offset + 2), height = r.I16(offset + 4), widthBytes = r.I16(offset + 6);
  const int planes = r.U8(offset + 8), bitsPixel = r.U8(offset + 9);
  const size_t bitsAt = offset + 10;
  // Makes sure the header lies inside the record, so that the size subtraction below cannot wrap
  // around.
  r.Need(bitsAt, 0);
  std::string why;
  if (!DecodeBitmap16(width, height, widthBytes, planes, bitsPixel, r.Data() + bitsAt, r.Size() - bitsAt, out,
                      why)) {
    ++skipped;
    return false;
  }
  return true;
}

// Shared by both text records. The bytes are decoded with the character set of the font selected
// at that moment, so the order of font and text records matters.
void WmfPlayer::Text(const uint8_t* bytes, size_t count, TMfPoint at, uint32_t options, std::optional<TMfBox> rect,
                     std::vector<double> dx) {
  TMetaCanvas::TTextRun run;
  run.ref = at;
  run.text = DecodeCharset(bytes, count, c_.Font().charset);
  run.options = options;
  run.rect = rect;
  // Advances are per byte; double-byte characters take the sum of theirs.
  if (!dx.empty() && run.text.size() != count) {
    // The advances can be used only when there is one for each decoded character. If 6 bytes
    // become 3 characters, the list is emptied and the run is drawn without it.
    dx.clear();
  }
  run.dx = std::move(dx);
  c_.TextOut(run);
}

// Reads the parameters of one record and passes them to the canvas, which holds the drawing state
// between records. Parameter 0 is usually the last argument of the matching Windows function, so x
// follows y and width follows height.
void WmfPlayer::Play(uint16_t func, const TFields& r) {
  switch (func) {
    // ---- state
    case META_SAVEDC: c_.SaveDC(); break;
    case META_RESTOREDC: c_.RestoreDC(P(r, 0)); break;
    case META_SETBKCOLOR: c_.SetBkColor(U32At(r, 0)); break;
    case META_SETTEXTCOLOR: c_.SetTextColor(U32At(r, 0)); break;
    case META_SETBKMODE: c_.SetBkMode(U(r, 0)); break;
    case META_SETROP2: c_.SetROP2(U(r, 0)); break;
    case META_SETPOLYFILLMODE: c_.SetPolyFillMode(U(r, 0)); break;
    case META_SETSTRETCHBLTMODE: c_.SetStretchMode(U(r, 0)); break;
    case META_SETTEXTCHAREXTRA: c_.SetTextCharExtra(P(r, 0)); break;
    case META_SETTEXTALIGN: c_.SetTextAlign(U(r, 0)); break;
    case META_SETMAPMODE: {
      // The player maps the picture frame onto the raster, so only the
      // choice between keeping and not keeping the aspect matters.
      const uint16_t mode = U(r, 0);
      c_.SetMapMode(mode == MM_ISOTROPIC ? MM_ISOTROPIC : MM_ANISOTROPIC);
      break;
    }
    case META_SETWINDOWORG: c_.SetWindowOrg(P(r, 1), P(r, 0)); break;
    case META_SETWINDOWEXT: c_.SetWindowExt(P(r, 1), P(r, 0)); break;
    case META_OFFSETWINDOWORG: c_.OffsetWindowOrg(P(r, 1), P(r, 0)); break;
    // The words are y divisor, y multiplier, x divisor and x multiplier, and are passed in the
    // opposite order.
    case META_SCALEWINDOWEXT: c_.ScaleWindowExt(P(r, 3), P(r, 2), P(r, 1), P(r, 0)); break;
    case META_SETVIEWPORTORG:
    case META_SETVIEWPORTEXT:
    case META_OFFSETVIEWPORTORG:
    case META_SCALEVIEWPORTEXT:
      // ReadWmfStream has already spread the viewport over the raster, so these records are only
      // checked for length.
      r.Need(6, 4);  // the viewport belongs to the player
      break;

    // ---- lines and shapes
    case META_MOVETO: c_.MoveTo(Pt(P(r, 1), P(r, 0))); break;
    case META_LINETO: c_.LineTo(Pt(P(r, 1), P(r, 0))); break;
    // The points start at byte 8, after the 6-byte header and the count.
    case META_POLYLINE: c_.Polyline(Points(r, 8, U(r, 0))); break;
    case META_POLYGON: c_.Polygon(Points(r, 8, U(r, 0))); break;
    case META_POLYPOLYGON: {
      const uint16_t n = U(r, 0);
      r.NeedArray(8, n, 2);
      std::vector<std::vector<TMfPoint>> polys;
      // All the counts come first and then the points of every polygon. With polygons of 3 and 4
      // points, the counts are at bytes 8 and 10 and the points at 12 and 24.
      size_t at = 8 + size_t(n) * 2;
      for (uint16_t i = 0; i < n; ++i) {
        const uint16_t count = U(r, 1 + i);
        polys.push_back(Points(r, at, count));
        at += size_t(count) * 4;
      }
      c_.PolyPolygon(polys);
      break;
    }
    case META_RECTANGLE: c_.Rectangle(BoxParams(r, 0)); break;
    case META_ELLIPSE: c_.Ellipse(BoxParams(r, 0)); break;
    // Words 0 and 1 are the corner's height and width.
    case META_ROUNDRECT: c_.RoundRect(BoxParams(r, 2), P(r, 1), P(r, 0)); break;
    case META_ARC:
    case META_PIE:
    case META_CHORD: {
      // The end point is stored before the start point.
      const TMfPoint end = Pt(P(r, 1), P(r, 0)), start = Pt(P(r, 3), P(r, 2));
      const TMfBox box = BoxParams(r, 4);
      if (func == META_ARC)
        c_.Arc(box, start, end);
      else if (func == META_PIE)
        c_.Pie(box, start, end);
      else
        c_.Chord(box, start, end);
      break;
    }
    case META_SETPIXEL: c_.SetPixel(Pt(P(r, 3), P(r, 2)), U32At(r, 0)); break;

    // ---- clipping and regions
    case META_EXCLUDECLIPRECT: c_.ExcludeClipRect(BoxParams(r, 0)); break;
    case META_INTERSECTCLIPRECT: c_.IntersectClipRect(BoxParams(r, 0)); break;
    case META_OFFSETCLIPRGN: c_.OffsetClipRgn(P(r, 1), P(r, 0)); break;
    case META_SELECTCLIPREGION: {
      // An empty slot or an object of another type gives null here, which is passed on to the
      // canvas.
      const TMfRegion* region = RegionAt(U(r, 0));
      c_.SelectClipRegion(region, RGN_COPY);
      break;
    }
    case META_FILLREGION: {
      const TMfRegion* region = RegionAt(U(r, 0));
      CheckIndex(U(r, 1));
      const TMfObject* b = c_.Object(U(r, 1));
      const TMfBrush* brush = b ? std::get_if<TMfBrush>(b) : nullptr;
      // When either index does not name an object of the right type, nothing is drawn and the
      // playing goes on.
      if (region && brush) c_.FillRegion(*region, *brush);
      break;
    }
    case META_FRAMEREGION: {
      const TMfRegion* region = RegionAt(U(r, 0));
      CheckIndex(U(r, 1));
      const TMfObject* b = c_.Object(U(r, 1));
      const TMfBrush* brush = b ? std::get_if<TMfBrush>(b) : nullptr;
      // Word 3 is the frame's width and word 2 its height.
      if (region && brush) c_.FrameRegion(*region, *brush, P(r, 3), P(r, 2));
      break;
    }
    case META_PAINTREGION:
      if (const TMfRegion* region = RegionAt(U(r, 0))) c_.PaintRegion(*region);
      break;
    case META_INVERTREGION:
      if (const TMfRegion* region = RegionAt(U(r, 0))) c_.InvertRegion(*region);
      break;

    // ---- objects
    case META_SELECTOBJECT:
    case META_SELECTPALETTE:
      // Palettes live in the same table as pens, brushes and fonts, so both records take the same
      // path.
      CheckIndex(U(r, 0));
      c_.SelectObject(U(r, 0));
      break;
    case META_DELETEOBJECT:
      CheckIndex(U(r, 0));
      c_.DeleteObject(U(r, 0));
      break;
    case META_CREATEPENINDIRECT: {
      TMfPen pen;
      pen.style = U(r, 0) & 0xFFFF;
      // The width is stored as an x, y pair of which only x is used; that is why the colour is at
      // byte 12.
      pen.width = std::abs(P(r, 1));
      // A width of 0 marks the pen as cosmetic.
      pen.cosmetic = pen.width == 0;
      pen.color = r.U32(12);
      AddObject(pen);
      break;
    }
    case META_CREATEBRUSHINDIRECT: {
      TMfBrush brush;
      brush.style = U(r, 0);
      // The colour follows the style word directly at byte 8, which puts the hatch in word 3.
      brush.color = r.U32(8);
      brush.hatch = U(r, 3);
      // Pattern styles cannot be described by this record.
      if (brush.style != BS_SOLID && brush.style != BS_HATCHED) brush.style = BS_NULL;
      AddObject(brush);
      break;
    }
    case META_CREATEFONTINDIRECT: {
      TMfFont font;
      font.height = P(r, 0);
      font.width = P(r, 1);
      font.escapement = P(r, 2);
      // Word 3, between the escapement and the weight, is not used. The single-byte fields start
      // at byte 16.
      font.weight = P(r, 4);
      font.italic = r.U8(16) != 0;
      font.underline = r.U8(17) != 0;
      font.strikeout = r.U8(18) != 0;
      font.charset = r.U8(19);
      const size_t faceAt = 24;
      std::string face;
      // The name ends at a zero byte, after 32 bytes or at the end of the record, so a record that
      // stores a shortened name is accepted.
      for (size_t i = 0; i < 32 && r.Has(faceAt + i, 1) && r.U8(faceAt + i); ++i) face.push_back(char(r.U8(faceAt + i)));
      // The face name is in the font's own character set, so charset has to be read before it.
      font.face = ToUtf8(DecodeCharset(reinterpret_cast<const uint8_t*>(face.data()), face.size(), font.charset));
      AddObject(font);
      break;
    }
    case META_CREATEPALETTE: {
      const uint16_t count = U(r, 1);
      r.NeedArray(10, count, 4);
      TMfPalette pal;
      for (uint16_t i = 0; i < count; ++i) {
        const size_t o = 10 + size_t(i) * 4;
        // Red goes into the lowest byte and the fourth byte, the flags, is ignored: bytes 10, 20,
        // 30 in hexadecimal give 0x302010.
        pal.entries.push_back(uint32_t(r.U8(o)) | uint32_t(r.U8(o + 1)) << 8 | uint32_t(r.U8(o + 2)) << 16);
      }
      AddObject(pal);
      break;
    }
    case META_SETPALENTRIES: {
      const uint16_t start = U(r, 0), count = U(r, 1);
      r.NeedArray(10, count, 4);
      std::vector<TMfColor> entries;
      for (uint16_t i = 0; i < count; ++i) {
        const size_t o = 10 + size_t(i) * 4;
        entries.push_back(uint32_t(r.U8(o)) | uint32_t(r.U8(o + 1)) << 8 | uint32_t(r.U8(o + 2)) << 16);
      }
      // The record names no palette, so -1 is passed in place of a table index.
      c_.SetPaletteEntries(-1, start, entries);
      break;
    }
    case META_CREATEREGION: AddObject(ReadRegion(r)); break;
    case META_DIBCREATEPATTERNBRUSH: {
      TMfBrush brush;
      const uint16_t style = U(r, 0), usage = U(r, 1);
      auto dib = std::make_shared<TMfDib>();
      // The style decides the format of the bitmap at byte 10: BS_PATTERN has the older
      // device-dependent one, the others a DIB.
      const bool ok = style == BS_PATTERN ? Bitmap16At(r, 10, *dib) : DibAt(r, 10, *dib, usage);
      if (ok) {
        brush.style = BS_DIBPATTERN;
        brush.pattern = dib;
      } else {
        // A refused bitmap becomes a solid grey brush. An object is still added, since later
        // records refer to objects by slot and a missing one would shift those that follow.
        brush.style = BS_SOLID;
        brush.color = 0x808080;
      }
      AddObject(brush);
      break;
    }
    case META_CREATEPATTERNBRUSH: {
      TMfBrush brush;
      auto dib = std::make_shared<TMfDib>();
      const int width = P(r, 1), height = P(r, 2), widthBytes = P(r, 3);
      const int planes = r.U8(14), bitsPixel = r.U8(15);
      // The pixels come after the 6-byte record header, the 14-byte bitmap header and 18 reserved
      // bytes.
      const size_t bitsAt = 6 + 14 + 18;
      std::string why;
      r.Need(bitsAt, 0);
      if (DecodeBitmap16(width, height, widthBytes, planes, bitsPixel, r.Data() + bitsAt, r.Size() - bitsAt, *dib,
                         why)) {
        brush.style = BS_DIBPATTERN;
        brush.pattern = dib;
      } else {
        ++skipped;
        brush.style = BS_SOLID;
        brush.color = 0x808080;
      }
      AddObject(brush);
      break;
    }

    // ---- text
    case META_TEXTOUT: {
      const uint16_t len = U(r, 0);
      // The string is padded to an even length, and the position comes after it. A string of 5
      // bytes takes up 6, so y is at byte 14 and x at byte 16.
      const size_t strAt = 8, padded = (size_t(len) + 1) & ~size_t(1);
      r.Need(strAt, padded + 4);
      const int16_t y = r.I16(strAt + padded), x = r.I16(strAt + padded + 2);
      Text(r.Bytes(strAt, len), len, Pt(x, y), 0, std::nullopt, {});
      break;
    }
    case META_EXTTEXTOUT: {
      const TMfPoint at = Pt(P(r, 1), P(r, 0));
      const int16_t len = P(r, 2);
      const uint16_t opts = U(r, 3);
      if (len < 0) throw TRecordError("negative string length");
      size_t pos = 14;
      std::optional<TMfBox> rect;
      // The rectangle is in the record only when one of these options is set; otherwise the string
      // starts at byte 14. Its edges are stored left, top, right, bottom.
      if (opts & (ETO_OPAQUE | ETO_CLIPPED)) {
        rect = TMfBox{double(r.I16(pos)), double(r.I16(pos + 2)), double(r.I16(pos + 4)), double(r.I16(pos + 6))};
        pos += 8;
      }
      const size_t padded = (size_t(len) + 1) & ~size_t(1);
      // Only the string itself is required, so a last string of odd length may lack its padding
      // byte.
      r.Need(pos, size_t(len));
      const uint8_t* str = r.Bytes(pos, size_t(len));
      std::vector<double> dx;
      const size_t dxAt = pos + padded;
      // The advances are optional. A string of 3 bytes has them 4 bytes after its start and needs
      // 6 bytes; if fewer are left, none are used.
      if (len > 0 && r.Has(dxAt, size_t(len) * 2))
        for (int i = 0; i < len; ++i) dx.push_back(r.I16(dxAt + size_t(i) * 2));
      Text(str, size_t(len), at, opts, rect, std::move(dx));
      break;
    }

    // ---- bitmaps
    case META_PATBLT:
      c_.PatBlt(P(r, 5), P(r, 4), P(r, 3), P(r, 2), U32At(r, 0));
      break;
    case META_DIBBITBLT:
    case META_BITBLT: {
      const uint32_t rop = U32At(r, 0);
      // A record without a bitmap has exactly the words counted by the function's high byte plus 3
      // for the header: 0x0940 gives 9 + 3 = 12 words, or 24 bytes.
      const bool noBitmap = r.Size() == (size_t(func >> 8) + 3) * 2;
      if (noBitmap) {
        c_.PatBlt(P(r, 7), P(r, 6), P(r, 5), P(r, 4), rop);
        break;
      }
      const int16_t ySrc = P(r, 2), xSrc = P(r, 3), h = P(r, 4), w = P(r, 5), yDst = P(r, 6), xDst = P(r, 7);
      TMfDib dib;
      // Eight parameter words after the 6-byte header put the bitmap at byte 22.
      const bool ok = func == META_DIBBITBLT ? DibAt(r, 22, dib, 0) : Bitmap16At(r, 22, dib);
      // Source and destination have the same size here; the stretching records pass two separate
      // sizes.
      if (ok) c_.DrawDib(xDst, yDst, w, h, dib, xSrc, ySrc, w, h, rop);
      break;
    }
    case META_DIBSTRETCHBLT:
    case META_STRETCHBLT: {
      const uint32_t rop = U32At(r, 0);
      const bool noBitmap = r.Size() == (size_t(func >> 8) + 3) * 2;
      if (noBitmap) {
        c_.PatBlt(P(r, 9), P(r, 8), P(r, 7), P(r, 6), rop);
        break;
      }
      const int16_t sh = P(r, 2), sw = P(r, 3), sy = P(r, 4), sx = P(r, 5);
      const int16_t dh = P(r, 6), dw = P(r, 7), dy = P(r, 8), dxp = P(r, 9);
      TMfDib dib;
      // The separate source size adds two words, so the bitmap starts at byte 26.
      const bool ok = func == META_DIBSTRETCHBLT ? DibAt(r, 26, dib, 0) : Bitmap16At(r, 26, dib);
      if (ok) c_.DrawDib(dxp, dy, dw, dh, dib, sx, sy, sw, sh, rop);
      break;
    }
    case META_STRETCHDIB: {
      const uint32_t rop = U32At(r, 0);
      const uint16_t usage = U(r, 2);
      const int16_t sh = P(r, 3), sw = P(r, 4), sy = P(r, 5), sx = P(r, 6);
      const int16_t dh = P(r, 7), dw = P(r, 8), dy = P(r, 9), dxp = P(r, 10);
      TMfDib dib;
      // Here the usage word comes from the record, so the colour table may hold palette indexes;
      // eleven parameter words put the bitmap at byte 28.
      if (DibAt(r, 28, dib, usage)) c_.DrawDib(dxp, dy, dw, dh, dib, sx, sy, sw, sh, rop);
      break;
    }
    case META_SETDIBTODEV: {
      const uint16_t usage = U(r, 0);
      const int16_t yDib = P(r, 3), xDib = P(r, 4), h = P(r, 5), w = P(r, 6), yDst = P(r, 7), xDst = P(r, 8);
      TMfDib dib;
      // The bits hold ScanCount rows from StartScan; a band that is not the
      // whole picture fails the size check of the decoder and is skipped.
      r.Need(6, 6);
      // The record has no raster operation of its own, so a fixed one is passed.
      if (DibAt(r, 24, dib, usage)) c_.DrawDib(xDst, yDst, w, h, dib, xDib, yDib, w, h, 0x00CC0020);
      break;
    }

    // ---- records without a picture of their own
    case META_EOF:
    // These are accepted without being counted as skipped. The playing loop handles the end record
    // itself before it calls Play.
    case META_REALIZEPALETTE:
    case META_RESIZEPALETTE:
    case META_ANIMATEPALETTE:
    case META_SETRELABS:
    case META_SETLAYOUT:
    case META_SETMAPPERFLAGS:
    case META_SETTEXTJUSTIFICATION:
    case META_ESCAPE:  // comments and embedded copies; the records draw the picture
      break;
    // Flood fills are treated like unknown functions: counted and passed over.
    case META_FLOODFILL:
    case META_EXTFLOODFILL:
    default:
      ++skipped;
      break;
  }
}

}  // namespace

// Loads the whole file, works out the picture's size, fills params and then plays the records.
// Problems are reported through progress.Abort. Those found before playing return without a
// bitmap, while those found during playing still hand over what was drawn.
void ReadWmfStream(TStream& stream, TIEBitmap* bitmap, TIOParamsVals& params, bool parametersOnly,
                   TProgressRec& progress, const TMetafileOptions& options) {
  std::vector<uint8_t> data;
  std::string why;
  if (!ReadWholeStream(stream, data, options.maxFileBytes, why)) {
    progress.Abort("WMF: " + why);
    return;
  }
  WmfLayout layout;
  try {
    layout = ReadLayout(data);
  } catch (const BadFile& e) {
    progress.Abort("WMF: " + e.why);
    return;
  } catch (const TRecordError& e) {
    progress.Abort(std::string("WMF: ") + e.what());
    return;
  }
  // The scan is needed only when no placeable box gave a usable frame.
  if (!layout.hasFrame) ScanForWindow(data, layout);
  if (!layout.hasFrame) {
    progress.Abort("WMF: the metafile has neither a placeable header nor a window extent, so it has no size");
    return;
  }
  // Used for the size only. The canvas gets the frame as stored, so that a box with its right edge
  // below its left keeps its direction.
  const TMfBox frame = layout.frame.Normalized();
  const double dpi = options.dpi > 0 ? options.dpi : 96;
  // The frame is turned into inches first: 2880 units at 1440 per inch are 2 inches, or 192 pixels
  // at 96 DPI unless the raster limits make it smaller.
  const TRasterSize size = FitRaster((frame.right - frame.left) / layout.unitsPerInch,
                                     (frame.bottom - frame.top) / layout.unitsPerInch, dpi, dpi, options);
  params.Width = size.width;
  params.Height = size.height;
  // The size before the raster limits are applied, held to 1e9 so that it fits an int.
  params.StoredWidth = int(std::min(1e9, std::round((frame.right - frame.left) / layout.unitsPerInch * dpi)));
  params.StoredHeight = int(std::min(1e9, std::round((frame.bottom - frame.top) / layout.unitsPerInch * dpi)));
  params.SetDpiX(int(std::lround(size.dpiX)));
  params.SetDpiY(int(std::lround(size.dpiY)));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.SetImageCount(1);
  params.FreeColorMap();
  // No raster is allocated and no record is played, so a broken record goes unreported in this
  // mode.
  if (parametersOnly) return;

  TRaster raster(size.width, size.height, options.background);
  if (!raster.Ok()) {
    progress.Abort("WMF: cannot allocate a " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                   " raster");
    return;
  }
  TMfDevice device;
  // Converts dots per inch to dots per millimetre, at 25.4 mm to the inch.
  device.pixelsPerMmX = size.dpiX / 25.4;
  device.pixelsPerMmY = size.dpiY / 25.4;
  {
    // The canvas draws straight into the raster's surface and is destroyed at the end of this
    // block, before the raster is copied out.
    TMetaCanvas canvas(raster.Surface(), device);
    // The table size has to be set before the first record, because creating and selecting objects
    // depends on it.
    canvas.SetTableSize(layout.objects);
    canvas.SetMapMode(MM_ANISOTROPIC);
    canvas.SetWindowOrg(layout.frame.left, layout.frame.top);
    // The extents keep their sign: a frame from 100 to 0 gives an extent of -100 with its origin
    // at 100.
    canvas.SetWindowExt(layout.frame.right - layout.frame.left, layout.frame.bottom - layout.frame.top);
    canvas.SetViewportOrg(0, 0);
    canvas.SetViewportExt(size.width, size.height);
    // Locked after the viewport has been set over the whole raster, so that it stays there while
    // the records play.
    canvas.LockViewport(true);
    WmfPlayer player(canvas, data);

    size_t pos = layout.recordsAt;
    bool ended = false;
    for (int64_t index = 0; index < kMaxRecords; ++index) {
      if (progress.Aborted()) break;
      progress.Report(int64_t(pos), int64_t(data.size()));
      // pos cannot pass the end of the data, as each record is checked before it is stepped over,
      // so the subtraction does not wrap.
      if (data.size() - pos < 6) {
        progress.Abort(pos == data.size() ? "WMF: the file ends without its end record"
                                          : "WMF: the file ends inside a record header");
        break;
      }
      TFields head(data.data() + pos, data.size() - pos);
      const uint64_t words = head.U32(0);
      const uint16_t func = head.U16(4);
      // Three words are the record header alone. A smaller size would read the next record from
      // inside this one, and 0 would never move on.
      if (words < 3) {
        progress.Abort("WMF: record " + std::to_string(index) + " has an invalid size of " + std::to_string(words) +
                       " words");
        break;
      }
      // words is 64 bits wide, so doubling a large 32-bit size does not overflow.
      if (words * 2 > data.size() - pos) {
        progress.Abort("WMF: record " + std::to_string(index) + " (function 0x" + [&] {
          char b[8];
          std::snprintf(b, sizeof b, "%04X", func);
          return std::string(b);
        }() + ") runs past the end of the file");
        break;
      }
      // Bytes after the end record are ignored.
      if (func == META_EOF) {
        ended = true;
        break;
      }
      TFields rec(data.data() + pos, size_t(words * 2));
      try {
        // rec covers this record alone, so the field checks in Play work against the record's end
        // and not the file's.
        player.Play(func, rec);
      } catch (const TRecordError& e) {
        char b[8];
        std::snprintf(b, sizeof b, "%04X", func);
        progress.Abort("WMF: record " + std::to_string(index) + " (function 0x" + b + "): " + e.what());
        break;
      }
      pos += size_t(words * 2);
    }
    // True only when the loop has used up kMaxRecords, since the other ways out either set ended
    // or leave progress aborted.
    if (!ended && !progress.Aborted()) progress.Abort("WMF: too many records");
  }
  // Runs after an abort as well, which is how a partly drawn picture reaches the caller.
  if (!raster.CopyTo(bitmap))
    progress.Abort("WMF: cannot allocate a " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                   " image");
}

}  // namespace lumora
