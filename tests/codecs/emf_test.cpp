// EMF reader: size and resolution from the header's frame and reference
// device, mapping modes and world transforms, both coordinate widths,
// paths, clipping, bitmaps, EMF+ comments, broken files, dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "tests/codecs/metafile_test_util.h"

namespace lumora {
namespace {

using namespace mftest;

// Builds small EMF files in memory, plays them and checks single pixels and blocks of the
// resulting bitmap. An EmfBuilder chains records, many given by their raw record number, and Build
// returns the bytes; Play fills a Played with the parameters, the bitmap and the abort state that
// Px and CountOff then examine. Records act in order on a shared drawing state, so pens, brushes,
// transforms and clips must be set before the shape they affect. The last tests go through files
// on disk and TImageIO instead.
constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;
// The Ref constants are colours as records store them, with red in the low byte; the others are
// pixels as Px returns them, with red in the high byte.
constexpr uint32_t kRedRef = 0x0000FF, kRed = 0xFF0000;
constexpr uint32_t kBlueRef = 0xFF0000, kBlue = 0x0000FF;
// The high bit marks a stock object, which needs no create record. With the null pen selected a
// shape has no outline, so its fill can be checked right up to the edge.
constexpr uint32_t kNullPen = 0x80000008u, kNullBrush = 0x80000005u;

// 100 x 50 pixels of a 100 DPI reference device (1000 pixels on 254 mm).
EmfBuilder Picture100x50() { return EmfBuilder(2540, 1270, 1000, 1000, 254, 254); }

TEST(EmfSize, FrameAndReferenceDeviceGiveSizeAndResolution) {
  struct Case {
    // The frame is in units of 0.01 mm: 2540 is 25.4 mm, one inch. A device of 1920 pixels on 508
    // mm (20 inches) has 96 DPI, so that inch gives 96 pixels. A dpi of 0 keeps the device's own
    // resolution; 300 replaces it.
    int frameW, frameH, devW, mmW, dpi;
    int w, h, dpiOut;
  } cases[] = {
      {2540, 1270, 1000, 254, 0, 100, 50, 100},   // the device's own 100 DPI
      {2540, 1270, 1920, 508, 0, 96, 48, 96},     // a 96 DPI screen
      {2540, 1270, 1000, 254, 300, 300, 150, 300},  // MetafileDpi
  };
  for (const auto& c : cases) {
    Played p;
    metafile::TMetafileOptions o;
    o.dpi = c.dpi;
    Play(p, EmfBuilder(c.frameW, c.frameH, c.devW, c.devW, c.mmW, c.mmW).Build(), true, true, o);
    EXPECT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(p.params.Width, c.w);
    EXPECT_EQ(p.params.Height, c.h);
    EXPECT_EQ(p.params.DpiX(), c.dpiOut);
    EXPECT_EQ(p.params.DpiY(), c.dpiOut);
  }
  // A million by a million pixels is drawn at the capped size.
  Played big;
  // The frame is 254000 mm wide, a thousand times the device's 254 mm, which comes to 1000 * 1000
  // pixels.
  Play(big, EmfBuilder(25400000, 25400000, 1000, 1000, 254, 254).Rectangle(0, 0, 10, 10).Build(), true);
  EXPECT_FALSE(big.aborted) << big.reason;
  EXPECT_LE(big.bitmap.Width(), 8192);
  // The stored size still tells the uncapped width, so a caller can see that the picture was
  // reduced.
  EXPECT_EQ(big.params.StoredWidth, 1000000);
}

TEST(EmfDraw, RectanglesLinesAndBothPointWidths) {
  EmfBuilder b = Picture100x50();
  b.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(10, 10, 30, 20);
  // A pen of width 0 draws one pixel wide at any scale; the white row 39 below confirms it.
  b.Pen(2, 0, 0, kBlack).Select(2).MoveTo(5, 40).LineTo(60, 40);
  b.Select(kNullPen).Brush(3, kBlueRef).Select(3);
  b.Poly(3, {{40, 5}, {60, 5}, {60, 15}, {40, 15}});     // 32-bit polygon
  b.Poly(86, {{70, 5}, {90, 5}, {90, 15}, {70, 15}});    // 16-bit polygon
  Played p;
  Play(p, b.Build(), true);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 20, kRed), 0);
  // Right and bottom edges are exclusive, both for the filled rectangle and for the block CountOff
  // examines, so column 30 is already background.
  EXPECT_EQ(Px(p.bitmap, 30, 15), kWhite);
  EXPECT_EQ(CountOff(p.bitmap, 6, 40, 60, 41, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 39, 100, 40, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 40, 5, 60, 15, kBlue), 0);
  EXPECT_EQ(CountOff(p.bitmap, 70, 5, 90, 15, kBlue), 0);
  // The gap between the two polygons stays white, so neither record's points leaked into the other
  // shape.
  EXPECT_EQ(Px(p.bitmap, 65, 10), kWhite);
}

