/*
 * Checks three things on small hand-made images: merging layers of a TImageView, stretching a
 * bitmap by nearest pixel, and giving a colour range a chosen alpha through TImageProc. A merge
 * test fills layer 0, adds layers above it with their offset, opacity or alpha, calls MergeLayers,
 * and then fetches the surviving layer's bitmap to read its size, pixels and alpha. Expected
 * numbers are worked out by hand from the blend rule, so a change in rounding or in the order of
 * the layers shows up here. Bitmaps must be allocated before they are filled or given alpha.
 */
#include "proc/layers.h"

#include <gtest/gtest.h>

#include <vector>

#include "proc/imageproc.h"
#include "proc/viewer.h"

namespace lumora {
namespace {

// A failed ASSERT returns from this helper only, so the calling test goes on with an unfilled
// bitmap. The macro also needs a void function, which is why nothing is returned.
void Fill24(TIEBitmap& b, int w, int h, TRGB c) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  // Fill takes one number for the whole pixel, so the colour is packed first.
  b.Fill(double(TRGBToColor(c)));
}

// A view whose layer 0 is w x h of colour c.
void Base(TImageView& v, int w, int h, TRGB c) { Fill24(*v.Layers(0).Bitmap(), w, h, c); }

// Adds a layer of w x h, colour c, at (x, y).
int Add(TImageView& v, int w, int h, TRGB c, int x, int y, int opacity = 255) {
  // AddLayer gives the new layer a bitmap modelled on an existing one; Fill24 then reallocates it,
  // so w and h here win over the inherited size.
  const int i = v.AddLayer();
  Fill24(*v.Layers(i).Bitmap(), w, h, c);
  v.Layers(i).OffsetX = x;
  v.Layers(i).OffsetY = y;
  v.Layers(i).Opacity = opacity;
  return i;
}

TEST(LayersTest, AddLayerAndRemoveAll) {
  TImageView v;
  // An uncommon size and a one-bit format make it visible that a new layer takes both from the
  // existing layer.
  ASSERT_TRUE(v.Layers(0).Bitmap()->Allocate(5, 4, ie1g));
  EXPECT_EQ(v.LayersCount(), 1);
  const int i = v.AddLayer();
  EXPECT_EQ(i, 1);
  EXPECT_EQ(v.LayersCurrent(), 1);
  TIELayer& l = v.Layers(1);
  EXPECT_EQ(l.Bitmap()->Width(), 5);
  EXPECT_EQ(l.Bitmap()->Height(), 4);
  EXPECT_EQ(l.Bitmap()->PixelFormat(), ie1g);
  EXPECT_EQ(l.OffsetX, 0);
  // A Width of 0 means no stretching, so DisplayWidth falls back to the bitmap's own 5 columns.
  EXPECT_EQ(l.Width, 0);
  EXPECT_EQ(l.DisplayWidth(), 5);
  EXPECT_EQ(l.Opacity, 255);
  EXPECT_EQ(l.BlendOperation, 0);
  EXPECT_FALSE(l.MaskLayer);
  EXPECT_EQ(v.AddLayer(), 2);
  // These values differ from the defaults, so the checks after LayersRemoveAll prove that layer 0
  // gets its placement and opacity reset while its picture is kept.
  v.Layers(0).OffsetX = 3;
  v.Layers(0).Opacity = 10;
  v.Layers(0).Width = 9;
  v.LayersRemoveAll();
  EXPECT_EQ(v.LayersCount(), 1);
  EXPECT_EQ(v.LayersCurrent(), 0);
  EXPECT_EQ(v.Layers(0).OffsetX, 0);
  EXPECT_EQ(v.Layers(0).Opacity, 255);
  EXPECT_EQ(v.Layers(0).Width, 0);
  EXPECT_EQ(v.Layers(0).Bitmap()->Width(), 5);  // the image stays
}

TEST(LayersTest, OpacityOverOpaqueImageLeavesNoAlpha) {
  TImageView v;
  Base(v, 4, 3, MakeRGB(200, 100, 0));
  // At (1, 1) the 2 x 2 layer covers columns 1 to 2 and rows 1 to 2, which lies inside the 4 x 3
  // base, so the result keeps its size.
  Add(v, 2, 2, MakeRGB(0, 50, 255), 1, 1, 128);
  v.MergeLayers(0, 1, true);
  ASSERT_EQ(v.LayersCount(), 1);
  EXPECT_EQ(v.LayersCurrent(), 0);
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 4);
  ASSERT_EQ(b->Height(), 3);
  EXPECT_EQ(b->PixelFormat(), ie24RGB);
  // The lower image is opaque, so the blend has full alpha everywhere even though the upper layer
  // is at 128, and no alpha channel is left behind.
  EXPECT_FALSE(b->HasAlphaChannel());
  // Round(cU * 128/255 + cL * 127/255): red 25400/255 = 99.6 -> 100, green
  // 19100/255 = 74.9 -> 75, blue 128.
  EXPECT_EQ(b->GetPixel24(1, 1), MakeRGB(100, 75, 128));
  // The far corner of the covered area; the next two pixels lie just outside it and must keep the
  // base colour.
  EXPECT_EQ(b->GetPixel24(2, 2), MakeRGB(100, 75, 128));
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(200, 100, 0));
  EXPECT_EQ(b->GetPixel24(3, 1), MakeRGB(200, 100, 0));
}

