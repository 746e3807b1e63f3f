// WMF reader: size and resolution from the placeable header or the window,
// the drawing records against pixels computed by hand, bitmaps through the
// BMP reader, broken files, and the dispatcher and detection paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codecs/metafile/dib.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "io/imageio.h"
#include "tests/codecs/metafile_test_util.h"

namespace lumora {
namespace {

using namespace mftest;

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr uint32_t kRedRef = 0x0000FF, kRed = 0xFF0000;  // COLORREF red, 0xRRGGBB red
constexpr uint32_t kBlueRef = 0xFF0000, kBlue = 0x0000FF;

// A 100 x 50 picture at 96 units per inch: one unit is one pixel.
WmfBuilder Picture100x50() { return WmfBuilder(0, 0, 100, 50, 96); }

TEST(WmfSize, PlaceableHeaderGivesSizeAndResolution) {
  struct Case {
    int right, bottom, inch, dpi;
    int w, h, dpiOut;
  } cases[] = {
      {100, 50, 96, 0, 100, 50, 96},     // units are pixels at the screen resolution
      {1440, 720, 1440, 0, 96, 48, 96},  // one inch by half an inch in twips
      {1440, 720, 1440, 300, 300, 150, 300},  // MetafileDpi draws it larger
  };
  for (const auto& c : cases) {
    Played p;
    metafile::TMetafileOptions o;
    o.dpi = c.dpi;
    Play(p, WmfBuilder(0, 0, c.right, c.bottom, c.inch).Build(), false, true, o);
    EXPECT_FALSE(p.aborted) << p.reason;
    EXPECT_EQ(p.params.Width, c.w);
    EXPECT_EQ(p.params.Height, c.h);
    EXPECT_EQ(p.params.DpiX(), c.dpiOut);
    EXPECT_EQ(p.params.BitsPerSample, 8);
    EXPECT_EQ(p.params.SamplesPerPixel, 3);
    EXPECT_EQ(p.params.ImageCount(), 1);
    EXPECT_TRUE(p.bitmap.IsEmpty()) << "parameters only";
  }
}

TEST(WmfSize, WithoutPlaceableHeaderTheWindowIsTheFrame) {
  WmfBuilder b;
  b.Window(10, 20, 64, 32);
  Played p;
  Play(p, b.Build(), false);
  EXPECT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(p.bitmap.Width(), 64);
  EXPECT_EQ(p.bitmap.Height(), 32);
  // No frame at all is refused with a reason.
  Played q;
  Play(q, WmfBuilder().Build(), false);
  EXPECT_TRUE(q.aborted);
  EXPECT_NE(q.reason.find("no size"), std::string::npos) << q.reason;
}

TEST(WmfSize, HugeFrameIsDrawnCappedBeforeAllocating) {
  // 32767 inches at 96 DPI asks for 3 million pixels a side.
  Played p;
  Play(p, WmfBuilder(0, 0, 32767, 32767, 1).Brush(kRedRef).Select(0).Rectangle(0, 0, 32767, 32767).Build(),
       false);
  EXPECT_FALSE(p.aborted) << p.reason;
  EXPECT_LE(p.bitmap.Width(), 8192);
  EXPECT_LE(int64_t(p.bitmap.Width()) * p.bitmap.Height(), int64_t(32) << 20);
  EXPECT_EQ(p.bitmap.Width(), p.bitmap.Height());
  EXPECT_EQ(p.params.StoredWidth, 32767 * 96);
  EXPECT_LT(p.params.DpiX(), 96);
  EXPECT_EQ(Px(p.bitmap, 100, 100), kRed);
}

TEST(WmfDraw, FilledRectangleCoversItsPixelsExactly) {
  // A null pen leaves only the fill: [10, 30) x [10, 20).
  Played p;
  Play(p, Picture100x50().Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rectangle(10, 10, 30, 20).Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  ASSERT_EQ(p.bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 20, kRed), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 0, 100, 10, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 20, 100, 50, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 10, 10, 20, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 30, 10, 100, 20, kWhite), 0);
}

TEST(WmfDraw, RectangleOutlineLiesOnItsFirstAndLastPixels) {
  // Default black 1-pixel pen, blue fill: border at x = 10 and 29, y = 10 and 19.
  Played p;
  Play(p, Picture100x50().Brush(kBlueRef).Select(0).Rectangle(10, 10, 30, 20).Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 11, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 10, 19, 30, 20, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 11, 20, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 29, 10, 30, 20, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 11, 11, 29, 19, kBlue), 0);
  EXPECT_EQ(Px(p.bitmap, 30, 15), kWhite);
  EXPECT_EQ(Px(p.bitmap, 9, 15), kWhite);
}

