// Frame and watermark composition: placement numbers, scale rounding, the
// frame's red alpha, watermark merging and cutting, the text watermark's
// layer and objects, and whole runs through the driver (PSD layers kept).
#include "app/compose/composition.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "app/cli/convert.h"
#include "app/cli/textmark.h"
#include "app/compose/watermark_files.h"
#include "app/driver/driver.h"
#include "proc/text/fontmatch.h"
#include "tests/app/app_test_util.h"
#include "tests/app/driver_test_util.h"

namespace lumora {
namespace {

using apptest::MakeBmp24;
using apptest::TempFolder;
using apptest::WriteFile;

// Text tests skip when the matcher finds no file for Arial, because they count drawn glyph pixels
// and would fail on a machine without fonts.
bool HaveFonts() { return !MatchFontFile("Arial", 400, false, 1).Path.empty(); }

// Reallocates the bitmap as 24-bit and writes every pixel, so a test can also call it to wipe a
// layer that an earlier run has painted. TRGB lists blue first and red last: TRGB{0, 0, 255} is
// red.
void Solid(TIEBitmap& b, int w, int h, TRGB c) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, c);
}

// Codes 1 to 9 run row by row from the top left. Worked out on the 400 x 300 base: code 3 gives x
// = 400 - 20 - 100 = 280 and y = 10, and code 5 gives (400 - 100) / 2 = 150 and (300 - 50) / 2 =
// 125, so a centred axis ignores its margin.
TEST(PlaceLayer, PositionCodesAndMargins) {
  TIELayer base(400, 300, ie24RGB, ieMemory);
  struct Case {
    int position, x, y;
  };
  // 100 x 50 layer, vertical margin 10, horizontal margin 20.
  const Case cases[] = {{1, 20, 10},  {2, 150, 10},  {3, 280, 10},  {4, 20, 125}, {5, 150, 125},
                        {6, 280, 125}, {7, 20, 240}, {8, 150, 240}, {9, 280, 240}, {-1, 7, 8}};
  for (const Case& c : cases) {
    TIELayer layer(100, 50, ie24RGB, ieMemory);
    // The offsets start at values no placement in the table produces. Code -1 must leave them
    // alone, and the other codes must overwrite them.
    layer.OffsetX = 7;
    layer.OffsetY = 8;
    PlaceLayer(layer, base, 10, 20, c.position);
    EXPECT_EQ(layer.OffsetX, c.x) << c.position;
    EXPECT_EQ(layer.OffsetY, c.y) << c.position;
  }
  // The display size counts, not the bitmap's; centre truncates toward 0.
  TIELayer big(10, 10, ie24RGB, ieMemory);
  // The display size is set apart from the 10 x 10 bitmap. Centring gives (400 - 501) / 2 = -50.5
  // and (300 - 401) / 2 = -50.5, both cut to -50, where rounding down would give -51. Using the
  // bitmap's size would give 195 and 145.
  big.Width = 501;
  big.Height = 401;
  PlaceLayer(big, base, 10, 20, 5);
  EXPECT_EQ(big.OffsetX, -50);
  EXPECT_EQ(big.OffsetY, -50);
  // An anchor is 0, 1 or 2 for left, centre, right or top, middle, bottom. Code 9 is the last
  // column of the last row, and code 4 is the first column of the middle row.
  EXPECT_EQ(ColumnAnchor(9), 2);
  EXPECT_EQ(RowAnchor(9), 2);
  EXPECT_EQ(ColumnAnchor(4), 0);
  EXPECT_EQ(RowAnchor(4), 1);
}

// The second argument is a percentage. An exact half goes to the even neighbour, so 50.5 falls to
// 50 while 51.5 and 49.5 rise to 52 and 50. The last case is 0.3, which would round to 0 and is
// raised to 1.
TEST(WatermarkScale, RoundsHalfToEven) {
  EXPECT_EQ(WatermarkScaledSize(101, 50), 50);  // 50.5
  EXPECT_EQ(WatermarkScaledSize(103, 50), 52);  // 51.5
  EXPECT_EQ(WatermarkScaledSize(100, 100), 100);
  EXPECT_EQ(WatermarkScaledSize(33, 150), 50);  // 49.5
  EXPECT_EQ(WatermarkScaledSize(3, 10), 1);     // never 0 (0 would mean the bitmap's size)
}

