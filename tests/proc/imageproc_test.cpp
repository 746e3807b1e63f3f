#include "proc/imageproc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proc/viewer.h"

namespace lumora {
namespace {

// A 24-bit image filled with one colour.
void Make24(TIEBitmap& b, int w, int h, TColor c) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  b.Fill(double(c));
}

// A test operation written the way every operation is: accepts ie24RGB only,
// fills the image with a colour.
void FillOp(TImageProc& p, TColor c, const std::string& caption) {
  if (!p.BeginOperation(IEFormats({ie24RGB}), caption)) return;
  p.Bitmap()->Fill(double(c));
  p.Progress(50);
  p.EndOperation();
}

TRGB Pix(TImageProc& p) { return p.Bitmap()->GetPixel24(0, 0); }

const TColor kRed = RGBColor(255, 0, 0), kGreen = RGBColor(0, 255, 0), kBlue = RGBColor(0, 0, 255);

TEST(ImageProcTest, ConstructorDefaults) {
  TImageProc owned(true);
  EXPECT_TRUE(owned.AutoUndo);
  EXPECT_EQ(owned.UndoLimit, 1);
  EXPECT_TRUE(owned.AutoConvertFormat);
  EXPECT_EQ(owned.Background(), 0);
  ASSERT_NE(owned.Bitmap(), nullptr);
  EXPECT_TRUE(owned.Bitmap()->IsEmpty());

  TImageProc loose;
  EXPECT_FALSE(loose.AutoUndo);

  TIEBitmap b;
  Make24(b, 3, 3, kRed);
  TImageProc borrowed(&b);
  EXPECT_FALSE(borrowed.AutoUndo);
  EXPECT_EQ(borrowed.Bitmap(), &b);
}

TEST(ImageProcTest, UndoLimitOneKeepsCopyBeforeSecondOperation) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  FillOp(p, kGreen, "First");
  FillOp(p, kBlue, "Second");
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), "Second");
  EXPECT_EQ(p.UndoSources(0), ieuImage);
  EXPECT_EQ(p.UndoBitmap(0)->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  p.Undo();
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
}

TEST(ImageProcTest, UndoLimitKeepsNewestEntriesNewestFirst) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  p.UndoLimit = 2;
  FillOp(p, kGreen, "A");
  FillOp(p, kBlue, "B");
  FillOp(p, clWhite, "C");
  ASSERT_EQ(p.UndoCount(), 2);
  EXPECT_EQ(p.UndoCaptions(0), "C");
  EXPECT_EQ(p.UndoCaptions(1), "B");
  EXPECT_EQ(p.UndoCaptions(2), "");
  EXPECT_EQ(p.UndoBitmap(1)->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  p.UndoEntry(1);
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
  p.UndoEntry(5);  // out of range: nothing
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
  p.ClearLastUndo();
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), "B");
  p.ClearUndo();
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ImageProcTest, UndoKeepsEntryAndNextOperationReplacesIt) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  FillOp(p, kGreen, "Green");
  p.Undo();
  EXPECT_EQ(Pix(p), MakeRGB(255, 0, 0));
  ASSERT_EQ(p.UndoCount(), 1);
  // Undoing twice restores the same copy twice.
  p.Bitmap()->Fill(double(kBlue));
  p.Undo();
  EXPECT_EQ(Pix(p), MakeRGB(255, 0, 0));
  // The next operation's copy (red) replaces the restored one.
  FillOp(p, kBlue, "Blue");
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), "Blue");
  p.Bitmap()->Fill(double(kGreen));
  p.Undo();
  EXPECT_EQ(Pix(p), MakeRGB(255, 0, 0));
}

TEST(ImageProcTest, OnePixelWideImageIsProcessedWithoutUndoEntry) {
  for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 5}, {5, 1}, {1, 1}}) {
    TIEBitmap b;
    Make24(b, w, h, kRed);
    TImageProc p(&b);
    p.AutoUndo = true;
    int saves = 0;
    p.OnSaveUndo = [&](TImageProc&, TIEUndoSource) { ++saves; };
    FillOp(p, kGreen, "Op");
    EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0)) << w << "x" << h;
    EXPECT_EQ(p.UndoCount(), 0);
    EXPECT_EQ(saves, 0);
  }
}