TEST(WmfDraw, LinesCoverThePixelRowsTheyPassThrough) {
  Played p;
  Play(p, Picture100x50().MoveTo(5, 5).LineTo(50, 5).MoveTo(60, 10).LineTo(60, 40).Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 6, 5, 50, 6, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 4, 100, 5, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 0, 6, 59, 7, kWhite), 0);
  EXPECT_EQ(CountOff(p.bitmap, 60, 11, 61, 40, kBlack), 0);
  EXPECT_EQ(CountOff(p.bitmap, 61, 10, 100, 50, kWhite), 0);
  // A 5-unit wide red pen (round caps) centred on row 30.
  Played q;
  Play(q, Picture100x50().Pen(0, 5, kRedRef).Select(0).MoveTo(10, 30).LineTo(40, 30).Build(), false);
  ASSERT_FALSE(q.aborted) << q.reason;
  EXPECT_EQ(CountOff(q.bitmap, 12, 28, 38, 33, kRed), 0);
  EXPECT_EQ(CountOff(q.bitmap, 0, 0, 100, 27, kWhite), 0);
  EXPECT_EQ(CountOff(q.bitmap, 0, 34, 100, 50, kWhite), 0);
}

TEST(WmfDraw, WindowMapsLogicalUnitsOntoThePicture) {
  // A 200 x 100 unit window on a 100 x 50 picture: half a pixel per unit,
  // y pointing down from the window origin (100, 100).
  WmfBuilder b(100, 100, 300, 200, 192);
  b.Window(100, 100, 200, 100).Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rectangle(120, 120, 160, 140);
  Played p;
  Play(p, b.Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  ASSERT_EQ(p.bitmap.Width(), 100);
  EXPECT_EQ(CountOff(p.bitmap, 10, 10, 30, 20, kRed), 0);
  EXPECT_EQ(Px(p.bitmap, 9, 15), kWhite);
  EXPECT_EQ(Px(p.bitmap, 30, 15), kWhite);
  // A window with a negative height turns the picture upside down.
  WmfBuilder f(0, 0, 100, 50, 96);
  f.Window(0, 50, 100, -50).Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rectangle(0, 0, 10, 10);
  Played q;
  Play(q, f.Build(), false);
  ASSERT_FALSE(q.aborted) << q.reason;
  EXPECT_EQ(CountOff(q.bitmap, 0, 40, 10, 50, kRed), 0);
  EXPECT_EQ(Px(q.bitmap, 5, 5), kWhite);
}

TEST(WmfDraw, PolygonsAndPolyPolygonsFillByTheirFillMode) {
  // Two nested squares: alternate leaves the inner one empty, winding fills it.
  auto build = [](int mode) {
    WmfBuilder b = Picture100x50();
    b.Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rec(0x0106, {mode});
    std::vector<int> w{2, 4, 4, 10, 10, 50, 10, 50, 40, 10, 40, 20, 20, 40, 20, 40, 30, 20, 30};
    return b.Rec(0x0538, w).Build();
  };
  Played alt, wind;
  Play(alt, build(1), false);
  Play(wind, build(2), false);
  ASSERT_FALSE(alt.aborted) << alt.reason;
  EXPECT_EQ(Px(alt.bitmap, 12, 12), kRed);
  EXPECT_EQ(Px(alt.bitmap, 30, 25), kWhite);
  EXPECT_EQ(Px(wind.bitmap, 30, 25), kRed);
  // A triangle: inside coloured, the far corner of its box not.
  Played t;
  Play(t, Picture100x50().Brush(kRedRef).Select(0).Poly(0x0324, {{10, 10}, {50, 10}, {10, 40}}).Build(), false);
  EXPECT_EQ(Px(t.bitmap, 15, 15), kRed);
  EXPECT_EQ(Px(t.bitmap, 45, 35), kWhite);
  EXPECT_EQ(Px(t.bitmap, 10, 10), kBlack);  // the outline
}

TEST(WmfDraw, EllipsesArcsPiesAndChords) {
  Played e;
  Play(e, Picture100x50().Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Ellipse(10, 0, 60, 50).Build(), false);
  ASSERT_FALSE(e.aborted) << e.reason;
  EXPECT_EQ(Px(e.bitmap, 35, 25), kRed);
  EXPECT_EQ(Px(e.bitmap, 35, 1), kRed);
  EXPECT_EQ(Px(e.bitmap, 11, 1), kWhite);
  EXPECT_EQ(Px(e.bitmap, 58, 48), kWhite);
  // A pie from the right (0 degrees) counterclockwise to the top: the
  // upper right quarter.
  Played pie;
  Play(pie,
       Picture100x50().Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rec(0x081A, {0, 35, 25, 60, 50, 60, 0, 10}).Build(),
       false);
  ASSERT_FALSE(pie.aborted) << pie.reason;
  EXPECT_EQ(Px(pie.bitmap, 45, 15), kRed);
  EXPECT_EQ(Px(pie.bitmap, 25, 15), kWhite);
  EXPECT_EQ(Px(pie.bitmap, 45, 35), kWhite);
  // The chord of the same points cuts the corner off along the diagonal.
  Played chord;
  Play(chord,
       Picture100x50().Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rec(0x0830, {0, 35, 25, 60, 50, 60, 0, 10}).Build(),
       false);
  EXPECT_EQ(Px(chord.bitmap, 52, 8), kRed);
  EXPECT_EQ(Px(chord.bitmap, 40, 20), kWhite);
  // The arc alone: pixels on the ellipse at the top, nothing inside.
  Played arc;
  Play(arc, Picture100x50().Rec(0x0817, {0, 35, 25, 60, 50, 60, 0, 10}).Build(), false);
  EXPECT_EQ(Px(arc.bitmap, 45, 15), kWhite);
  EXPECT_LT(Px(arc.bitmap, 35, 0) & 0xFF, 0x80);
}

TEST(WmfDraw, ClippingAndSaveRestore) {
  // Clip to [20, 40) x [10, 30), fill everything, restore, fill a strip.
  WmfBuilder b = Picture100x50();
  b.Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1);
  b.Rec(0x001E, {});                     // SaveDC
  b.Rec(0x0416, {30, 40, 10, 20});       // IntersectClipRect
  b.Rec(0x0415, {20, 30, 15, 25});       // ExcludeClipRect [25, 30) x [15, 20)
  b.Rectangle(0, 0, 100, 50);
  b.Rec(0x0127, {-1});                   // RestoreDC
  b.Brush(kBlueRef).Select(2).Rectangle(90, 0, 100, 50);
  Played p;
  Play(p, b.Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 20, 10, 25, 30, kRed), 0);
  EXPECT_EQ(CountOff(p.bitmap, 25, 15, 30, 20, kWhite), 0);
  EXPECT_EQ(Px(p.bitmap, 19, 20), kWhite);
  EXPECT_EQ(Px(p.bitmap, 40, 20), kWhite);
  EXPECT_EQ(CountOff(p.bitmap, 90, 0, 100, 50, kBlue), 0) << "the clip was restored";
}