// A frame picture: border of colour c (2 pixels), black inside.
TEST(ApplyFrame, RedBorderPaintsBlueBorderIsInvisible) {
  // The frame's red value serves as its opacity. The red border is therefore opaque, while the
  // blue border and the black inside both have red 0 and leave the picture showing through.
  for (bool red : {true, false}) {
    TImageVect working;
    Solid(*working.Layers(0).Bitmap(), 40, 30, TRGB{50, 100, 150});
    TIEBitmap framePic;
    Solid(framePic, 20, 15, TRGB{0, 0, 0});
    const TRGB border = red ? TRGB{0, 0, 255} : TRGB{255, 0, 0};
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < 20; ++x)
        if (x < 2 || y < 2 || x >= 18 || y >= 13) framePic.SetPixel24(x, y, border);
    // This frame has to be scaled from 20 x 15 to the picture's 40 x 30 and be back at its own
    // size afterwards, so one undo step is enabled first. The same-size frame in the next test
    // does without that setup.
    TImageProc frameProc(&framePic);
    frameProc.AutoUndo = true;
    frameProc.UndoLimit = 1;
    // With true the frame is merged into the picture and one layer remains; with false, as in the
    // next test, it stays as a second layer.
    ApplyFrame(working, frameProc, true);
    ASSERT_EQ(working.LayersCount(), 1);
    TIEBitmap* b = working.Layers(0).Bitmap();
    ASSERT_EQ(b->Width(), 40);
    ASSERT_EQ(b->Height(), 30);
    EXPECT_EQ(b->GetPixel24(20, 15), (TRGB{50, 100, 150})) << "inside untouched";
    EXPECT_EQ(b->GetPixel24(0, 0), red ? border : (TRGB{50, 100, 150})) << red;
    EXPECT_FALSE(b->HasAlphaChannel()) << "an opaque result has no alpha channel";
    // The frame picture is back at its own size for the next file.
    EXPECT_EQ(framePic.Width(), 20);
    EXPECT_EQ(framePic.Height(), 15);
  }
}

// A half-strength red of 128 must arrive unchanged as alpha 128, which shows that the alpha is
// graded and not just on or off. Frame and picture have the same size, so no resampling can alter
// the value.
TEST(ApplyFrame, KeptAsLayerWithItsRedAlpha) {
  TImageVect working;
  Solid(*working.Layers(0).Bitmap(), 8, 6, TRGB{1, 2, 3});
  TIEBitmap framePic;
  Solid(framePic, 8, 6, TRGB{0, 0, 128});
  TImageProc frameProc(&framePic);
  ApplyFrame(working, frameProc, false);
  ASSERT_EQ(working.LayersCount(), 2);
  TIEBitmap* layer = working.Layers(1).Bitmap();
  ASSERT_TRUE(layer->HasAlphaChannel());
  EXPECT_EQ(layer->AlphaChannel()->GetPixel8(3, 3), 128);
  EXPECT_FALSE(layer->AlphaChannel()->Full());
}

// The shared scene is a black 400 x 300 picture and a red 100 x 50 mark, unscaled and opaque. At
// position 9 with these margins the mark's top left lands at (400 - 20 - 100, 300 - 10 - 50) =
// (280, 240).
class ImageWatermarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Solid(*working.Layers(0).Bitmap(), 400, 300, TRGB{0, 0, 0});
    io.SetAttachedIEBitmap(working.Layers(0).Bitmap());
    job = ConversionJob::SettingsDefaults();
    job.WatermarkScale = 100;
    job.WatermarkOpacity = 255;
    job.WatermarkPosition = 9;
    job.MarginVertical = 10;
    job.MarginHorizontal = 20;
    mark = dir.File("mark.bmp");
    WriteFile(mark, drivertest::SolidBmp24(100, 50, TRGB{0, 0, 255}));
  }
  TempFolder dir;
  TImageVect working;
  // Declared after working so that it is destroyed first: it is attached to a bitmap that belongs
  // to working.
  TImageIO io;
  ConversionJob job;
  std::string mark;
};