TEST(ImageProcTest, UndoLimitZeroSavesNothing) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  p.UndoLimit = 0;
  FillOp(p, kGreen, "Op");
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ImageProcTest, AutoUndoOffSavesNothing) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  FillOp(p, kGreen, "Op");
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ImageProcTest, AcceptedFormatConversionAndAutoConvertOff) {
  {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 3, ie8g));
    b.Fill(77);
    TImageProc p(&b);
    p.AutoUndo = true;
    FillOp(p, kBlue, "Op");
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    EXPECT_EQ(b.GetPixel24(1, 1), MakeRGB(0, 0, 255));
    ASSERT_EQ(p.UndoCount(), 1);
    // The copy is taken after the conversion.
    EXPECT_EQ(p.UndoBitmap(0)->PixelFormat(), ie24RGB);
    EXPECT_EQ(p.UndoBitmap(0)->GetPixel24(0, 0), MakeRGB(77, 77, 77));
  }
  {
    TIEBitmap b;
    ASSERT_TRUE(b.Allocate(3, 3, ie8g));
    b.Fill(77);
    TImageProc p(&b);
    p.AutoUndo = true;
    p.AutoConvertFormat = false;
    bool finished = false;
    p.OnFinishWork = [&](TImageProc&) { finished = true; };
    FillOp(p, kBlue, "Op");
    EXPECT_EQ(b.PixelFormat(), ie8g);
    EXPECT_EQ(b.GetPixel8(1, 1), 77);
    EXPECT_EQ(p.UndoCount(), 0);
    EXPECT_FALSE(finished);
    // An accepted format still passes, and the empty set accepts everything.
    EXPECT_TRUE(p.PrepareBitmap({ie8g, ie24RGB}));
    EXPECT_TRUE(p.PrepareBitmap(IEAnyFormat()));
    EXPECT_FALSE(p.PrepareBitmap({ie1g}));
  }
}

TEST(ImageProcTest, PrepareBitmapTable) {
  const std::vector<TIEPixelFormat> formats = {ie1g,  ie8p,    ie8g,   ie16g,    ie24RGB,
                                               ie32f, ieCMYK,  ieRGB48, ieCIELab, ie32RGB};
  struct Case {
    TIEFormatSet accepted;
    // Expected result for each format above, in that order.
    std::vector<TIEPixelFormat> expected;
  };
  const std::vector<Case> cases = {
      {IEFormats({ie24RGB}),
       {ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB, ie24RGB}},
      {IEFormats({ie16g, ie24RGB}),
       {ie16g, ie24RGB, ie16g, ie16g, ie24RGB, ie16g, ie24RGB, ie24RGB, ie24RGB, ie24RGB}},
      {IEFormats({ie8g, ieRGB48}),
       {ie8g, ieRGB48, ie8g, ie8g, ieRGB48, ie8g, ieRGB48, ieRGB48, ieRGB48, ieRGB48}},
      // No row lists ie1g: the highest accepted format is taken.
      {IEFormats({ie1g}), {ie1g, ie1g, ie1g, ie1g, ie1g, ie1g, ie1g, ie1g, ie1g, ie1g}},
      {IEFormats({ie1g, ie32RGB}),
       {ie1g, ie32RGB, ie32RGB, ie32RGB, ie32RGB, ie32RGB, ie32RGB, ie32RGB, ie32RGB, ie32RGB}},
      {IEFormats({ie8p, ieCMYK}),
       {ieCMYK, ie8p, ieCMYK, ieCMYK, ieCMYK, ieCMYK, ieCMYK, ieCMYK, ieCMYK, ieCMYK}},
      {IEFormats({ie8p, ieCIELab}),
       {ieCIELab, ie8p, ieCIELab, ieCIELab, ieCIELab, ieCIELab, ieCIELab, ieCIELab, ieCIELab, ieCIELab}},
      // ie24RGB reaches ie8p in the fourth position; CMYK, Lab and 32RGB have
      // neither in their rows and fall back to the highest, ie16g.
      {IEFormats({ie8p, ie16g}),
       {ie16g, ie8p, ie16g, ie16g, ie8p, ie16g, ie16g, ie16g, ie16g, ie16g}},
  };
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    for (size_t fi = 0; fi < formats.size(); ++fi) {
      TIEBitmap b;
      ASSERT_TRUE(b.Allocate(4, 3, ie24RGB));
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) b.SetPixel24(x, y, MakeRGB(uint8_t(x * 60), uint8_t(y * 100), 30));
      b.ConvertTo(formats[fi]);
      ASSERT_EQ(b.PixelFormat(), formats[fi]);
      TImageProc p(&b);
      EXPECT_TRUE(p.PrepareBitmap(cases[ci].accepted)) << "case " << ci << " format " << int(formats[fi]);
      EXPECT_EQ(b.PixelFormat(), cases[ci].expected[fi]) << "case " << ci << " format " << int(formats[fi]);
      EXPECT_EQ(b.Width(), 4);
      EXPECT_EQ(b.Height(), 3);
    }
  }
}