TEST(WmfDraw, DibRecordsDrawThroughTheBmpReader) {
  // A 2 x 2 DIB (red, green / blue, white) stretched onto 40 x 40 pixels.
  const Bytes dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF});
  Bytes params;
  Add32(params, 0x00CC0020);  // SRCCOPY
  for (int v : {0, 2, 2, 0, 0, 40, 40, 5, 10}) Add16(params, v);  // usage, src h w y x, dst h w y x
  params.insert(params.end(), dib.begin(), dib.end());
  Played p;
  Play(p, Picture100x50().Raw(0x0F43, params).Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  EXPECT_EQ(CountOff(p.bitmap, 10, 5, 30, 25, 0xFF0000), 0);
  EXPECT_EQ(CountOff(p.bitmap, 30, 5, 50, 25, 0x00FF00), 0);
  EXPECT_EQ(CountOff(p.bitmap, 10, 25, 30, 45, 0x0000FF), 0);
  EXPECT_EQ(Px(p.bitmap, 9, 10), kWhite);
  // A bitmap whose bits are shorter than its header says is skipped, not
  // drawn from memory it does not have.
  Bytes shortParams(params.begin(), params.end() - 6);
  Played q;
  Play(q, Picture100x50().Raw(0x0F43, shortParams).Build(), false);
  EXPECT_FALSE(q.aborted) << q.reason;
  EXPECT_EQ(Px(q.bitmap, 15, 10), kWhite);
}