TEST(LayersTest, WatermarkStickingOutRightGrowsImage) {
  TImageView v;
  v.Background = RGBColor(10, 20, 30);
  Base(v, 4, 2, MakeRGB(0, 0, 0));
  // Three columns from x = 2 reach columns 2 to 4, one past the 4-column base, so the merged width
  // is 2 + 3 = 5.
  const int i = Add(v, 3, 1, MakeRGB(255, 255, 255), 2, 0);
  // The watermark has its own alpha 200 everywhere.
  TIEBitmap* wa = v.Layers(i).Bitmap()->AlphaChannel();
  wa->Fill(200);
  v.MergeLayers(0, 1, true);
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 5);
  ASSERT_EQ(b->Height(), 2);
  ASSERT_TRUE(b->HasAlphaChannel());
  // Inside the image: alpha 1, so t = 1 and colour = Round(255 * 200/255) = 200.
  EXPECT_EQ(b->GetPixel24(2, 0), MakeRGB(200, 200, 200));
  EXPECT_EQ(b->GetAlpha(2, 0), 255);
  // Added area under the watermark: its colour and alpha min(200, 255).
  EXPECT_EQ(b->GetPixel24(4, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b->GetAlpha(4, 0), 200);
  // Added area outside both: background, alpha 0.
  EXPECT_EQ(b->GetPixel24(4, 1), MakeRGB(10, 20, 30));
  EXPECT_EQ(b->GetAlpha(4, 1), 0);
  EXPECT_EQ(b->GetPixel24(0, 1), MakeRGB(0, 0, 0));
  EXPECT_EQ(b->GetAlpha(0, 1), 255);
  // Full must be false because the added column holds alphas 200 and 0; a stale true would let the
  // channel pass for opaque.
  EXPECT_FALSE(b->AlphaChannel()->Full());
}

TEST(LayersTest, WatermarkAtNegativeXShiftsPicture) {
  TImageView v;
  v.Background = RGBColor(1, 2, 3);
  Base(v, 4, 2, MakeRGB(90, 90, 90));
  // The layer spans columns -10 to -9 and the base 0 to 3. The union runs from -10 to 3, which is
  // 14 columns, and the base picture starts at output column 10.
  Add(v, 2, 1, MakeRGB(0, 255, 0), -10, 0);
  v.MergeLayers(1, 0, true);  // order of the arguments does not matter
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 14);
  ASSERT_EQ(b->Height(), 2);
  // Layer 0 stays at offset 0 and its picture moves inside the larger bitmap, unlike a merge of
  // higher layers, where the result takes the smaller offset.
  EXPECT_EQ(v.Layers(0).OffsetX, 0);
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  EXPECT_EQ(b->GetAlpha(0, 0), 255);
  EXPECT_EQ(b->GetPixel24(0, 1), MakeRGB(1, 2, 3));
  EXPECT_EQ(b->GetAlpha(0, 1), 0);
  // Column 9 lies in the gap between the two pictures: neither covers it, so it gets the
  // background colour with alpha 0.
  EXPECT_EQ(b->GetPixel24(9, 0), MakeRGB(1, 2, 3));
  EXPECT_EQ(b->GetAlpha(9, 0), 0);
  for (int x = 10; x < 14; ++x) {
    EXPECT_EQ(b->GetPixel24(x, 1), MakeRGB(90, 90, 90));
    EXPECT_EQ(b->GetAlpha(x, 1), 255);
  }
}