TEST(EmfDraw, PolyPolygonsInBothWidths) {
  const std::vector<std::vector<std::pair<int, int>>> squares = {{{10, 10}, {50, 10}, {50, 40}, {10, 40}},
                                                                 {{20, 20}, {40, 20}, {40, 30}, {20, 30}}};
  // 8 is the polypolygon with 32-bit points, 91 the one with 16-bit points. Both squares run in
  // the same direction, so a winding fill would fill the inner one; the white pixel there proves
  // the default alternate rule.
  for (uint32_t type : {8u, 91u}) {
    EmfBuilder b = Picture100x50();
    b.Select(kNullPen).Brush(1, kRedRef).Select(1).PolyPoly(type, squares);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(Px(p.bitmap, 12, 12), kRed) << type;
    EXPECT_EQ(Px(p.bitmap, 30, 25), kWhite) << type << ": alternate fill leaves the hole";
  }
}

TEST(EmfDraw, MappingModesAndWorldTransforms) {
  // MM_LOMETRIC: 0.1 mm units, y up from the window origin. On the 100 DPI
  // device one unit is 0.3937 pixels; the rectangle (0, 0)-(254, -127)
  // covers the top-left 100 x 50... clipped to the picture: all of it.
  {
    EmfBuilder b = Picture100x50();
    // Record 17 sets the mapping mode, here 2 for MM_LOMETRIC. The y edges land at 25 * 0.3937 =
    // 9.84 and 76 * 0.3937 = 29.92, so the red block is checked one pixel inside them.
    b.Ints(17, {2}).Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(0, -25, 127, -76);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    // x 0..127 -> 0..50 pixels; y -25..-76 -> 10..30 pixels.
    EXPECT_EQ(CountOff(p.bitmap, 1, 11, 49, 29, kRed), 0);
    EXPECT_EQ(Px(p.bitmap, 52, 20), kWhite);
    EXPECT_EQ(Px(p.bitmap, 20, 8), kWhite);
  }
  // MM_ANISOTROPIC with window and viewport extents: 2 units per pixel.
  {
    EmfBuilder b = Picture100x50();
    // Mode 8 has to be set before the window extent (record 9) and the viewport extent (record
    // 11), because the fixed modes ignore extents. 200 units on 100 pixels turn (20, 20)-(60, 40)
    // into (10, 10)-(30, 20).
    b.Ints(17, {8}).Ints(9, {200, 100}).Ints(11, {100, 50});
    b.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(20, 20, 60, 40);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 20, kRed), 0);
    EXPECT_EQ(Px(p.bitmap, 31, 15), kWhite);
  }
  // World transform: scale 2 and move by (10, 5).
  {
    EmfBuilder b = Picture100x50();
    // Record 35 sets the world transform: x' = 2x + 10 and y' = 2y + 5, so the square of 10 units
    // covers x 10..30 and y 5..25.
    b.Transform(35, 2, 0, 0, 2, 10, 5);
    b.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(0, 0, 10, 10);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(CountOff(p.bitmap, 10, 5, 30, 25, kRed), 0);
    EXPECT_EQ(Px(p.bitmap, 9, 15), kWhite);
    EXPECT_EQ(Px(p.bitmap, 31, 15), kWhite);
  }
  // A 90-degree rotation about the origin followed by a move: the square
  // (0, 0)-(10, 20) lands at x -20..0 + 50, y 0..10 + 10.
  {
    EmfBuilder b = Picture100x50();
    // Record 36 modifies the transform, and mode 4 replaces it outright. With these coefficients
    // x' = 50 - y and y' = x + 10, so the shape covers x 30..50 and y 10..20. Swapping the two
    // middle coefficients would turn it the other way, off the picture's left part.
    b.Transform(36, 0, 1, -1, 0, 50, 10, 4);
    b.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(0, 0, 10, 20);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(CountOff(p.bitmap, 31, 11, 49, 19, kRed), 0);
    EXPECT_EQ(Px(p.bitmap, 52, 15), kWhite);
    EXPECT_EQ(Px(p.bitmap, 40, 22), kWhite);
  }
}