TEST(ImageProcTest, PrepareBitmapOnMissingOrEmptyBitmap) {
  TImageProc none(static_cast<TIEBitmap*>(nullptr));
  EXPECT_FALSE(none.PrepareBitmap(IEAnyFormat()));
  FillOp(none, kRed, "Op");  // no crash
  none.Clear();
  none.Undo();

  TImageProc empty;
  EXPECT_TRUE(empty.PrepareBitmap(IEAnyFormat()));
  EXPECT_FALSE(empty.PrepareBitmap({ie24RGB}));
  empty.AutoUndo = true;
  empty.Clear();
  EXPECT_EQ(empty.UndoCount(), 0);
}

TEST(ImageProcTest, ProgressAndFinishEvents) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  std::vector<int> events;  // percentages, -1 = finish
  p.OnProgress = [&](TImageProc& s, int v) {
    EXPECT_EQ(&s, &p);
    events.push_back(v);
  };
  p.OnFinishWork = [&](TImageProc&) { events.push_back(-1); };
  ASSERT_TRUE(p.BeginOperation(IEAnyFormat(), "X"));
  p.Progress(0);
  p.Progress(0);
  p.Progress(30);
  p.Progress(30);
  p.Progress(31);
  p.EndOperation();
  EXPECT_EQ(events, (std::vector<int>{0, 30, 31, 100, -1}));
}

TEST(ImageProcTest, ClearFillsWithBackgroundAndSavesUndo) {
  TIEBitmap b;
  Make24(b, 3, 3, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  p.SetBackground(RGBColor(10, 20, 30));
  p.Clear();
  EXPECT_EQ(b.GetPixel24(2, 2), MakeRGB(10, 20, 30));
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoCaptions(0), "Clear");
}

TEST(ImageProcTest, UndoRestoresAlphaChannel) {
  TIEBitmap b;
  Make24(b, 3, 3, kRed);
  b.SetAlpha(1, 1, 40);
  TImageProc p(&b);
  p.AutoUndo = true;
  ASSERT_TRUE(p.BeginOperation(IEAnyFormat(), "Drop"));
  b.RemoveAlphaChannel(false);
  b.Fill(double(kGreen));
  p.EndOperation();
  p.Undo();
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 40);
  EXPECT_EQ(b.GetAlpha(0, 0), 255);
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(255, 0, 0));
}