// With alphas aU and aL scaled to 0..1, the rule is k = (1 - aU) * aL, t = aU + k, colour = (cU *
// aU + cL * k) / t and alpha = t. Opacity is applied beforehand as a minimum with the pixel's
// alpha, not as a product. When t is 0 the division is impossible and the upper colour is taken.
TEST(LayersTest, OverRuleWithPartialAlphas) {
  struct Case {
    uint8_t lowerAlpha, upperAlpha;
    int upperOpacity;
    TRGB expected;
    uint8_t expectedAlpha;
  };
  // Lower pixel blue (0, 0, 255), upper pixel red (255, 0, 0).
  const std::vector<Case> cases = {
      // aL = 0: the upper colour with alpha Round(aU * 255).
      {0, 255, 100, MakeRGB(255, 0, 0), 100},
      {0, 77, 255, MakeRGB(255, 0, 0), 77},
      // aL = 128/255, aU = 64/255: k = 191/255 * 128/255, t = 40768/65025;
      // red = 64 / t = 102.08 -> 102, blue = 255 * 24448 / 40768 = 152.9 -> 153,
      // alpha = Round(t * 255) = Round(159.87) = 160.
      {128, 64, 255, MakeRGB(102, 0, 153), 160},
      // The opacity limits the alpha the same way: min(255, 64) = 64.
      {128, 255, 64, MakeRGB(102, 0, 153), 160},
      // Both transparent: t = 0, the upper colour with alpha 0.
      {0, 0, 255, MakeRGB(255, 0, 0), 0},
      // Upper transparent over half-transparent lower: lower colour, its alpha.
      {128, 0, 255, MakeRGB(0, 0, 255), 128},
  };
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    TImageView v;
    Base(v, 2, 2, MakeRGB(0, 0, 255));
    // Both layers are uniform in colour and alpha, so the one pixel read at (1, 1) stands for the
    // whole result.
    v.Layers(0).Bitmap()->AlphaChannel()->Fill(c.lowerAlpha);
    const int i = Add(v, 2, 2, MakeRGB(255, 0, 0), 0, 0, c.upperOpacity);
    v.Layers(i).Bitmap()->AlphaChannel()->Fill(c.upperAlpha);
    v.MergeLayers(0, 1, true);
    TIEBitmap* b = v.Layers(0).Bitmap();
    ASSERT_EQ(b->Width(), 2) << ci;
    EXPECT_EQ(b->GetPixel24(1, 1), c.expected) << ci;
    // Each expected alpha in the table is below 255, so the merged bitmap must have kept a
    // channel.
    ASSERT_TRUE(b->HasAlphaChannel()) << ci;
    EXPECT_EQ(b->GetAlpha(1, 1), c.expectedAlpha) << ci;
  }
}