TEST(EmfDraw, PathsFillStrokeAndClip) {
  // A path of a square, filled.
  {
    EmfBuilder b = Picture100x50();
    b.Select(kNullPen).Brush(1, kRedRef).Select(1);
    // Between records 59 and 60 the lines are collected and not drawn; 61 closes the figure. The
    // path has to be ended before record 62 can fill it.
    b.Ints(59, {}).MoveTo(10, 10).LineTo(40, 10).LineTo(40, 30).LineTo(10, 30).Ints(61, {}).Ints(60, {});
    // The record's body is a bounds rectangle, left at zero here, so the fill must take its extent
    // from the path.
    b.Rec(62, Bytes(16, 0));
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(CountOff(p.bitmap, 10, 10, 40, 30, kRed), 0);
    EXPECT_EQ(Px(p.bitmap, 41, 20), kWhite);
  }
  // A path of an ellipse made the clip; then the whole picture is filled.
  {
    EmfBuilder b = Picture100x50();
    // Record 67 turns the finished path into the clip, and mode 5 replaces any earlier clip. The
    // corners checked below lie outside the ellipse, though the rectangle covers them.
    b.Ints(59, {}).Ellipse(0, 0, 100, 50).Ints(60, {}).Ints(67, {5});
    b.Select(kNullPen).Brush(1, kBlueRef).Select(1).Rectangle(0, 0, 100, 50);
    Played p;
    Play(p, b.Build(), true);
    ASSERT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(Px(p.bitmap, 50, 25), kBlue);
    EXPECT_EQ(Px(p.bitmap, 1, 1), kWhite);
    EXPECT_EQ(Px(p.bitmap, 98, 48), kWhite);
  }
  // Stroke of an open path with a 1-pixel pen.
  {
    EmfBuilder b = Picture100x50();
    // No pen is selected, so the stroke uses the default black one, a pixel wide.
    b.Ints(59, {}).MoveTo(10, 20).LineTo(80, 20).Ints(60, {}).Rec(64, Bytes(16, 0));
    Played p;
    Play(p, b.Build(), true);
    EXPECT_EQ(CountOff(p.bitmap, 11, 20, 80, 21, kBlack), 0);
  }
}

TEST(EmfDraw, ClipRegionsAndSaveRestore) {
  // EXTSELECTCLIPRGN with a one-rectangle region in device units.
  Bytes rgn;
  Add32(rgn, 32);  // header size
  Add32(rgn, 1);
  Add32(rgn, 1);   // one rectangle
  Add32(rgn, 16);
  // The first four numbers are the region's bounds and the next four its one rectangle, 16 bytes
  // as announced above.
  for (int v : {20, 10, 60, 30}) Add32(rgn, uint32_t(v));
  for (int v : {20, 10, 60, 30}) Add32(rgn, uint32_t(v));
  Bytes sel;
  Add32(sel, uint32_t(rgn.size()));
  Add32(sel, 5);  // RGN_COPY
  sel.insert(sel.end(), rgn.begin(), rgn.end());
  EmfBuilder b = Picture100x50();
  b.Select(kNullPen).Brush(1, kRedRef).Select(1);
  // Record 33 saves the state and 34 with -1 restores the latest save. The clip is set in between,
  // so it limits the red rectangle but no longer the blue one, which lies outside the region.
  b.Ints(33, {}).Rec(75, sel).Rectangle(0, 0, 100, 50).Ints(34, {-1});
  b.Brush(2, kBlueRef).Select(2).Rectangle(90, 0, 100, 50);
  Played p;
  Play(p, b.Build(), true);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 20, 10, 60, 30, kRed), 0);
  EXPECT_EQ(Px(p.bitmap, 19, 20), kWhite);
  EXPECT_EQ(Px(p.bitmap, 60, 20), kWhite);
  EXPECT_EQ(CountOff(p.bitmap, 90, 0, 100, 50, kBlue), 0);
}