TEST_F(ImageWatermarkTest, PlacedAtPosition9WithItsMargins) {
  ApplyImageWatermark(working, io, mark, dir.Dir(), job, false);
  ASSERT_EQ(working.LayersCount(), 2);
  EXPECT_EQ(working.Layers(1).OffsetX, 280);
  EXPECT_EQ(working.Layers(1).OffsetY, 240);
  EXPECT_EQ(working.Layers(1).Width, 100);
  EXPECT_EQ(working.Layers(1).Opacity, 255);

  // Drops the layer kept by the first call so that the merging call starts from the base alone.
  // The checks below need that base to come through at 400 pixels wide and still black.
  working.LayersRemoveAll();
  ApplyImageWatermark(working, io, mark, dir.Dir(), job, true);
  ASSERT_EQ(working.LayersCount(), 1);
  TIEBitmap* b = working.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 400);
  // The mark covers x 280 to 379 and y 240 to 289. The two red pixels are its first and last
  // corners, and the two black ones lie just outside them, so an offset or size wrong by one pixel
  // fails.
  EXPECT_EQ(b->GetPixel24(280, 240), (TRGB{0, 0, 255}));
  EXPECT_EQ(b->GetPixel24(379, 289), (TRGB{0, 0, 255}));
  EXPECT_EQ(b->GetPixel24(279, 240), (TRGB{0, 0, 0}));
  EXPECT_EQ(b->GetPixel24(380, 290), (TRGB{0, 0, 0}));
}

TEST_F(ImageWatermarkTest, OpacityBlendsByTheOverRule) {
  job.WatermarkOpacity = 128;
  // Centred, the mark spans x 150 to 249 and y 125 to 174, so the pixel checked at (200, 150) is a
  // blended one.
  job.WatermarkPosition = 5;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) working.Layers(0).Bitmap()->SetPixel24(x, y, TRGB{10, 10, 10});
  ApplyImageWatermark(working, io, mark, dir.Dir(), job, true);
  // Red: Round(255 x 128/255 + 10 x 127/255) = Round(132.98) = 133; green and
  // blue: Round(10 x 127/255) = 5.
  EXPECT_EQ(working.Layers(0).Bitmap()->GetPixel24(200, 150), (TRGB{5, 5, 133}));
  EXPECT_FALSE(working.Layers(0).Bitmap()->HasAlphaChannel());
}

TEST_F(ImageWatermarkTest, LargerThanTheImageKeepsTheImageSize) {
  // Each pixel stores its own coordinates, x in blue and y in green, modulo 256. A pixel of the
  // result thus tells which part of the mark was kept.
  WriteFile(mark, drivertest::MakeBmp24(500, 400, [](int x, int y) { return TRGB{uint8_t(x), uint8_t(y), 9}; }));
  job.WatermarkPosition = 1;
  job.MarginVertical = job.MarginHorizontal = 0;
  ApplyImageWatermark(working, io, mark, dir.Dir(), job, true);
  TIEBitmap* b = working.Layers(0).Bitmap();
  EXPECT_EQ(b->Width(), 400);
  EXPECT_EQ(b->Height(), 300);
  EXPECT_EQ(b->GetPixel24(0, 0), (TRGB{0, 0, 9})) << "the watermark's top-left part";
  EXPECT_EQ(b->GetPixel24(100, 50), (TRGB{100, 50, 9}));
  // Bottom-right: the side named by the position is kept.
  job.WatermarkPosition = 9;
  // The first call merged the mark into the base, so the base must be black again before the
  // second one. Position 9 with no margins then gives an offset of 400 - 500 = -100 and 300 - 400
  // = -100, which puts mark pixel (499, 399) at (399, 299).
  Solid(*working.Layers(0).Bitmap(), 400, 300, TRGB{0, 0, 0});
  ApplyImageWatermark(working, io, mark, dir.Dir(), job, true);
  b = working.Layers(0).Bitmap();
  EXPECT_EQ(b->Width(), 400);
  EXPECT_EQ(b->Height(), 300);
  EXPECT_EQ(b->GetPixel24(399, 299), (TRGB{243, 143, 9}));  // watermark (499, 399): 499 & 255, 399 & 255
}

