// The animated GIF reader and writer on their own: frames written and read
// back composed, what the writer stores for unchanged and cleared areas,
// colour tables beyond 256 colours, and damaged or oversized files.
#include "codecs/gif/gif_animation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "image/limits.h"

namespace lumora {
namespace {

struct Progress {
  bool aborted = false;
  std::string reason;
  TProgressRec rec;
  Progress() {
    rec.abortFlag = &aborted;
    rec.abortReason = &reason;
  }
};

// A frame from a pixel function: alpha < 0 leaves the image without an
// alpha channel.
using TPixelFn = std::function<TRGBA(int x, int y)>;

void MakeFrame(TIEBitmap& b, int w, int h, const TPixelFn& f, bool alpha) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  b.RemoveAlphaChannel(false);
  TIEBitmap* a = alpha ? b.AlphaChannel() : nullptr;
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Row(y));
    for (int x = 0; x < w; ++x) {
      const TRGBA p = f(x, y);
      row[x] = TRGB{p.b, p.g, p.r};
      if (a) a->Row(y)[x] = p.a;
    }
  }
  if (a) a->SetFull(false);
}

std::vector<uint8_t> Write(const std::vector<TPixelFn>& frames, int w, int h, bool alpha, int bits = 8,
                           std::vector<int> delays = {}) {
  TGifAnimationWriter writer;
  TIOParamsVals params;
  params.BitsPerSample = bits;
  params.GifLoopCount = 5;
  params.GifComments = {"first", "second"};
  Progress progress;
  for (size_t k = 0; k < frames.size(); ++k) {
    TIEBitmap b;
    MakeFrame(b, w, h, frames[k], alpha);
    params.GifDelay = k < delays.size() ? delays[k] : 10;
    writer.AddPage(b, params, progress.rec);
    EXPECT_FALSE(progress.aborted) << progress.reason;
  }
  TMemoryStream out;
  writer.Finish(out, params, progress.rec);
  EXPECT_FALSE(progress.aborted) << progress.reason;
  return out.Data();
}

// The frames read back, composed.
struct TReadBack {
  TGifAnimationReader reader;
  std::vector<std::vector<TRGBA>> frames;
};

void ReadBack(const std::vector<uint8_t>& data, TReadBack& r) {
  std::string error;
  ASSERT_TRUE(r.reader.Open(data, error)) << error;
  for (int k = 0; k < r.reader.FrameCount(); ++k) {
    TIEBitmap b;
    ASSERT_TRUE(r.reader.ComposeNext(b, error)) << error;
    std::vector<TRGBA> px;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const TRGB c = reinterpret_cast<TRGB*>(b.Row(y))[x];
        const uint8_t a = b.HasAlphaChannel() ? b.AlphaChannel()->Row(y)[x] : 255;
        px.push_back(a ? TRGBA{c.b, c.g, c.r, 255} : TRGBA{0, 0, 0, 0});
      }
    r.frames.push_back(std::move(px));
  }
}

TRGBA Rgba(int r, int g, int b, int a = 255) { return TRGBA{uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(a)}; }

TEST(GifAnimationTest, FramesComeBackAsWrittenWithDelaysLoopAndComments) {
  const int W = 32, H = 24;
  // Moving squares on a fixed background, a frame equal to the one before,
  // a transparent hole opening in an opaque frame, then a frame with
  // transparent areas over those cleared before.
  auto square = [](int sx, int sy, TRGBA c, TRGBA bg) {
    return [=](int x, int y) { return x >= sx && x < sx + 8 && y >= sy && y < sy + 8 ? c : bg; };
  };
  const TRGBA bg = Rgba(10, 20, 30), red = Rgba(255, 0, 0), none = Rgba(0, 0, 0, 0);
  const std::vector<TPixelFn> frames = {
      square(2, 2, red, bg),
      square(6, 4, red, bg),
      square(6, 4, red, bg),
      [&](int x, int y) { return x < 16 ? none : bg; },
      square(20, 10, Rgba(0, 0, 255), none),
      [&](int x, int y) { return (x + y) % 3 ? Rgba(x * 8, (y % 4) * 60, 99) : none; },
  };
  const std::vector<int> delays = {3, 0, 7, 100, 12, 65535};
  const std::vector<uint8_t> data = Write(frames, W, H, true, 8, delays);
  TReadBack r;
  ReadBack(data, r);
  ASSERT_EQ(r.reader.FrameCount(), int(frames.size()));
  EXPECT_EQ(r.reader.ScreenWidth(), W);
  EXPECT_EQ(r.reader.ScreenHeight(), H);
  EXPECT_EQ(r.reader.LoopCount(), 5);
  EXPECT_EQ(r.reader.Comments(), (std::vector<std::string>{"first", "second"}));
  for (size_t k = 0; k < frames.size(); ++k) {
    EXPECT_EQ(r.reader.Frame(int(k)).Delay, delays[k]) << k;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        TRGBA want = frames[k](x, y);
        if (want.a == 0) want = TRGBA{0, 0, 0, 0};
        ASSERT_EQ(r.frames[k][size_t(y * W + x)], want) << "frame " << k << " at " << x << "," << y;
      }
  }
  // The first frame is whole, a moved square is a patch over both places.
  // The frame before the hole restores to background, and is stored whole
  // as the hole reaches beyond its own rectangle (it was unchanged: one
  // kept pixel).
  EXPECT_EQ(r.reader.Frame(0).Width, W);
  EXPECT_EQ(r.reader.Frame(1).Width * r.reader.Frame(1).Height, 12 * 10);
  EXPECT_EQ(r.reader.Frame(1).Disposal, 1);
  EXPECT_EQ(r.reader.Frame(2).Disposal, 2);
  EXPECT_EQ(r.reader.Frame(2).Width * r.reader.Frame(2).Height, W * H);
}