TEST(EmfDraw, StretchDIBitsAndEmfPlusComments) {
  const Bytes dib = Dib24(2, 1, {0x00FF00, 0x0000FF});
  // A comment carrying "EMF+" records (garbage here) is skipped whole.
  Bytes comment;
  // 12 bytes of data follow: the identifier and two words. Read as a record, their sizes would be
  // nonsense, so a reader that looked inside would not get through to the bitmap.
  Add32(comment, 12);
  Add32(comment, 0x2B464D45);  // "EMF+"
  Add32(comment, 0xDEADBEEF);
  Add32(comment, 0xFFFFFFFF);
  EmfBuilder b = Picture100x50();
  // Two source pixels spread over 40 columns, 20 each. The colours must meet sharply at x = 30,
  // without a blended column between them.
  b.Rec(70, comment).StretchDib(10, 10, 40, 20, dib, 2, 1);
  Played p;
  Play(p, b.Build(), true);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 30, 0x00FF00), 0);
  EXPECT_EQ(CountOff(p.bitmap, 30, 10, 50, 30, 0x0000FF), 0);
  EXPECT_EQ(Px(p.bitmap, 50, 20), kWhite);
  // SRCAND with a white-and-black picture keeps the red under white only.
  EmfBuilder m = Picture100x50();
  m.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(0, 0, 100, 50);
  // The last argument is the raster operation SRCAND: 0xFF0000 AND 0xFFFFFF stays red, 0xFF0000
  // AND 0 is black. The two source pixels split the picture at x = 50.
  m.StretchDib(0, 0, 100, 50, Dib24(2, 1, {0xFFFFFF, 0x000000}), 2, 1, 0x008800C6);
  Played q;
  Play(q, m.Build(), true);
  EXPECT_EQ(Px(q.bitmap, 25, 25), kRed);
  EXPECT_EQ(Px(q.bitmap, 75, 25), kBlack);
}

TEST(EmfDraw, TextOfExtTextOutW) {
  EmfBuilder b(5080, 1270, 1000, 1000, 254, 254);  // 200 x 50
  Bytes font;
  Add32(font, 1);
  // Height, width, escapement, orientation and weight. A negative height asks for the size of the
  // characters themselves, 30 units, without the internal leading; 700 is bold.
  for (int32_t v : {-30, 0, 0, 0, 700}) Add32(font, uint32_t(v));
  font.insert(font.end(), {0, 0, 0, 0, 0, 0, 0, 0});
  const std::u16string face = u"Liberation Serif";
  // The face name takes a fixed slot of 32 UTF-16 units, so the rest is filled with zeros.
  for (int i = 0; i < 32; ++i) Add16(font, i < int(face.size()) ? face[size_t(i)] : 0);
  Add32(font, 0);
  b.Rec(82, font).Select(1).Ints(18, {1});  // transparent background
  const std::u16string text = u"Wow";
  Bytes t;
  for (int i = 0; i < 4; ++i) Add32(t, 0);  // bounds
  Add32(t, 1);                              // GM_COMPATIBLE
  AddF32(t, 1);
  AddF32(t, 1);
  Add32(t, 10);  // reference x
  Add32(t, 40);  // reference y
  Add32(t, uint32_t(text.size()));
  // The offset counts from the start of the record: 8 bytes of type and size, 28 of bounds, mode
  // and two scales, then the 40-byte text block. The characters therefore begin at byte 76, right
  // after the last field.
  const uint32_t offString = 8 + 28 + 40;
  Add32(t, offString);
  Add32(t, 0);                               // options
  for (int v : {0, 0, -1, -1}) Add32(t, uint32_t(v));  // empty rectangle
  Add32(t, 0);                               // no advances
  for (char16_t c : text) Add16(t, c);
  b.Ints(22, {24});  // TA_BASELINE
  b.Rec(84, t);
  Played p;
  Play(p, b.Build(), true);
  ASSERT_FALSE(p.aborted) << p.reason;
  // Dark pixels are counted on either side of the baseline. The text has no descenders, so below
  // it just the slight overshoot of round letters may appear.
  int above = 0, below = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 200; ++x)
      if ((Px(p.bitmap, x, y) & 0xFF) < 128) (y < 40 ? above : below)++;
  EXPECT_GT(above, 200) << "capitals stand on the baseline at y = 40";
  EXPECT_LT(below, above / 10);
}