TEST(ImageProcTest, RedoMirrorsUndo) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  p.AutoUndo = true;
  FillOp(p, kGreen, "Green");
  p.Undo(true);  // the green state goes to the redo list
  EXPECT_EQ(Pix(p), MakeRGB(255, 0, 0));
  ASSERT_EQ(p.RedoCount(), 1);
  EXPECT_EQ(p.RedoCaptions(0), "Green");
  EXPECT_EQ(p.RedoBitmap(0)->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  p.Redo();
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
  EXPECT_EQ(p.RedoCount(), 1);  // entries stay, as on the undo side
  // Redo with addToUndo saves the current state to the undo list first.
  p.Bitmap()->Fill(double(kBlue));
  p.Redo(true);
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoBitmap(0)->GetPixel24(0, 0), MakeRGB(0, 0, 255));
  p.ClearLastRedo();
  EXPECT_EQ(p.RedoCount(), 0);
  p.Redo();  // empty: nothing
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
}

TEST(ImageProcTest, OnSaveUndoReportsSource) {
  TIEBitmap b;
  Make24(b, 4, 4, kRed);
  TImageProc p(&b);
  std::vector<TIEUndoSource> sources;
  p.OnSaveUndo = [&](TImageProc&, TIEUndoSource s) { sources.push_back(s); };
  p.SaveUndo();
  p.SaveUndoWithCaption("Sel", ieuSelection);
  EXPECT_EQ(sources, (std::vector<TIEUndoSource>{ieuImage, ieuSelection}));
  EXPECT_EQ(p.UndoCaptions(0), "Sel");
  // A non-image entry carries no copy and restores nothing.
  EXPECT_EQ(p.UndoBitmap(0), nullptr);
  b.Fill(double(kGreen));
  p.Undo();
  EXPECT_EQ(Pix(p), MakeRGB(0, 255, 0));
}

// Restores the process-wide file storage threshold.
struct ThresholdGuard {
  int64_t saved = TIEBitmap::DefaultFileStorageThreshold;
  ~ThresholdGuard() { TIEBitmap::DefaultFileStorageThreshold = saved; }
};

TEST(ImageProcTest, LargeUndoCopiesGoToTemporaryFiles) {
  ThresholdGuard guard;
  TIEBitmap b;
  Make24(b, 5, 4, kRed);
  b.SetPixel24(4, 3, MakeRGB(1, 2, 3));
  TImageProc p(&b);
  p.AutoUndo = true;
  TIEBitmap::DefaultFileStorageThreshold = 16;  // every copy is "large"
  FillOp(p, kGreen, "Op");
  ASSERT_EQ(p.UndoCount(), 1);
  EXPECT_EQ(p.UndoBitmap(0)->Location(), ieFile);
  p.Undo();
  EXPECT_EQ(b.GetPixel24(0, 0), MakeRGB(255, 0, 0));
  EXPECT_EQ(b.GetPixel24(4, 3), MakeRGB(1, 2, 3));
}

// ------------------------------------------------------------------ viewer

TEST(ImageProcViewerTest, BackgroundGoesThroughViewer) {
  TImageView v;
  TImageProc p;
  p.SetBackground(RGBColor(1, 2, 3));
  v.Background = RGBColor(9, 8, 7);
  p.SetAttachedViewer(&v);
  EXPECT_EQ(p.Background(), RGBColor(9, 8, 7));
  p.SetBackground(RGBColor(4, 5, 6));
  EXPECT_EQ(v.Background, RGBColor(4, 5, 6));
  v.Background = RGBColor(7, 7, 7);
  EXPECT_EQ(p.Background(), RGBColor(7, 7, 7));
  // Detached: the component's own value again.
  p.SetAttachedViewer(nullptr);
  EXPECT_EQ(p.Background(), RGBColor(1, 2, 3));
  ASSERT_NE(p.Bitmap(), nullptr);
  EXPECT_TRUE(p.Bitmap()->IsEmpty());
}