// A picture that cannot be read must leave the layer count and the pixels as they were, both for
// damaged data and for a missing file, and whether merging is asked for or not.
TEST_F(ImageWatermarkTest, UnreadablePictureChangesNothingAndWpngIsReadAsPng) {
  WriteFile(dir.File("broken.bmp"), "BM not really");
  ApplyImageWatermark(working, io, dir.File("broken.bmp"), dir.Dir(), job, true);
  EXPECT_EQ(working.LayersCount(), 1);
  // This point lies inside the area a mark at position 9 would cover, so anything painted by
  // mistake would show here.
  EXPECT_EQ(working.Layers(0).Bitmap()->GetPixel24(300, 250), (TRGB{0, 0, 0}));
  ApplyImageWatermark(working, io, dir.File("missing.bmp"), dir.Dir(), job, false);
  EXPECT_EQ(working.LayersCount(), 1);

  // "Wpng.w" in the data folder: a PNG under another extension.
  TImageVect holder;
  Solid(*holder.Layers(0).Bitmap(), 100, 50, TRGB{0, 255, 0});
  std::string error;
  ASSERT_TRUE(WriteWatermarkPicture(dir.File("Wpng.w"), holder, RGBColor(1, 1, 1), 255, error)) << error;
  ApplyImageWatermark(working, io, dir.File("Wpng.w"), dir.Dir(), job, true);
  EXPECT_EQ(working.Layers(0).Bitmap()->GetPixel24(300, 250), (TRGB{0, 255, 0}));
}

TEST(TextWatermark, LayerPlacedObjectsMovedAndDrawn) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TImageVect holder;
  Solid(*holder.Layers(0).Bitmap(), 120, 60, TRGB{255, 255, 255});
  // Only the text objects should reach the picture. If this layer were visible, its white would
  // fill the 120 x 60 area and be counted as other below.
  holder.Layers(0).Opacity = 0;  // the background does not show
  TIEVObject o = TImageVect::TextWatermarkTemplate();
  o.Text = "WM";
  o.Font.Height = -30;
  o.Color = RGBColor(255, 0, 0);
  o.Left = 5;
  o.Right = 104;
  o.Top = 5;
  o.Bottom = 54;
  holder.AddObject(o);

  TImageVect working;
  Solid(*working.Layers(0).Bitmap(), 300, 200, TRGB{0, 0, 0});
  ConversionJob job = ConversionJob::SettingsDefaults();
  job.WatermarkPosition = 9;
  job.MarginVertical = 10;
  job.MarginHorizontal = 20;
  ApplyTextWatermark(working, holder, job);
  // The layer is merged away, but its text object stays in the picture's object list, moved by the
  // layer's offset.
  ASSERT_EQ(working.LayersCount(), 1);
  ASSERT_EQ(working.ObjectsCount(), 1);
  // Layer at (300 - 20 - 120, 200 - 10 - 60) = (160, 130).
  EXPECT_EQ(working.Objects(0).Left, 165);
  EXPECT_EQ(working.Objects(0).Top, 135);
  TIEBitmap* b = working.Layers(0).Bitmap();
  EXPECT_EQ(b->Width(), 300);
  int red = 0, other = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const TRGB p = b->GetPixel24(x, y);
      if (p == TRGB{0, 0, 0}) continue;
      // The moved box ends at 104 + 160 = 264 and 54 + 130 = 184; five more pixels are allowed to
      // the right and below, none to the left or above. Any strength of red passes, since smoothed
      // glyph edges blend into the black.
      if (x >= 165 && x <= 269 && y >= 135 && y <= 189 && p.g == 0 && p.b == 0)
        ++red;
      else
        ++other;
    }
  EXPECT_GT(red, 50);
  EXPECT_EQ(other, 0) << "only the text shows, inside its box";
  EXPECT_FALSE(b->HasAlphaChannel());
}

