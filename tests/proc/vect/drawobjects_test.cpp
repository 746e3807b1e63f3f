// Text objects: font resolution, the layout formulas, the two drawing paths
// and their blend, the soft shadow, and what drawing leaves alone (alpha,
// pixel format). Glyph shapes are not pinned; placement and arithmetic are.
#include "proc/vect/drawobjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "proc/text/fontmatch.h"
#include "proc/text/textfont.h"
#include "proc/vect/imagevect.h"
#include "proc/vect/softshadow.h"

namespace lumora {
namespace {

// An empty path is how a failed match shows. The tests that need glyphs call this first and skip,
// while the pure arithmetic, such as BlendMasked and the soft shadow, runs on a machine without
// fonts too.
bool HaveFonts() { return !MatchFontFile("Arial", 400, false, 1).Path.empty(); }

// The fields not set here keep the values of the watermark template. The sign of height matters:
// positive is a cell height, negative an em height, and 0 fits the font to the box.
TIEVObject TextObject(const std::string& text, int height, int l, int t, int r, int b) {
  TIEVObject o = TImageVect::TextWatermarkTemplate();
  o.Text = text;
  o.Font.FaceName = "Arial";
  o.Font.Height = height;
  o.Left = l;
  o.Top = t;
  o.Right = r;
  o.Bottom = b;
  return o;
}

void FillImage(TIEBitmap& b, int w, int h, TRGB c) {
  b.Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel24(x, y, c);
}

// The bounding box of the pixels that differ from c (empty when none).
TIERect Changed(TIEBitmap& b, TRGB c) {
  // An empty result means that nothing was drawn, so callers check Empty() before they use the
  // edges.
  TIERect r;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (!(b.GetPixel24(x, y) == c)) {
        // The first differing pixel seeds a one-pixel box. Without the seed, the default corner
        // values would take part in the minimum and maximum and could stretch the box to pixels
        // that never changed. All four edges are inclusive.
        if (r.Empty()) r = TIERect{x, y, x, y};
        r.Left = std::min(r.Left, x);
        r.Right = std::max(r.Right, x);
        r.Top = std::min(r.Top, y);
        r.Bottom = std::max(r.Bottom, y);
      }
  return r;
}

TEST(FontMatch, FaceNamesResolveToInstalledFaces) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  const TFontFile arial = MatchFontFile("Arial", 400, false, 1);
  // This pins the substitution: Arial is expected to come out as a Liberation face, so the result
  // depends on the fonts installed on the machine.
  EXPECT_NE(arial.Path.find("Liberation"), std::string::npos) << arial.Path;
  EXPECT_TRUE(MatchFontFile("Arial", 700, false, 1).Bold);
  for (const char* chinese : {"宋体", "SimSun", "Microsoft YaHei", "黑体"}) {
    const TFontFile f = MatchFontFile(chinese, 400, false, kCharsetGB2312);
    EXPECT_TRUE(f.Path.find("CJK") != std::string::npos || f.Path.find("wqy") != std::string::npos) << chinese << " " << f.Path;
  }
  // A name nothing answers to: the default sans face.
  const TFontFile none = MatchFontFile("No Such Face 12345", 400, false, 1);
  // The expected fallback is looked up instead of written down, which keeps the check independent
  // of which sans face is installed.
  const TFontFile sans = MatchFontFile("sans-serif", 400, false, 1);
  EXPECT_EQ(none.Path, sans.Path);
  EXPECT_FALSE(none.Path.empty());
}

TEST(TextFont, MetricsAndShaping) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TLogFont f;
  f.FaceName = "Arial";
  f.Height = 40;  // cell height
  TTextFont cell(f);
  ASSERT_TRUE(cell.Valid());
  EXPECT_EQ(cell.CellHeight(), 40);
  f.Height = -40;  // em height: the cell is taller
  TTextFont em(f);
  EXPECT_GT(em.CellHeight(), 40);
  EXPECT_EQ(em.PixelsPerEm(), 40);
  // A combining acute adds no width; a missing glyph comes from a fallback
  // face instead of a box.
  EXPECT_EQ(em.TextWidth("e\xCC\x81"), em.TextWidth("e"));
  EXPECT_GT(em.TextWidth("水印"), em.TextWidth("i"));
  EXPECT_EQ(em.TextWidth(""), 0);
  // Bytes that are not UTF-8 are drawn as one replacement character each.
  EXPECT_EQ(DecodeUtf8("a\xFF\xC3").size(), 3u);
  // Three bytes make one code point: E6 gives 6, B0 gives 30 and B4 gives 34 (hex), and 6000 + C00
  // + 34 = 6C34.
  EXPECT_EQ(DecodeUtf8("\xE6\xB0\xB4"), std::vector<uint32_t>{0x6C34});
}