TEST(LayersTest, LowerOpacityLimitsLowerAlpha) {
  // Lower opacity 100 with an opaque upper half-covering: covered pixels are
  // the upper colour with alpha 255, uncovered ones keep min(255, 100).
  TImageView v;
  v.AddLayer();  // layer 1 is the lower one, layer 0 stays untouched
  Fill24(*v.Layers(1).Bitmap(), 2, 1, MakeRGB(0, 0, 0));
  v.Layers(1).Opacity = 100;
  // This becomes layer 2 and covers only the right one of the two pixels, leaving column 0 to show
  // the lower layer's limited alpha.
  Add(v, 1, 1, MakeRGB(255, 255, 255), 1, 0);
  v.MergeLayers(1, 2, true);
  ASSERT_EQ(v.LayersCount(), 2);
  TIEBitmap* b = v.Layers(1).Bitmap();
  ASSERT_EQ(b->Width(), 2);
  EXPECT_EQ(b->GetAlpha(0, 0), 100);
  EXPECT_EQ(b->GetPixel24(1, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b->GetAlpha(1, 0), 255);
}

// Merging two layers above layer 0 yields the bounding box of both, placed at the smaller offsets.
// In the first case x runs from min(5, 3) = 3 to max(7, 5) = 7 and y from 5 to 9, giving 4 x 4 at
// (3, 5); the upper layer lands at column 3 - 3 = 0 and row 7 - 5 = 2.
TEST(LayersTest, MergeOfUpperLayersKeepsTheirPosition) {
  struct Case {
    int xl, yl, xu, yu;
    int outX, outY, outW, outH;
    int upperCol, upperRow;  // where the upper layer's top-left lands in the output
  };
  // Both layers are 2 x 2.
  const std::vector<Case> cases = {
      {5, 5, 3, 7, 3, 5, 4, 4, 0, 2},
      {-2, 0, 1, 0, -2, 0, 5, 2, 3, 0},
      {5, 0, -3, 0, -3, 0, 10, 2, 0, 0},
      {0, 0, 0, 0, 0, 0, 2, 2, 0, 0},
  };
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    TImageView v;
    Base(v, 20, 20, MakeRGB(1, 1, 1));
    Add(v, 2, 2, MakeRGB(0, 0, 255), c.xl, c.yl);
    Add(v, 2, 2, MakeRGB(255, 0, 0), c.xu, c.yu);
    // Both flags are set on the lower layer, whose settings the merged layer must keep. They also
    // show that a locked or hidden layer is still merged.
    v.Layers(1).Locked = true;
    v.Layers(1).Visible = false;
    v.MergeLayers(1, 2, true);
    ASSERT_EQ(v.LayersCount(), 2) << ci;
    EXPECT_EQ(v.LayersCurrent(), 1);
    TIELayer& m = v.Layers(1);
    EXPECT_EQ(m.OffsetX, c.outX) << ci;
    EXPECT_EQ(m.OffsetY, c.outY) << ci;
    ASSERT_EQ(m.Bitmap()->Width(), c.outW) << ci;
    ASSERT_EQ(m.Bitmap()->Height(), c.outH) << ci;
    EXPECT_EQ(m.Bitmap()->GetPixel24(c.upperCol, c.upperRow), MakeRGB(255, 0, 0)) << ci;
    EXPECT_TRUE(m.Locked);
    EXPECT_FALSE(m.Visible);
    // Layer 0 is untouched.
    EXPECT_EQ(v.Layers(0).Bitmap()->Width(), 20);
  }
}