TEST(EmfBroken, BrokenFilesAbortWithAReasonAndKeepWhatWasDrawn) {
  // Each broken file starts with this valid red square, so the bitmap can be checked for what was
  // drawn before the bad record.
  auto drawn = [] {
    EmfBuilder b = Picture100x50();
    b.Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(0, 0, 10, 10);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    Bytes r;
    Add32(r, 43);
    // The record claims 4000 bytes but has just its 8-byte head, and Build(false) adds no end
    // record after it.
    Add32(r, 4000);
    cases.push_back({"record past the end", drawn().Bytes_(r).Build(false), "runs past the end"});
  }
  {
    Bytes r;
    Add32(r, 43);
    Add32(r, 10);
    cases.push_back({"size not a multiple of 4", drawn().Bytes_(r).Build(), "invalid size"});
  }
  cases.push_back({"no end record", drawn().Build(false), "without its end record"});
  cases.push_back({"object index past the table", drawn().Select(500).Build(), "past the table"});
  cases.push_back({"created past the table", drawn().Brush(8, 0).Build(), "past the table"});
  // Four words of bounds, then a count of 1000 with a single point behind it. The count has to be
  // checked against the record's size before any point is read.
  cases.push_back({"point count past the record", drawn().Ints(3, {0, 0, 0, 0, 1000, 1, 1}).Build(), "point count"});
  {
    // STRETCHDIBITS whose bits offset points outside the record.
    Bytes p(72, 0);
    // The payload starts 8 bytes into the record, so p[40] is record offset 48. Offset 200 lies
    // beyond the 80 bytes the whole record has.
    p[40] = 200;  // offBmiSrc
    p[44] = 40;   // cbBmiSrc
    cases.push_back({"bitmap offset outside", drawn().Rec(81, p).Build(), "too short"});
  }
  cases.push_back({"second header", drawn().Ints(1, {0, 0, 0, 0}).Build(), "second header"});
  for (auto& c : cases) {
    Played p;
    Play(p, c.file, true);
    EXPECT_TRUE(p.aborted) << c.name;
    EXPECT_NE(p.reason.find(c.reason), std::string::npos) << c.name << ": " << p.reason;
    // An assertion, because reading a pixel of an empty bitmap makes no sense.
    ASSERT_FALSE(p.bitmap.IsEmpty()) << c.name;
    EXPECT_EQ(Px(p.bitmap, 5, 5), kRed) << c.name << ": what was drawn stays";
  }
  // Here the header itself is unusable: too short, all zeros, or with a damaged signature at byte
  // 40. No size is known, so unlike in the cases above there is no bitmap.
  for (Bytes bad : {Bytes{1, 0, 0, 0}, Bytes(100, 0), [] {
         Bytes h = Picture100x50().Build();
         h[40] = 'X';  // signature
         return h;
       }()}) {
    Played p;
    Play(p, bad, true);
    EXPECT_TRUE(p.aborted);
    EXPECT_FALSE(p.reason.empty());
    EXPECT_TRUE(p.bitmap.IsEmpty());
  }
  // Unknown record types are skipped.
  Played u;
  // Here the unknown type 250 is well formed, so its size is enough to step over it and playing
  // goes on to the end record.
  Play(u, drawn().Ints(250, {1, 2}).Build(), true);
  EXPECT_FALSE(u.aborted) << u.reason;
}