TEST(TextLayout, OffsetsForTheAlignmentsAndTurns) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TIEBitmap target;
  FillImage(target, 4, 4, TRGB{0, 0, 0});
  TIECanvas canvas(&target, true, true);
  struct Case {
    int escapement;
    uint8_t alignment;
    uint8_t pen;
  };
  // The cases cover the four alignments, a solid pen, a quarter turn and a negative turn.
  // Alignment 7 is none of the known values and must leave Dx at 0.
  const Case cases[] = {{0, iejLeft, psClear},  {0, iejRight, psClear}, {0, iejCenter, psClear},
                        {0, iejJustify, psClear}, {0, iejLeft, psSolid}, {0, iejRight, psSolid},
                        {900, iejLeft, psClear}, {900, iejCenter, psClear}, {-300, iejLeft, psClear},
                        {0, 7, psClear}};
  for (const Case& c : cases) {
    // The box edges differ by 199 and 99, and these are the two constants in the formulas below.
    TIEVObject o = TextObject("Lumora", -20, 10, 20, 209, 119);
    o.Font.Escapement = c.escapement;
    o.Alignment = c.alignment;
    o.PenStyle = c.pen;
    o.PenWidth = 2;
    const TTextLayout l = LayoutTextObject(canvas, o, 1);
    const int w = l.Width, h = l.Height;
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    // Escapement counts tenths of a degree, so 900 is a quarter turn.
    const double th = c.escapement / 10.0 * 3.14159265358979323846 / 180.0;
    const double s = std::sin(th), co = std::cos(th);
    // The sum is truncated before the integer division by 2, and doing it in another order can
    // shift the result by a pixel. For unturned text it is (99 - h) / 2, plain vertical centring.
    EXPECT_EQ(l.Dy, int(std::trunc(s * w + 99 - co * h)) / 2) << c.escapement;
    // A solid pen of width 2 moves the text 3 pixels in from the left or right edge. Centred text
    // takes no pen offset.
    const int pen = c.pen == psClear ? 0 : 3;
    int dx = 0;
    // The absolute value makes a turn in either direction push left-aligned text to the right, by
    // h at 90 degrees and by about h / 2 at -30.
    if (c.alignment == iejLeft) dx = std::abs(int(std::trunc(s * h))) + pen;
    else if (c.alignment == iejRight) dx = int(std::trunc(199 - co * w)) - pen;
    else if (c.alignment == iejCenter || c.alignment == iejJustify) dx = int(std::trunc(199 - co * w - s * h)) / 2;
    EXPECT_EQ(l.Dx, dx) << c.escapement << " " << int(c.alignment);
    if (c.escapement == 900 && c.alignment == iejLeft) {
      // With sine 1 and cosine 0 the general formulas shrink to these two, which checks them
      // without repeating the trigonometry.
      EXPECT_EQ(l.Dy, (w + 99) / 2);
      EXPECT_EQ(l.Dx, h);
    }
  }
  // Height 0: a font as high as the box.
  TIEVObject fit = TextObject("Fit", 0, 0, 0, 99, 59);
  const TTextLayout l = LayoutTextObject(canvas, fit, 1);
  EXPECT_EQ(l.Font.Height, 59);
  EXPECT_EQ(l.Height, 59);
  // The drawing scale doubles a set height and the box.
  const TTextLayout l2 = LayoutTextObject(canvas, TextObject("x", -20, 5, 5, 54, 29), 2);
  EXPECT_EQ(l2.Font.Height, -40);
  EXPECT_EQ(l2.L, 10);
  // The right edge is inclusive, so it scales as (54 + 1) * 2 - 1 = 109. Plain doubling would give
  // 108 and lose the last column.
  EXPECT_EQ(l2.R, 109);
}