TEST(GifAnimationTest, ManyColoursAreQuantizedAndUnchangedAreasStayUnchanged) {
  const int W = 64, H = 32;
  // 2048 colours: beyond one table. The second frame changes a corner only.
  auto rich = [](int x, int y) { return Rgba(x * 4, y * 8, (x + y) * 2); };
  auto corner = [&](int x, int y) { return x < 8 && y < 8 ? Rgba(255, 255, 255) : rich(x, y); };
  const std::vector<uint8_t> data = Write({rich, corner, corner}, W, H, false);
  TReadBack r;
  ReadBack(data, r);
  ASSERT_EQ(r.reader.FrameCount(), 3);
  EXPECT_EQ(r.reader.Frame(1).Width, 8);
  EXPECT_EQ(r.reader.Frame(1).Height, 8);
  // A frame equal to the one before: one kept pixel that holds its delay.
  EXPECT_EQ(r.reader.Frame(2).Width * r.reader.Frame(2).Height, 1);
  EXPECT_EQ(r.frames[2], r.frames[1]);
  double total = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRGBA want = rich(x, y), got = r.frames[0][size_t(y * W + x)];
      total += std::abs(want.r - got.r) + std::abs(want.g - got.g) + std::abs(want.b - got.b);
      if (x >= 8 || y >= 8) {
        ASSERT_EQ(r.frames[1][size_t(y * W + x)], got) << x << "," << y;
      }
    }
  EXPECT_LT(total / (3.0 * W * H), 8.0);
}

TEST(GifAnimationTest, ColourDepthBoundsTheTables) {
  auto rich = [](int x, int y) { return Rgba(x * 16, y * 16, 128); };
  for (int bits : {1, 4, 8}) {
    const std::vector<uint8_t> data = Write({rich}, 16, 16, false, bits);
    TReadBack r;
    ReadBack(data, r);
    ASSERT_EQ(r.reader.FrameCount(), 1);
    EXPECT_LE(r.reader.Frame(0).Table.size(), size_t(1) << bits) << bits;
  }
}

TEST(GifAnimationTest, DamagedAndOversizedFilesAreRefusedOrKeepTheirGoodFrames) {
  const std::vector<uint8_t> good = Write({[](int x, int) { return Rgba(x * 20, 0, 0); },
                                           [](int, int y) { return Rgba(0, y * 20, 0); }},
                                          12, 10, false);
  std::string error;
  {
    // Cut inside the second frame's data: the first frame stays, the
    // second is drawn as far as it goes and reported.
    TGifAnimationReader r;
    std::vector<uint8_t> cut(good.begin(), good.end() - 8);
    ASSERT_TRUE(r.Open(cut, error)) << error;
    ASSERT_EQ(r.FrameCount(), 2);
    TIEBitmap b;
    EXPECT_TRUE(r.ComposeNext(b, error)) << error;
    error.clear();
    EXPECT_FALSE(r.ComposeNext(b, error));
    EXPECT_NE(error.find("GIF"), std::string::npos);
  }
  {
    // A 30000 x 30000 screen around a 12 x 10 frame: not allocated.
    std::vector<uint8_t> huge = good;
    huge[6] = uint8_t(30000 & 0xFF);
    huge[7] = uint8_t(30000 >> 8);
    huge[8] = uint8_t(30000 & 0xFF);
    huge[9] = uint8_t(30000 >> 8);
    TGifAnimationReader r;
    EXPECT_FALSE(r.Open(huge, error));
    EXPECT_NE(error.find("not backed"), std::string::npos) << error;
  }
  for (const std::string& bad : {std::string("GIF89a"), std::string("PNG not a gif at all"),
                                 std::string("GIF89a\x10\x00\x10\x00\x00\x00\x00;", 14)}) {
    TGifAnimationReader r;
    error.clear();
    EXPECT_FALSE(r.Open(std::vector<uint8_t>(bad.begin(), bad.end()), error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace lumora