TEST(WmfDraw, TextIsDrawnWithTheSelectedFontAndAlignment) {
  WmfBuilder b(0, 0, 200, 60, 96);
  b.Font(-40, "Liberation Sans").Select(0).Rec(0x0102, {1});  // transparent background
  Bytes t;
  Add16(t, 4);
  for (char c : std::string("HHHH")) t.push_back(uint8_t(c));
  Add16(t, 10);  // y (top of the cell, TA_TOP)
  Add16(t, 20);  // x
  b.Raw(0x0521, t);
  Played p;
  Play(p, b.Build(), false);
  ASSERT_FALSE(p.aborted) << p.reason;
  int dark = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool isDark = (Px(p.bitmap, x, y) & 0xFF) < 128;
      const bool inBox = x >= 20 && x < 140 && y >= 10 && y < 56;
      if (isDark && inBox) ++dark;
      if (isDark && !inBox) ++outside;
    }
  EXPECT_GT(dark, 400) << "four 40-pixel capitals";
  EXPECT_EQ(outside, 0);
  // The glyphs start near the reference point: column 20..26 holds ink.
  int leftInk = 0;
  for (int y = 10; y < 56; ++y)
    for (int x = 20; x < 27; ++x) leftInk += (Px(p.bitmap, x, y) & 0xFF) < 128;
  EXPECT_GT(leftInk, 20);
}