TEST(LayersTest, KeepingSourcesLeavesUpperLayer) {
  TImageView v;
  Base(v, 3, 3, MakeRGB(0, 0, 0));
  Add(v, 1, 1, MakeRGB(255, 0, 0), 1, 1);
  Add(v, 1, 1, MakeRGB(0, 255, 0), 0, 0);
  // With false the upper layer is not removed, so the count stays 3 and layer 2 keeps its index.
  // The current layer still moves to the merged one.
  v.MergeLayers(0, 1, false);
  ASSERT_EQ(v.LayersCount(), 3);
  EXPECT_EQ(v.LayersCurrent(), 0);
  EXPECT_EQ(v.Layers(0).Bitmap()->GetPixel24(1, 1), MakeRGB(255, 0, 0));
  EXPECT_EQ(v.Layers(1).Bitmap()->GetPixel24(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(v.Layers(2).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  // Invalid indexes change nothing.
  v.MergeLayers(0, 0, true);
  v.MergeLayers(0, 7, true);
  v.MergeLayers(-1, 1, true);
  EXPECT_EQ(v.LayersCount(), 3);
}

TEST(LayersTest, DisplaySizeStretchesLayer) {
  TImageView v;
  Base(v, 6, 4, MakeRGB(0, 0, 0));
  const int i = Add(v, 2, 1, MakeRGB(255, 255, 255), 1, 1);
  // The 2 x 1 bitmap is shown as 4 x 2, so the merge must use the display size: columns 1 to 4 and
  // rows 1 to 2 turn white.
  v.Layers(i).Width = 4;
  v.Layers(i).Height = 2;
  v.MergeLayers(0, i, true);
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 6);
  ASSERT_EQ(b->Height(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool covered = x >= 1 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(b->GetPixel24(x, y), covered ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0)) << x << "," << y;
    }
}

TEST(LayersTest, NearestStretchMapsPixelsAndAlpha) {
  TIEBitmap s;
  ASSERT_TRUE(s.Allocate(2, 2, ie24RGB));
  // The red values 1 to 4 number the source pixels, so each target pixel tells which source pixel
  // it was taken from.
  s.SetPixel24(0, 0, MakeRGB(1, 0, 0));
  s.SetPixel24(1, 0, MakeRGB(2, 0, 0));
  s.SetPixel24(0, 1, MakeRGB(3, 0, 0));
  s.SetPixel24(1, 1, MakeRGB(4, 0, 0));
  // Only one pixel gets an alpha of its own; the others read as 255, as the check at (0, 0)
  // confirms after stretching.
  s.SetAlpha(1, 1, 9);
  TIEBitmap t;
  LayerStretchNearest(s, t, 4, 3, rfNone);
  ASSERT_EQ(t.Width(), 4);
  ASSERT_EQ(t.Height(), 3);
  // Source column x * 2 / 4, row y * 2 / 3.
  const int expected[3][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(t.GetPixel24(x, y).r, expected[y][x]) << x << "," << y;
  ASSERT_TRUE(t.HasAlphaChannel());
  EXPECT_EQ(t.GetAlpha(3, 2), 9);
  EXPECT_EQ(t.GetAlpha(0, 0), 255);

  TIEBitmap m;
  ASSERT_TRUE(m.Allocate(2, 1, ie1g));
  m.SetPixel1(0, 0, false);
  m.SetPixel1(1, 0, true);
  // The target still holds the 4 x 3 colour image and must be replaced in size and format. Source
  // column x * 2 / 5 is 0, 0, 0, 1, 1, so white begins at x = 3.
  LayerStretchNearest(m, t, 5, 1, rfNone);
  ASSERT_EQ(t.PixelFormat(), ie1g);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(t.GetPixel1(x, 0), x >= 3) << x;
}

TEST(LayersTest, EmptyUpperLayerChangesNothing) {
  TImageView v;
  Base(v, 3, 2, MakeRGB(5, 6, 7));
  const int i = v.AddLayer();
  // The layer stays in the list but has no pixels, so its offsets must not count towards the
  // merged size. It is still removed after the merge.
  v.Layers(i).Bitmap()->FreeImage(true);
  // Even far away (or at a negative position) it does not grow the image.
  v.Layers(i).OffsetX = 50;
  v.Layers(i).OffsetY = -7;
  v.MergeLayers(0, i, true);
  ASSERT_EQ(v.LayersCount(), 1);
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 3);
  ASSERT_EQ(b->Height(), 2);
  EXPECT_FALSE(b->HasAlphaChannel());
  EXPECT_EQ(b->GetPixel24(2, 1), MakeRGB(5, 6, 7));
}

TEST(LayersTest, OneBitLayersReadAsBlackAndWhite) {
  TImageView v;
  Base(v, 2, 1, MakeRGB(100, 100, 100));
  const int i = v.AddLayer();
  TIEBitmap* m = v.Layers(i).Bitmap();
  ASSERT_TRUE(m->Allocate(2, 1, ie1g));
  // A set bit reads as white and a clear bit as black; the merged image keeps the lower layer's
  // 24-bit format.
  m->SetPixel1(0, 0, true);
  m->SetPixel1(1, 0, false);
  v.MergeLayers(0, i, true);
  TIEBitmap* b = v.Layers(0).Bitmap();
  EXPECT_EQ(b->PixelFormat(), ie24RGB);
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b->GetPixel24(1, 0), MakeRGB(0, 0, 0));
}

TEST(LayersTest, GrayLayerIsReadAsItsColours) {
  TImageView v;
  Base(v, 2, 1, MakeRGB(0, 0, 0));
  const int i = v.AddLayer();
  TIEBitmap* g = v.Layers(i).Bitmap();
  // The layer was created in the base's 24-bit format, so it is reallocated as gray. Each gray
  // value v must then be read as the colour (v, v, v).
  ASSERT_TRUE(g->Allocate(2, 1, ie8g));
  g->SetPixel8(0, 0, 77);
  g->SetPixel8(1, 0, 200);
  v.MergeLayers(0, i, true);
  TIEBitmap* b = v.Layers(0).Bitmap();
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(77, 77, 77));
  EXPECT_EQ(b->GetPixel24(1, 0), MakeRGB(200, 200, 200));
}