TEST(ImageProcViewerTest, ViewerComponentWorksOnCurrentLayerAndForwardsEvents) {
  TImageView v;
  Make24(*v.IEBitmap(), 4, 4, kRed);
  int updates = 0, finished = 0, saved = 0;
  std::vector<int> progress;
  v.OnUpdate = [&](TImageView&) { ++updates; };
  v.OnFinishWork = [&](TImageView&) { ++finished; };
  v.OnSaveUndo = [&](TImageView&, TIEUndoSource) { ++saved; };
  v.OnProgress = [&](TImageView&, int pc) { progress.push_back(pc); };
  TImageProc& p = v.Proc();
  EXPECT_EQ(&p, &v.Proc());
  EXPECT_TRUE(p.AutoUndo);
  EXPECT_EQ(p.AttachedViewer(), &v);
  EXPECT_EQ(p.Bitmap(), v.IEBitmap());
  FillOp(p, kGreen, "Green");
  EXPECT_EQ(v.Layers(0).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(progress, (std::vector<int>{50, 100}));

  // A new layer becomes current and is what the component works on.
  const int idx = v.AddLayer();
  EXPECT_EQ(idx, 1);
  EXPECT_EQ(p.Bitmap(), v.Layers(1).Bitmap());
  FillOp(p, kBlue, "Blue");
  EXPECT_EQ(v.Layers(1).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 0, 255));
  EXPECT_EQ(v.Layers(0).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
}

TEST(ImageProcViewerTest, UndoGoesBackToRecordedLayer) {
  TImageView v;
  Make24(*v.IEBitmap(), 4, 4, kRed);
  v.AddLayer();
  v.IEBitmap()->Fill(double(kGreen));
  TImageProc& p = v.Proc();
  FillOp(p, kBlue, "Blue");  // saved from layer 1 (green)
  v.SetLayersCurrent(0);
  p.Undo();
  EXPECT_EQ(v.Layers(1).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
  EXPECT_EQ(v.Layers(0).Bitmap()->GetPixel24(0, 0), MakeRGB(255, 0, 0));
  // The recorded index is clamped once the layer is gone.
  v.Layers(0).Bitmap()->Fill(double(kBlue));
  v.LayersRemoveAll();
  p.Undo();
  EXPECT_EQ(v.Layers(0).Bitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
}

TEST(ImageProcViewerTest, DestroyedViewerIsForgotten) {
  TImageProc p;
  {
    TImageView v;
    p.SetAttachedViewer(&v);
    EXPECT_EQ(p.AttachedViewer(), &v);
  }
  EXPECT_EQ(p.AttachedViewer(), nullptr);
  ASSERT_NE(p.Bitmap(), nullptr);
  EXPECT_FALSE(p.PrepareBitmap({ie24RGB}));
  // A component destroyed first unregisters itself.
  TImageView v2;
  {
    TImageProc q;
    q.SetAttachedViewer(&v2);
  }
  Make24(*v2.IEBitmap(), 2, 2, kRed);
  FillOp(v2.Proc(), kGreen, "Op");
  EXPECT_EQ(v2.IEBitmap()->GetPixel24(0, 0), MakeRGB(0, 255, 0));
}

TEST(ImageProcViewerTest, AttachedLegacyBitmapIsProcessedInPlace) {
  TBitmap vcl;
  vcl.SetPixelFormat(pf24bit);
  vcl.SetSize(3, 2);
  TImageProc p;
  p.SetAttachedTBitmap(&vcl);
  ASSERT_TRUE(p.PrepareBitmap({ie24RGB}));
  FillOp(p, RGBColor(10, 20, 30), "Op");
  const uint8_t* row = vcl.ScanLine(1);
  EXPECT_EQ(row[0], 30);  // blue, green, red
  EXPECT_EQ(row[1], 20);
  EXPECT_EQ(row[2], 10);
  // Update drops an alpha channel of the wrapped bitmap.
  p.Bitmap()->SetAlpha(0, 0, 0);
  p.Update();
  EXPECT_FALSE(p.Bitmap()->HasAlphaChannel());
  p.SetAttachedTBitmap(nullptr);
  EXPECT_EQ(p.AttachedTBitmap(), nullptr);
}

}  // namespace
}  // namespace lumora