TEST(WmfBroken, BrokenFilesAbortWithAReasonAndKeepWhatWasDrawn) {
  auto drawn = [] {
    WmfBuilder b = Picture100x50();
    b.Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rectangle(0, 0, 10, 10);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  std::vector<Case> cases;
  {
    WmfBuilder b = drawn();
    Bytes r;
    Add32(r, 1000);  // 2000 bytes claimed
    Add16(r, 0x041B);
    Add16(r, 0);
    cases.push_back({"record past the end", b.Bytes_(r).Build(false), "runs past the end"});
  }
  {
    WmfBuilder b = drawn();
    Bytes r;
    Add32(r, 0);
    Add16(r, 0x041B);
    cases.push_back({"zero size", b.Bytes_(r).Build(), "invalid size"});
  }
  cases.push_back({"no end record", drawn().Build(false), "without its end record"});
  cases.push_back({"object index past the table", drawn().Select(200).Build(), "past the table"});
  {
    WmfBuilder b(0, 0, 100, 50, 96, 2);
    b.Pen(5, 0, 0).Select(0).Brush(kRedRef).Select(1).Rectangle(0, 0, 10, 10).Brush(kBlueRef);
    cases.push_back({"object table full", b.Build(), "is full"});
  }
  cases.push_back({"polyline count past the record", drawn().Rec(0x0325, {500, 1, 1}).Build(), "point count"});
  cases.push_back({"rectangle missing fields", drawn().Rec(0x041B, {1, 2}).Build(), "too short"});
  for (auto& c : cases) {
    Played p;
    Play(p, c.file, false);
    EXPECT_TRUE(p.aborted) << c.name;
    EXPECT_NE(p.reason.find(c.reason), std::string::npos) << c.name << ": " << p.reason;
    EXPECT_EQ(p.reason.rfind("WMF", 0), 0u) << p.reason;
    ASSERT_FALSE(p.bitmap.IsEmpty()) << c.name;
    EXPECT_EQ(Px(p.bitmap, 5, 5), kRed) << c.name << ": what was drawn stays";
  }
  // Headers that are not a metafile.
  for (Bytes bad : {Bytes{1, 2, 3}, Bytes(18, 0), WmfBuilder(0, 0, 10, 10, 96).Build()}) {
    if (bad.size() > 30) bad.resize(30);  // placeable header, metafile header cut
    Played p;
    Play(p, bad, false);
    EXPECT_TRUE(p.aborted);
    EXPECT_FALSE(p.reason.empty());
  }
  // Unknown records and escapes are skipped without complaint.
  Played u;
  Play(u, drawn().Rec(0x0777, {1, 2, 3}).Rec(0x0626, {15, 4, 0, 0}).Build(), false);
  EXPECT_FALSE(u.aborted) << u.reason;
}

TEST(WmfDispatch, LoadsThroughTheImageIoAndIsDetected) {
  const Bytes file = Picture100x50().Brush(kRedRef).Select(0).Rectangle(10, 10, 30, 20).Build();
  const std::string path = (std::filesystem::temp_directory_path() / "lumora-wmf-test.wmf").string();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  TBorrowedMemoryStream s(file.data(), file.size());
  EXPECT_EQ(DetectStreamFormat(s), ioWMF);
  EXPECT_EQ(DetectFileFormat(path, true), ioWMF);
  // Without the placeable header the metafile header itself is the test
  // (slot 20); its first bytes 01 00 09 00 are taken by no earlier slot,
  // even when the largest record is long enough to look like a TGA size.
  {
    Bytes plain = WmfBuilder().Window(0, 0, 10, 10).Build();
    plain[12] = 0x10;
    plain[14] = 0x01;  // largest record: 65552 words
    TBorrowedMemoryStream ps(plain.data(), plain.size());
    EXPECT_EQ(DetectStreamFormat(ps), ioWMF);
  }
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  io.ReadParams(path);
  EXPECT_EQ(io.Params().FileType, ioWMF);
  EXPECT_EQ(io.Params().Width, 100);
  io.LoadFromFile(path);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(bitmap.Width(), 100);
  EXPECT_EQ(bitmap.Height(), 50);
  EXPECT_EQ(io.Params().FileType, ioWMF);
  EXPECT_EQ(io.Params().DpiX(), 96);
  EXPECT_EQ(Px(bitmap, 20, 15), kRed);
  std::filesystem::remove(path);
}

// libwmf's renderer draws the same file to compare against.
TEST(WmfIndependent, MatchesLibwmfRendering) {
  if (std::system("command -v wmf2gd >/dev/null 2>&1") != 0) GTEST_SKIP() << "wmf2gd (libwmf-bin) not installed";
  // libwmf fits the drawing's own extent into the picture, so a white
  // rectangle over the whole frame comes first.
  WmfBuilder b(0, 0, 200, 100, 96);
  b.Window(0, 0, 200, 100).Pen(5, 0, 0).Select(0).Brush(kWhite).Select(1).Rectangle(0, 0, 200, 100);
  b.Brush(kRedRef).Select(2).Rectangle(20, 10, 80, 50);
  b.Brush(kBlueRef).Select(3).Pen(0, 1, kBlueRef).Select(4).Ellipse(100, 20, 180, 90);
  b.Poly(0x0324, {{20, 60}, {90, 60}, {20, 95}});
  const Bytes file = b.Build();
  const auto dir = std::filesystem::temp_directory_path();
  const std::string wmf = (dir / "lumora-wmf-ref.wmf").string(), png = (dir / "lumora-wmf-ref.png").string();
  {
    std::ofstream out(wmf, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  const std::string cmd = "wmf2gd -t png --maxwidth=200 --maxheight=100 --maxpect -o " + png + " " + wmf + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "wmf2gd failed";
  TIEBitmap ref;
  TImageIO io(&ref);
  io.LoadFromFile(png);
  ASSERT_FALSE(io.AbortFlag);
  Played p;
  Play(p, file, false);
  ASSERT_FALSE(p.aborted) << p.reason;
  ASSERT_EQ(ref.Width(), p.bitmap.Width());
  ASSERT_EQ(ref.Height(), p.bitmap.Height());
  // Shapes agree except along their edges, where the two renderers' pixel
  // rules and antialiasing differ. libwmf's gd back end draws only the
  // outline of filled ellipses, so the ellipse's box is left out.
  int differ = 0;
  for (int y = 0; y < ref.Height(); ++y)
    for (int x = 0; x < ref.Width(); ++x) {
      if (x >= 95 && x < 185 && y >= 15 && y < 95) continue;
      const TRGB a = ref.GetPixelAs24(x, y), c = p.bitmap.GetPixel24(x, y);
      if (std::abs(a.r - c.r) > 64 || std::abs(a.g - c.g) > 64 || std::abs(a.b - c.b) > 64) ++differ;
    }
  EXPECT_LT(differ, ref.Width() * ref.Height() / 50) << "more than 2% of the pixels differ";
  if (!std::getenv("LUMORA_KEEP_FIXTURES")) {
    std::filesystem::remove(wmf);
    std::filesystem::remove(png);
  }
}

}  // namespace
}  // namespace lumora