// The 500 x 40 layer lands at (300 - 500, 200 - 40) = (-200, 160). It must fill rows 160 to 199
// over the full width and leave row 159 black.
TEST(TextWatermark, ASickingOutLayerIsCutToTheImage) {
  TImageVect holder;
  Solid(*holder.Layers(0).Bitmap(), 500, 40, TRGB{0, 0, 200});
  holder.Layers(0).Opacity = 255;
  TImageVect working;
  Solid(*working.Layers(0).Bitmap(), 300, 200, TRGB{0, 0, 0});
  // Gives the base an alpha channel, fully opaque, before the merge, so the cut is checked on a
  // picture that carries one.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) working.Layers(0).Bitmap()->AlphaChannel()->SetPixel8(x, y, 255);
  ConversionJob job = ConversionJob::SettingsDefaults();
  job.WatermarkPosition = 9;
  job.MarginVertical = 0;
  job.MarginHorizontal = 0;
  ApplyTextWatermark(working, holder, job);
  TIEBitmap* b = working.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 300) << "the image does not grow";
  ASSERT_EQ(b->Height(), 200);
  EXPECT_EQ(b->GetPixel24(0, 199), (TRGB{0, 0, 200}));
  EXPECT_EQ(b->GetPixel24(299, 160), (TRGB{0, 0, 200}));
  EXPECT_EQ(b->GetPixel24(0, 159), (TRGB{0, 0, 0}));
}

// ---------------------------------------------------------------- whole runs
class CompositionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    job = ConversionJob::SettingsDefaults();
    job.DestinationFolder = dst.Dir();
    job.OutputFormat = kOutBMP;
    // Some tests convert the same source into the same folder more than once, so an existing
    // output has to be overwritten.
    job.FileExistsMode = kFileExistsReplace;
    driver.Composition = &composition;
    driver.DataFolder = data.Dir();
    source = src.File("a.bmp");
    WriteFile(source, drivertest::SolidBmp24(200, 100, TRGB{30, 30, 30}));
    list.AddFiles({source});
  }
  TempFolder src, dst, data;
  ConversionJob job;
  TSourceList list;
  drivertest::TRecordingFrontEnd ui;
  TBatchImages images;
  // Order matters here: the driver is built from job, list, ui and images, and composition from
  // the data folder, so those must be declared above. Tests change job after this point and rely
  // on the next StartConversion seeing the change.
  TBatchDriver driver{job, list, ui, images};
  TLayerComposition composition{data.Dir()};
  std::string source;
};

TEST_F(CompositionRunTest, BadWobjDeactivatesTheTextWatermark) {
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end. The run must still succeed and leave the picture unmarked, with the reason in
  // LoadError.
  WriteFile(data.File("Wobj.w"), std::string("\x10\x00\x00\x00LWLY\x01\x00\x00\x00\xff\xff\xff\xff", 16));
  job.Watermark = true;
  job.WatermarkType = kWatermarkText;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  EXPECT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
  EXPECT_FALSE(composition.LoadError().empty());
  const drivertest::TBmpFile out = drivertest::TBmpFile::Parse(apptest::ReadFile(dst.File("a.bmp")));
  ASSERT_TRUE(out.Valid);
  EXPECT_EQ(out.Pixel(199, 99), (TRGB{30, 30, 30}));
}

TEST_F(CompositionRunTest, PsdKeepsFrameAndImageWatermarkLayers) {
  if (!drivertest::CanWrite(ioPSD)) GTEST_SKIP() << "no PSD writer";
  if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  const std::string framePic = src.File("frame.bmp");
  WriteFile(framePic, drivertest::SolidBmp24(20, 10, TRGB{0, 0, 255}));
  std::vector<TFrameEntry> frames = {{"Red", framePic}};
  // The driver is handed the address of this local list, so the list has to outlive both
  // conversions below.
  driver.Frames = &frames;
  job.Frame = true;
  job.FrameIndex = 0;
  job.Watermark = true;
  job.WatermarkType = kWatermarkImage;
  job.WatermarkFile = src.File("mark.bmp");
  job.WatermarkOpacity = 255;
  WriteFile(job.WatermarkFile, drivertest::SolidBmp24(30, 20, TRGB{0, 255, 0}));
  job.OutputFormat = kOutPSD;
  EXPECT_EQ(driver.StartConversion(), srConverted);
  ASSERT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
  const std::string out = dst.File("a.psd");
  // identify lists the composite and then every layer.
  FILE* p = popen(("identify '" + out + "' 2>/dev/null | wc -l").c_str(), "r");
  ASSERT_TRUE(p);
  int lines = 0;
  ASSERT_EQ(fscanf(p, "%d", &lines), 1);
  pclose(p);
  EXPECT_EQ(lines, 4) << "composite, image, frame, watermark";

  // Any other output merges everything into one picture.
  job.OutputFormat = kOutBMP;
  // The same driver runs again over the same source with only the output format changed. Green
  // over red at the centre also shows that the watermark is merged above the frame.
  EXPECT_EQ(driver.StartConversion(), srConverted);
  const drivertest::TBmpFile bmp = drivertest::TBmpFile::Parse(apptest::ReadFile(dst.File("a.bmp")));
  ASSERT_TRUE(bmp.Valid);
  EXPECT_EQ(bmp.Pixel(100, 50), (TRGB{0, 255, 0}));  // watermark at the centre
  EXPECT_EQ(bmp.Pixel(0, 0), (TRGB{0, 0, 255}));     // red frame all over the border
}