TEST(TextDrawing, StraightTextLandsInsideItsBoxAt90Degrees) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TImageVect v;
  v.ObjAntialias = false;
  FillImage(*v.Layers(0).Bitmap(), 200, 200, TRGB{0, 0, 0});
  TIEVObject o = TextObject("HHHH", -20, 50, 20, 149, 179);
  o.Color = RGBColor(255, 255, 255);
  o.Font.Escapement = 900;
  v.AddObject(o);
  v.DrawObjectsToBackground(false);
  const TIERect r = Changed(*v.Layers(0).Bitmap(), TRGB{0, 0, 0});
  ASSERT_FALSE(r.Empty());
  // Turned text: taller than wide, drawn between x = L + h and L + 2h,
  // centred vertically in the box.
  TIECanvas canvas(v.Layers(0).Bitmap(), true, true);
  // The layout is computed again with the same object and scale 1, so the bounds below follow the
  // metrics of whatever font was found.
  const TTextLayout l = LayoutTextObject(canvas, o, 1);
  EXPECT_GT(r.Bottom - r.Top, r.Right - r.Left);
  EXPECT_GE(r.Left, 50 + l.Height - 1);
  EXPECT_LE(r.Right, 50 + 2 * l.Height + 1);
  // Turned by 90 degrees, the text starts at Top + Dy and runs upward by its width. The extra
  // pixel on each side allows for rounding at the edges.
  EXPECT_GE(r.Top, 20 + l.Dy - l.Width - 1);
  EXPECT_LE(r.Bottom, 20 + l.Dy + 1);
  // Dy is (w + 159) / 2, so the run spans 20 + Dy - w to 20 + Dy and its middle is 99.5 for any w.
  // The tolerance is needed because the ink does not fill the whole width.
  EXPECT_NEAR((r.Top + r.Bottom) / 2.0, (20 + 179) / 2.0, 6);
  // Straight drawing with full coverage writes the colour itself.
  int top = 0;
  for (int y = r.Top; y <= r.Bottom; ++y)
    for (int x = r.Left; x <= r.Right; ++x) top = std::max<int>(top, v.Layers(0).Bitmap()->GetPixel24(x, y).r);
  EXPECT_EQ(top, 255);
}

TEST(TextDrawing, BufferPathBlendsTo254NotTo255) {
  // The figures fit floor((new - old) * mask / 256). Going up, 255 * 255 / 256 = 254.004 stops at
  // 254, one short of the target; going down, the floor rounds away from zero and the target is
  // reached.
  EXPECT_EQ(BlendMasked(0, 255, 255), 254);
  EXPECT_EQ(BlendMasked(255, 0, 255), 0);    // floor(-254.004) = -255
  EXPECT_EQ(BlendMasked(200, 100, 255), 100);  // floor(-99.6) = -100
  // Half coverage: 100 * 128 / 256 = 50, added to 100.
  EXPECT_EQ(BlendMasked(100, 200, 128), 150);
  EXPECT_EQ(BlendMasked(100, 200, 0), 100);
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  // White text with a shadow (the buffer path) on black: the glyphs' solid
  // inside becomes 254; nothing reaches 255.
  TImageVect v;
  FillImage(*v.Layers(0).Bitmap(), 200, 120, TRGB{0, 0, 0});
  // Bold text this large has strokes wide enough to hold fully covered pixels, which the exact
  // maximum below depends on.
  TIEVObject o = TextObject("HI", -80, 20, 10, 179, 109);
  o.Color = RGBColor(255, 255, 255);
  o.Font.Weight = kFontWeightBold;
  o.SoftShadow.Enabled = true;
  v.AddObject(o);
  v.DrawObjectsToBackground(true);
  int top = 0;
  TIEBitmap* b = v.Layers(0).Bitmap();
  for (int y = 0; y < b->Height(); ++y)
    for (int x = 0; x < b->Width(); ++x) top = std::max<int>(top, b->GetPixel24(x, y).g);
  EXPECT_EQ(top, 254);
}