TEST(LayersTest, MaskLayerLimitsUpperAlpha) {
  TImageView v;
  Base(v, 3, 1, MakeRGB(0, 0, 0));
  Add(v, 3, 1, MakeRGB(255, 255, 255), 0, 0);
  // Mask: 2 x 1 at (0, 0), values 255 and 0; the third column lies outside it.
  const int mi = v.AddLayer();
  TIEBitmap* m = v.Layers(mi).Bitmap();
  ASSERT_TRUE(m->Allocate(2, 1, ie8g));
  m->SetPixel8(0, 0, 255);
  m->SetPixel8(1, 0, 0);
  v.Layers(mi).MaskLayer = true;
  v.MergeLayers(0, 1, true);
  ASSERT_EQ(v.LayersCount(), 1);  // the mask went with the upper layer
  TIEBitmap* b = v.Layers(0).Bitmap();
  EXPECT_EQ(b->GetPixel24(0, 0), MakeRGB(255, 255, 255));
  EXPECT_EQ(b->GetPixel24(1, 0), MakeRGB(0, 0, 0));
  EXPECT_EQ(b->GetPixel24(2, 0), MakeRGB(0, 0, 0));
}

TEST(LayersTest, FileBackedLayersMerge) {
  // The threshold is a static shared by the whole test program. Restoring it in a destructor also
  // covers the early return of a failed ASSERT; otherwise later tests would run on file-backed
  // bitmaps.
  struct ThresholdGuard {
    int64_t saved = TIEBitmap::DefaultFileStorageThreshold;
    ~ThresholdGuard() { TIEBitmap::DefaultFileStorageThreshold = saved; }
  } guard;
  // Set before the view exists, so its bitmaps are allocated under the low limit; the Location
  // checks prove that they really went to a file.
  TIEBitmap::DefaultFileStorageThreshold = 16;
  TImageView v;
  TIEBitmap* base = v.Layers(0).Bitmap();
  ASSERT_TRUE(base->Allocate(6, 5, ie24RGB));
  ASSERT_EQ(base->Location(), ieFile);
  // The colour encodes the pixel's position, so a row or column read from the wrong place in the
  // file would be noticed.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) base->SetPixel24(x, y, MakeRGB(uint8_t(x * 10), uint8_t(y * 10), 0));
  const int i = v.AddLayer();
  TIEBitmap* top = v.Layers(i).Bitmap();
  ASSERT_EQ(top->Location(), ieFile);
  top->Fill(double(clWhite));
  top->AlphaChannel()->Fill(0);
  for (int y = 0; y < 5; ++y) top->SetAlpha(y, y, 255);  // a white diagonal
  v.Layers(i).OffsetX = 1;
  v.MergeLayers(0, i, true);
  TIEBitmap* b = v.Layers(0).Bitmap();
  ASSERT_EQ(b->Width(), 7);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // The diagonal pixel (y, y) of the layer moves one column right, so it shows at x = y + 1.
      // Elsewhere the upper alpha is 0 and the base colour stays.
      const TRGB expected = x == y + 1 ? MakeRGB(255, 255, 255) : MakeRGB(uint8_t(x * 10), uint8_t(y * 10), 0);
      EXPECT_EQ(b->GetPixel24(x, y), expected) << x << "," << y;
    }
  // Column 6 is the layer's column 5, which the diagonal ending at column 4 does not reach, so its
  // alpha stays 0.
  EXPECT_EQ(b->GetAlpha(6, 0), 0);  // sticks out, transparent there
  EXPECT_EQ(b->GetAlpha(6, 4), 0);
}

// ------------------------------------------------------------------ transparent colours

TEST(TransparentColorsTest, DarkPixelsBecomeTransparent) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(4, 1, ie24RGB));
  b.SetPixel24(0, 0, MakeRGB(0, 0, 0));
  b.SetPixel24(1, 0, MakeRGB(10, 10, 10));
  b.SetPixel24(2, 0, MakeRGB(11, 0, 0));
  b.SetPixel24(3, 0, MakeRGB(0, 10, 200));
  TImageProc p(&b);
  // Bounds are packed per channel, here 0 to 10 each, and a pixel matches only if all three
  // channels fit. (11, 0, 0) fails by red alone and (0, 10, 200) by blue alone. The last argument
  // is the alpha given to matches.
  p.SetTransparentColors(0x000000, 0x0A0A0A, 0);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetAlpha(1, 0), 0);
  EXPECT_EQ(b.GetAlpha(2, 0), 255);
  EXPECT_EQ(b.GetAlpha(3, 0), 255);
  EXPECT_FALSE(b.AlphaChannel()->Full());
}