TEST(EmfDispatch, LoadsThroughTheImageIoAndIsDetected) {
  const Bytes file = Picture100x50().Select(kNullPen).Brush(1, kRedRef).Select(1).Rectangle(10, 10, 30, 20).Build();
  const std::string path = (std::filesystem::temp_directory_path() / "lumora-emf-test.emf").string();
  {
    // The braces close the stream, which flushes the file before it is read back.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_EQ(DetectStreamFormat(s), ioEMF);
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.ReadParams(path);
  EXPECT_EQ(io.Params().FileType, ioEMF);
  EXPECT_EQ(io.Params().Width, 100);
  // Set between reading the parameters and loading. At 200 DPI the 100-pixel picture doubles and
  // the rectangle covers x 20..60, so x = 61 is white again.
  io.Params().MetafileDpi = 200;
  io.LoadFromFile(path);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(bitmap.Width(), 200);
  EXPECT_EQ(io.Params().DpiX(), 200);
  EXPECT_EQ(Px(bitmap, 40, 30), kRed);
  EXPECT_EQ(Px(bitmap, 61, 30), kWhite);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumora

#ifdef LUMORA_HAVE_LIBEMF
namespace lumora::mftest {
// Declared outside the unnamed namespace: inside it the name would have internal linkage and could
// not refer to a function defined in another source file.
bool WriteLibEmfPicture(const char* path, int* deviceWidth, int* deviceMm);
}
#endif

namespace lumora {
namespace {

using namespace mftest;

// A file written by libEMF, read back to the pixels its drawing calls make.
TEST(EmfIndependent, ReadsWhatLibEmfWrites) {
#ifndef LUMORA_HAVE_LIBEMF
  GTEST_SKIP() << "libEMF (libemf-dev) not installed";
#else
  const std::string path = (std::filesystem::temp_directory_path() / "lumora-libemf.emf").string();
  int devW = 0, devMm = 0;
  ASSERT_TRUE(WriteLibEmfPicture(path.c_str(), &devW, &devMm));
  // Both values are used in divisions below, and what they hold depends on the reference device
  // libEMF reports.
  ASSERT_GT(devW, 0);
  ASSERT_GT(devMm, 0);
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // Drawn at the reference device's own resolution, one logical unit is
  // one pixel.
  io.LoadFromFile(path);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_NEAR(io.Params().DpiX(), devW / (devMm / 25.4), 1.0);
  // The picture is 40 mm wide. On a device of 1920 pixels and 508 mm, for example, that is 40 /
  // 25.4 * 96 = 151 pixels.
  ASSERT_NEAR(bitmap.Width(), 40 / 25.4 * devW / (devMm / 25.4), 1.5);
  // The checks below reach x = 118 and y = 55, so a smaller bitmap must stop the test before
  // pixels are read.
  ASSERT_GE(bitmap.Width(), 125);
  ASSERT_GE(bitmap.Height(), 62);
  auto px = [&](int x, int y) { return Px(bitmap, x, y); };
  EXPECT_EQ(CountOff(bitmap, 11, 11, 49, 29, 0xFF0000), 0);
  EXPECT_EQ(px(8, 20), 0xFFFFFFu);
  EXPECT_EQ(px(85, 25), 0x0000FFu);
  EXPECT_EQ(px(61, 6), 0xFFFFFFu);
  EXPECT_EQ(px(13, 40), 0x00FF00u);
  EXPECT_EQ(px(45, 55), 0xFFFFFFu);
  EXPECT_EQ(CountOff(bitmap, 62, 55, 119, 56, 0), 0);
  std::filesystem::remove(path);
#endif
}

}  // namespace
}  // namespace lumora