TEST(SoftShadow, SpreadKernelAndIntensity) {
  EXPECT_EQ(SoftShadowSpread(3.0, 0, 0), 15);
  // The offsets (2, -4) add 8 to the 15, twice the larger magnitude, so a negative offset widens
  // the spread as well.
  EXPECT_EQ(SoftShadowSpread(3.0, 2, -4), 23);
  // Even a tiny radius keeps a spread of 1 and not 0.
  EXPECT_EQ(SoftShadowSpread(0.1, 0, 0), 1);
  const std::vector<int32_t> k = SoftShadowKernel(3.0);
  // An odd length gives the kernel a single middle weight, which must also be the largest.
  ASSERT_EQ(k.size() % 2, 1u);
  int64_t sum = 0;
  for (int32_t w : k) sum += w;
  // The weights are fixed-point fractions of 65536, so a blur with them keeps the level of a flat
  // area. The tolerance covers the rounding of the single weights.
  EXPECT_NEAR(double(sum), 65536.0, 8.0);
  EXPECT_GT(k.front(), 0);
  EXPECT_EQ(k[k.size() / 2], *std::max_element(k.begin(), k.end()));

  // A solid 10 x 10 block in a 60 x 60 area: the halo reaches 7 pixels (half
  // the spread) out of the box; with intensity 0 its alpha is a third.
  auto run = [](int intensity, std::vector<TRGB>& buf, std::vector<uint8_t>& mask) {
    // Both buffers are refilled on each run because ApplySoftShadow changes them in place. The
    // block is 25 to 34, and the call takes those inclusive edges.
    buf.assign(3600, TRGB{255, 255, 255});
    mask.assign(3600, 0);
    for (int y = 25; y < 35; ++y)
      for (int x = 25; x < 35; ++x) mask[size_t(y * 60 + x)] = 255;
    return ApplySoftShadow(buf.data(), mask.data(), 60, 60, 25, 25, 34, 34, 3.0, 0, 0, TRGB{0, 0, 0}, intensity);
  };
  std::vector<TRGB> b100, b0;
  std::vector<uint8_t> m100, m0;
  EXPECT_EQ(run(100, b100, m100), 15);
  run(0, b0, m0);
  int outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const size_t i = size_t(y * 60 + x);
      const bool inBox = x >= 25 && x < 35 && y >= 25 && y < 35;
      // The shadow must leave the block's own box alone, both its mask and its colour.
      if (inBox) {
        EXPECT_EQ(m100[i], 255);
        EXPECT_EQ(b100[i], (TRGB{255, 255, 255}));
        continue;
      }
      // 15 / 2 = 7, so the halo may cover 25 - 7 = 18 to 34 + 7 = 41.
      const bool reach = x >= 18 && x <= 41 && y >= 18 && y <= 41;
      if (!reach) {
        EXPECT_EQ(m100[i], 0) << x << "," << y;
        continue;
      }
      // A pixel within reach may still fade to 0, and then nothing is expected of its colour. The
      // count checked after the loop keeps this skip from emptying the test: the ring has 24 * 24
      // - 100 = 476 pixels.
      if (m100[i] == 0) continue;
      ++outside;
      EXPECT_EQ(b100[i], (TRGB{0, 0, 0}));  // the shadow colour
      // The third is truncated, not rounded: 200 at full intensity becomes 66.
      EXPECT_EQ(m0[i], uint8_t(std::trunc(m100[i] / 3.0))) << x << "," << y;
    }
  EXPECT_GT(outside, 200);
  EXPECT_GT(m100[size_t(30 * 60 + 37)], 30);  // close to the block: dark
  // On the middle row, x = 36 lies 2 pixels from the block and x = 39 lies 5, so the halo has to
  // fade with distance.
  EXPECT_GT(m100[size_t(30 * 60 + 36)], m100[size_t(30 * 60 + 39)]);
}