TEST(TransparentColorsTest, PackedRangeChannelOrder) {
  // Range red 0x10..0x40, green 0x20..0x50, blue 0x30..0x60.
  struct Case {
    TRGB pixel;
    bool inside;
  };
  const std::vector<Case> cases = {
      {MakeRGB(0x20, 0x30, 0x40), true},
      {MakeRGB(0x10, 0x20, 0x30), true},   // lower bounds inclusive
      {MakeRGB(0x40, 0x50, 0x60), true},   // upper bounds inclusive
      {MakeRGB(0x35, 0x30, 0x55), true},   // blue above the red range: still inside
      {MakeRGB(0x20, 0x30, 0x20), false},  // blue too low
      {MakeRGB(0x55, 0x30, 0x35), false},  // red too high (would pass with swapped channels)
      {MakeRGB(0x20, 0x51, 0x40), false},  // green too high
      {MakeRGB(0x0F, 0x30, 0x40), false},
  };
  TIEBitmap b;
  // The second row is a control: it stays white, and 255 is above the upper bound of each channel,
  // so its alpha must remain 255.
  ASSERT_TRUE(b.Allocate(int(cases.size()), 2, ie24RGB));
  b.Fill(double(clWhite));
  for (size_t i = 0; i < cases.size(); ++i) b.SetPixel24(int(i), 0, cases[i].pixel);
  TImageProc p(&b);
  p.SetTransparentColors(0x102030, 0x405060, 17);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(b.GetAlpha(int(i), 0), cases[i].inside ? 17 : 255) << i;
    EXPECT_EQ(b.GetAlpha(int(i), 1), 255) << i;
  }
}

TEST(TransparentColorsTest, NoMatchKeepsAlphaFull) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, ie24RGB));
  b.Fill(double(clWhite));
  TImageProc p(&b);
  p.SetTransparentColors(0x000000, 0x0A0A0A, 0);
  // The channel is created even when no pixel matches, but it must still report itself as full.
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_TRUE(b.AlphaChannel()->Full());
}

TEST(TransparentColorsTest, OneBitPicksBlackOrWhiteByRedBound) {
  for (bool pickWhite : {false, true}) {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(2, 1, ie1g));
    b.SetPixel1(0, 0, false);
    b.SetPixel1(1, 0, true);
    TImageProc p(&b);
    // On a one-bit image only the lower red bound counts: 0x00 selects black and 0x80 selects
    // white. The first range has green and blue from 0xFF, which black would fail and white would
    // pass in a per-channel test, yet black is the one changed.
    p.SetTransparentColors(pickWhite ? 0x800000 : 0x00FFFF, 0xFFFFFF, 5);
    EXPECT_EQ(b.PixelFormat(), ie1g);
    EXPECT_EQ(b.GetAlpha(0, 0), pickWhite ? 255 : 5);
    EXPECT_EQ(b.GetAlpha(1, 0), pickWhite ? 5 : 255);
  }
}

TEST(TransparentColorsTest, GrayImageIsConvertedAndUndoTakenBefore) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  b.Fill(5);
  b.SetPixel8(2, 2, 100);
  TImageProc p(&b);
  // The undo copy must be taken before the gray image is converted. It therefore holds the 8-bit
  // format without alpha, and Undo brings back both.
  p.AutoUndo = true;
  p.SetTransparentColors(0x000000, 0x0A0A0A, 0);
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetAlpha(0, 0), 0);
  EXPECT_EQ(b.GetAlpha(2, 2), 255);
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), "SetTransparentColors");
  EXPECT_EQ(p.UndoBitmap(0)->PixelFormat(), ie8g);
  EXPECT_FALSE(p.UndoBitmap(0)->HasAlphaChannel());
  p.Undo();
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_FALSE(b.HasAlphaChannel());
}

TEST(TransparentColorsTest, AutoConvertOffLeavesGrayImageAlone) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  b.Fill(5);
  TImageProc p(&b);
  // A gray image needs conversion to 24 bits first; with that forbidden the call must leave both
  // format and alpha untouched.
  p.AutoConvertFormat = false;
  p.SetTransparentColors(0x000000, 0x0A0A0A, 0);
  EXPECT_EQ(b.PixelFormat(), ie8g);
  EXPECT_FALSE(b.HasAlphaChannel());
}

}  // namespace
}  // namespace lumora