// textmark, then convert with the text watermark: the text shows where the
// position puts it and nowhere else.
TEST_F(CompositionRunTest, TextmarkThenConvertShowsTheText) {
  // The command writes its files into the data folder that the driver and composition use. The
  // second pass replaces them and runs through the same driver and composition objects.
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  for (const char* text : {"Lumora", "水印"}) {
    std::ostringstream out, err;
    ASSERT_EQ(CliTextmark({"--text", text, "--font", std::string(text) == "Lumora" ? "Arial" : "宋体", "--size", "30",
                           "--color", "#FFFF00", "--background", "#000000", "--width", "150", "--height", "100",
                           "--shadow", "--at", "20,20", "--data", data.Dir()},
                          out, err),
              0)
        << err.str();
    // Starts at a value other than the expected 0, so the check proves that the background colour
    // came from the file.
    TColor bg = 1;
    std::string summary;
    ASSERT_TRUE(ReadWatermarkMessage(data.File("Wmsg.w"), bg, summary));
    EXPECT_EQ(bg, 0);
    EXPECT_EQ(summary, std::string(text) + " ");
    job.Watermark = true;
    job.WatermarkType = kWatermarkText;
    job.WatermarkPosition = 3;  // top right
    job.MarginHorizontal = 0;
    job.MarginVertical = 0;
    EXPECT_EQ(driver.StartConversion(), srConverted);
    ASSERT_EQ(driver.LastRun(), rrSucceeded) << driver.ErrorText();
    const drivertest::TBmpFile bmp = drivertest::TBmpFile::Parse(apptest::ReadFile(dst.File("a.bmp")));
    ASSERT_TRUE(bmp.Valid);
    int yellow = 0, outside = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        const TRGB p = bmp.Pixel(x, y);
        // Everything that differs from the source's gray has been painted. Right of x = 50 it may
        // be text, shadow or a smoothed edge, and only clear yellow is counted; left of it any
        // change is an error.
        if (p == TRGB{30, 30, 30}) continue;
        if (x < 50) ++outside;  // the 150-wide layer starts at x = 50
        if (p.r > 200 && p.g > 200 && p.b < 60) ++yellow;
      }
    EXPECT_GT(yellow, 30) << text;
    EXPECT_EQ(outside, 0) << text;
  }
}

// Every bad command line must return 2 and leave no Wobj.w behind. The cases cover missing text,
// values out of range, malformed values, an unknown option and a repeated one.
TEST(TextmarkCommand, UsageErrors) {
  TempFolder data;
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{}},
      {{"--text", "A", "--color", "#FFFFFF"}},  // same as the default white background
      {{"--text", "A", "--size", "101"}},
      {{"--text", "A", "--angle", "91"}},
      {{"--text", "A", "--width", "99"}},
      {{"--text", "A", "--opacity", "256"}},
      {{"--text", "A", "--color", "red"}},
      {{"--text", "A", "--at", "1"}},
      {{"--text", "A", "--bogus"}},
      {{"--text", "A", "--at", "1,1", "--at", "2,2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The data folder is added to every case, so a command line accepted by mistake would write
    // into the temporary folder, where the check below finds it.
    args.push_back("--data");
    args.push_back(data.Dir());
    std::ostringstream out, err;
    EXPECT_EQ(CliTextmark(args, out, err), 2) << (c.args.empty() ? "" : c.args.back());
    EXPECT_FALSE(apptest::Exists(data.File("Wobj.w")));
  }
  std::ostringstream out, err;
  // Asking for help succeeds even though no text is given, unlike the first case above.
  EXPECT_EQ(CliTextmark({"--help"}, out, err), 0);
  EXPECT_NE(out.str().find("--background"), std::string::npos);
}

}  // namespace
}  // namespace lumora