TEST(TextDrawing, DrawingKeepsAlphaAndPixelFormat) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  for (bool smoothing : {true, false}) {
    TImageVect v;
    v.CanvasSmoothing = smoothing;
    TIEBitmap* b = v.Layers(0).Bitmap();
    FillImage(*b, 120, 60, TRGB{40, 40, 40});
    // Half the alpha is 0 and half 255, so drawing that sets alpha either way would show in one of
    // the halves.
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x) b->AlphaChannel()->SetPixel8(x, y, x < 60 ? 0 : 255);
    TIEVObject o = TextObject("Alpha", -30, 0, 0, 119, 59);
    o.Color = RGBColor(250, 250, 0);
    // The two passes take different routes: smoothing without a shadow, then a shadow without
    // smoothing.
    o.SoftShadow.Enabled = !smoothing;
    v.AddObject(o);
    v.DrawObjectsToBackground(true);
    // Proves that something was drawn; otherwise untouched alpha would mean nothing.
    EXPECT_FALSE(Changed(*b, TRGB{40, 40, 40}).Empty());
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x) ASSERT_EQ(b->AlphaChannel()->GetPixel8(x, y), x < 60 ? 0 : 255) << x << "," << y;
    EXPECT_EQ(v.ObjectsCount(), 1);  // the objects stay
  }
  // A one-bit image stays one-bit; black text on white shows as black.
  TImageVect v;
  TIEBitmap* b = v.Layers(0).Bitmap();
  b->Allocate(100, 40, ie1g);
  b->Fill(1);
  TIEVObject o = TextObject("IIII", -30, 0, 0, 99, 39);
  o.Color = clBlack;
  o.Font.Weight = kFontWeightBold;
  v.AddObject(o);
  v.DrawObjectsToBackground(true);
  EXPECT_EQ(b->PixelFormat(), ie1g);
  int black = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) black += b->GetPixel1(x, y) ? 0 : 1;
  // A low bar out of 4000 pixels, since the glyph shapes are not pinned.
  EXPECT_GT(black, 50);
}

TEST(TextDrawing, DoubleSizePathPlacesTheTextLikeTheStraightOne) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TIERect boxes[2];
  for (int i = 0; i < 2; ++i) {
    TImageVect v;
    // The first pass smooths and takes the double-size path; the second draws straight.
    v.CanvasSmoothing = i == 0;
    FillImage(*v.Layers(0).Bitmap(), 240, 100, TRGB{0, 0, 0});
    TIEVObject o = TextObject("Lumora", -32, 30, 20, 229, 79);
    o.Color = RGBColor(255, 255, 255);
    v.AddObject(o);
    v.DrawObjectsToBackground(true);
    boxes[i] = Changed(*v.Layers(0).Bitmap(), TRGB{0, 0, 0});
    ASSERT_FALSE(boxes[i].Empty());
  }
  EXPECT_NEAR(boxes[0].Left, boxes[1].Left, 2);
  EXPECT_NEAR(boxes[0].Right, boxes[1].Right, 3);
  EXPECT_NEAR(boxes[0].Top, boxes[1].Top, 2);
  EXPECT_NEAR(boxes[0].Bottom, boxes[1].Bottom, 2);
}

TEST(TextDrawing, EmptyTextAndTransparencyZeroDrawNothing) {
  if (!HaveFonts()) GTEST_SKIP() << "no fonts installed";
  TImageVect v;
  // A grey background makes both black and white output show up as a change.
  FillImage(*v.Layers(0).Bitmap(), 100, 50, TRGB{9, 9, 9});
  v.AddObject(TextObject("", -20, 0, 0, 99, 49));
  TIEVObject t = TextObject("Hidden", -20, 0, 0, 99, 49);
  // Transparency works like opacity here: 0 hides the object.
  t.Transparency = 0;
  v.AddObject(t);
  // A box far outside the image.
  v.AddObject(TextObject("Away", -20, 5000, 5000, 5099, 5049));
  v.DrawObjectsToBackground(true);
  EXPECT_TRUE(Changed(*v.Layers(0).Bitmap(), TRGB{9, 9, 9}).Empty());
}

}  // namespace
}  // namespace lumora
