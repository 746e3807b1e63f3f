#include "io/imageio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "image/mask.h"
#include "io_test_util.h"

namespace lumora {
namespace {

using namespace iotest;

// A stand-in format: "FAKE" + width + height (bytes) + dpiX + dpiY (16-bit)
// + one gray byte per pixel. The reader fills an ie24RGB image; options make
// it return a mask, fail or throw.
struct FakeState {
  // Both counters go up at the start of a call, so calls that fail or throw are counted too.
  int reads = 0, writes = 0;
  bool lastParametersOnly = false;
  bool hadAlphaWhenCalled = false;
  // Taken from the current position to the end as the reader sees it, which shows whether the
  // dispatcher limited the stream to the framed data. It is -1 until the first read.
  int64_t bytesAvailable = -1;  // stream size the reader saw
  // The four switches below stay set until the test clears them.
  bool giveMask = false;
  bool failRead = false;
  bool throwRead = false;
  bool failWriteHalfway = false;
  // The format the image had on entering the writer, which tells whether the saver converted it
  // beforehand.
  TIEPixelFormat writtenFormat = ieNull;
};

Bytes FakeFile(int w, int h, int dpiX, int dpiY, uint8_t gray = 100) {
  Bytes b;
  PutText(b, 0, "FAKE");
  b.push_back(uint8_t(w));
  b.push_back(uint8_t(h));
  Put16LE(b, 6, uint16_t(dpiX));
  Put16LE(b, 8, uint16_t(dpiY));
  for (int i = 0; i < w * h; ++i) b.push_back(gray);
  return b;
}

// The returned function holds its own shared pointer, so the state lives as long as the registered
// row or override that uses it.
TIECodecReader FakeReader(std::shared_ptr<FakeState> st) {
  return [st](TIEReadContext& c) {
    ++st->reads;
    st->lastParametersOnly = c.parametersOnly;
    st->hadAlphaWhenCalled = c.bitmap->HasAlphaChannel();
    st->bytesAvailable = c.stream.Size() - c.stream.Position();
    // Thrown before anything is read or allocated, to show that the dispatcher turns an exception
    // into an ordinary failure.
    if (st->throwRead) throw std::runtime_error("fake decoder exploded");
    uint8_t h[10];
    // A header that is too short and a wrong signature end in the same failure, before any
    // parameter is set.
    if (!c.stream.ReadBuffer(h, 10) || std::memcmp(h, "FAKE", 4) != 0) {
      c.progress.Abort("not a fake file");
      return;
    }
    const int w = h[4], ht = h[5];
    c.params.Width = w;
    c.params.Height = ht;
    // The low byte comes first: 300 is stored as 0x2C, 0x01 and read back as 0x2C | 0x100.
    c.params.SetDpiX(h[6] | (h[7] << 8));
    c.params.SetDpiY(h[8] | (h[9] << 8));
    // Leaving here, before Allocate, is what keeps the attached image untouched when only
    // parameters are wanted.
    if (c.parametersOnly) return;
    c.bitmap->Allocate(w, ht, ie24RGB);
    for (int y = 0; y < ht; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t v = 0;
        if (!c.stream.ReadBuffer(&v, 1)) {
          c.progress.Abort("truncated fake file");
          return;
        }
        c.bitmap->SetPixel24(x, y, TRGB{v, v, v});
      }
      // Reported after each finished row: row 5 of 50 is 10 percent, the point at which the abort
      // test sets its flag.
      c.progress.Report(y + 1, ht);
    }
    if (st->giveMask) {
      // The mask is filled separately from the image; the dispatcher is expected to turn it into
      // alpha. The values x * 10 + y differ between pixels, for example 21 at (2, 1).
      c.mask->Allocate(w, ht, 8);
      for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) c.mask->SetPixel(x, y, uint8_t(x * 10 + y));
    }
    // Fails only after all rows are stored, so a test can check that decoded rows stay in the
    // image.
    if (st->failRead) c.progress.Abort("fake decoding error");
  };
}

// Writes the layout that FakeReader reads, so a saved file can be loaded again or compared byte
// for byte with FakeFile.
TIECodecWriter FakeWriter(std::shared_ptr<FakeState> st) {
  return [st](TIEWriteContext& c) {
    ++st->writes;
    TIEBitmap* b = c.bitmap;
    st->writtenFormat = b->PixelFormat();
    Bytes out;
    PutText(out, 0, "FAKE");
    out.push_back(uint8_t(b->Width()));
    out.push_back(uint8_t(b->Height()));
    Put16LE(out, 6, uint16_t(c.params.DpiX()));
    Put16LE(out, 8, uint16_t(c.params.DpiY()));
    if (!c.stream.WriteBuffer(out.data(), int64_t(out.size()))) {
      c.progress.Abort("short write");
      return;
    }
    for (int y = 0; y < b->Height(); ++y) {
      // Stops after the header and half the rows: with a height of 4, rows 0 and 1 are already
      // written. This leaves real partial output for the dispatcher to discard.
      if (st->failWriteHalfway && y == b->Height() / 2) {
        c.progress.Abort("fake encoder gave up");
        return;
      }
      for (int x = 0; x < b->Width(); ++x) {
        // Only green is stored, so a round trip keeps the colours of gray images alone.
        uint8_t v = b->GetPixelAs24(x, y).g;
        c.stream.WriteBuffer(&v, 1);
      }
    }
  };
}

// Lies outside the ids used by the built-in rows, since adding a row with one of those would be
// refused.
constexpr int kFakeId = 230;

class ImageIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = std::make_shared<FakeState>();
    TIEFileFormatInfo row;
    row.FileType = kFakeId;
    row.Description = "Fake Bitmap";
    row.Extensions = "FAK;FK2";
    row.Reader = FakeReader(st);
    row.Writer = FakeWriter(st);
    // Content detection runs this check. It consumes four bytes and does not go back, so the
    // caller has to restore the position before the reader starts at the signature.
    row.Probe = [](TStream& s) {
      uint8_t m[4];
      return s.ReadBuffer(m, 4) && std::memcmp(m, "FAKE", 4) == 0;
    };
    guard = std::make_unique<RowGuard>(row);
    ASSERT_TRUE(guard->ok);
    io.OnProgress = [this](TImageIO&, int p) { progress.push_back(p); };
    io.OnFinishWork = [this](TImageIO& sender) {
      ++finished;
      // Copied while the handler runs, which shows that the abort flag is already final when the
      // finish callback comes.
      finishedAborted = sender.AbortFlag;
    };
  }
  // Takes the row out of the shared registry, so that the next test can register the same id.
  void TearDown() override { guard.reset(); }

  std::string Make(const std::string& name, const Bytes& data) {
    std::string f = dir.File(name);
    WriteFile(f, data);
    return f;
  }
  // Pixel (x, y) gets 10 * x + y in all channels, so (2, 1) is 21. Formats other than ie24RGB and
  // ie8g are only allocated, not filled.
  void FillGray(TIEBitmap& b, int w, int h, TIEPixelFormat f = ie24RGB) {
    b.Allocate(w, h, f);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t v = uint8_t(10 * x + y);
        if (f == ie24RGB)
          b.SetPixel24(x, y, TRGB{v, v, v});
        else if (f == ie8g)
          b.SetPixel8(x, y, v);
      }
  }

  std::shared_ptr<FakeState> st;
  std::unique_ptr<RowGuard> guard;
  TempDir dir;
  TIEBitmap bmp;
  // Bound to bmp, which therefore has to be declared first: members are built in order of
  // declaration and destroyed in reverse.
  TImageIO io{&bmp};
  std::vector<int> progress;
  int finished = 0;
  bool finishedAborted = false;
};

// ---------------------------------------------------------------- load bracket

TEST_F(ImageIOTest, LoadBracket) {
  // The resolutions 1 and 0 are both too low to be taken over, and the upper-case extension has to
  // find the row registered as FAK.
  std::string f = Make("a.FAK", FakeFile(4, 3, 1, 0));
  io.Params().XmpPacket = "<x/>";      // metadata: cleared before the read
  io.Params().JpegQuality = 33;        // other parameters: kept
  bmp.Allocate(2, 2, ie24RGB);
  bmp.AlphaChannel();                  // dropped before the read
  io.LoadFromFile(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(st->reads, 1);
  // The flag was taken inside the reader, so the old alpha was gone before decoding and not merely
  // removed afterwards.
  EXPECT_FALSE(st->hadAlphaWhenCalled);
  EXPECT_FALSE(bmp.HasAlphaChannel());
  EXPECT_EQ(bmp.Width(), 4);
  EXPECT_EQ(bmp.Height(), 3);
  EXPECT_EQ(io.Params().XmpPacket, "");
  EXPECT_EQ(io.Params().JpegQuality, 33);
  // Resolutions below 2 become 300.
  EXPECT_EQ(io.Params().DpiX(), 300);
  EXPECT_EQ(io.Params().DpiY(), 300);
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(io.Params().FileName, f);
  // Finish: the progress callback with 100, then OnFinishWork once.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(io.AbortReason, "");
}

TEST_F(ImageIOTest, MaskBecomesAlpha) {
  st->giveMask = true;
  std::string f = Make("m.fak", FakeFile(3, 2, 96, 96));
  io.LoadFromFile(f);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  ASSERT_TRUE(bmp.HasAlphaChannel());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(bmp.GetAlpha(x, y), x * 10 + y);
  // A resolution of 2 or more is kept as the file gives it.
  EXPECT_EQ(io.Params().DpiX(), 96);
}

TEST_F(ImageIOTest, BorrowedLegacyBitmap) {
  // A legacy store is wrapped for the call; loads into it drop the alpha.
  st->giveMask = true;
  std::string f = Make("v.fak", FakeFile(4, 3, 72, 72, 90));
  TBitmap vcl;
  TImageIO legacy;
  legacy.SetAttachedBitmap(&vcl);
  // The IE bitmap getter stays null because the caller attached a legacy store; the wrapper is
  // reached through IEBitmap instead.
  EXPECT_EQ(legacy.AttachedIEBitmap(), nullptr);
  legacy.LoadFromFile(f);
  ASSERT_FALSE(legacy.AbortFlag) << legacy.AbortReason;
  EXPECT_EQ(vcl.Width(), 4);
  EXPECT_EQ(vcl.Height(), 3);
  ASSERT_NE(legacy.IEBitmap(), nullptr);
  // The reader did deliver a mask, so the missing alpha is the work of the legacy path.
  EXPECT_FALSE(legacy.IEBitmap()->HasAlphaChannel());
  EXPECT_EQ(legacy.IEBitmap()->GetPixel24(1, 1).g, 90);
  legacy.SaveToFile(dir.File("v2.fak"));
  EXPECT_FALSE(legacy.AbortFlag) << legacy.AbortReason;
  // Size, resolution and pixels all have to come back through the legacy store for the two byte
  // vectors to be equal.
  EXPECT_EQ(ReadFile(dir.File("v2.fak")), FakeFile(4, 3, 72, 72, 90));
}

TEST_F(ImageIOTest, ReaderFailureAndExceptionStillFinish) {
  st->failRead = true;
  std::string f = Make("e.fak", FakeFile(2, 2, 72, 72));
  io.LoadFromFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "fake decoding error");
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(finishedAborted);
  EXPECT_EQ(bmp.Width(), 2);  // rows already decoded stay

  st->failRead = false;
  st->throwRead = true;
  io.LoadFromFile(f);
  EXPECT_TRUE(io.AbortFlag);
  // Searched rather than compared, which leaves room for other text around the exception's
  // message.
  EXPECT_NE(io.AbortReason.find("fake decoder exploded"), std::string::npos);
  EXPECT_EQ(finished, 2);

  // A successful load clears the flag and the reason.
  st->throwRead = false;
  io.LoadFromFile(f);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "");
}

TEST_F(ImageIOTest, CallerAbortFromProgressIsReported) {
  std::string f = Make("big.fak", FakeFile(4, 50, 72, 72));
  io.OnProgress = [&](TImageIO& sender, int p) {
    progress.push_back(p);
    // The upper bound leaves out the closing call with 100, so the flag can only come from a call
    // made during decoding.
    if (p >= 10 && p < 100) sender.AbortFlag = true;
  };
  // The fake reader does not look at the flag itself; a codec would stop.
  // The bracket reports the abort with a reason.
  io.LoadFromFile(f);
  EXPECT_TRUE(io.AbortFlag);
  // The callback set only the flag, so the dispatcher has to supply this reason.
  EXPECT_EQ(io.AbortReason, "aborted");
  EXPECT_EQ(progress.back(), 100);
}

TEST_F(ImageIOTest, LoadErrors) {
  io.LoadFromFile("");
  EXPECT_TRUE(io.AbortFlag);
  // Even a call that fails on an empty name ends with the finish callback.
  EXPECT_EQ(finished, 1);

  io.LoadFromFile(dir.File("nothing.fak"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("cannot open file"), std::string::npos);

  std::string unknown = Make("a.jpeg2", FakeFile(1, 1, 72, 72));
  bmp.Allocate(5, 5, ie24RGB);
  io.LoadFromFile(unknown);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("unknown file extension"), std::string::npos);
  EXPECT_EQ(bmp.Width(), 5);  // image untouched

  io.LoadFromFile(Make("doc.pdf", FakeFile(1, 1, 72, 72)));
  EXPECT_TRUE(io.AbortFlag);
  // The text is made of the description in the format row and a fixed ending.
  EXPECT_EQ(io.AbortReason, "Adobe PDF files cannot be read");

  // A web address is refused as a file name; nothing is fetched.
  io.LoadFromFile("http://example.invalid/a.fak");
  EXPECT_TRUE(io.AbortFlag);

  // With no image attached there is nothing to load into, so even a valid file fails.
  TImageIO detached;
  detached.LoadFromFile(Make("b.fak", FakeFile(1, 1, 72, 72)));
  EXPECT_TRUE(detached.AbortFlag);
}

TEST_F(ImageIOTest, MissingCodecSetsAbortWithReason) {
  CodecHidden noPsd(ioPSD);
  std::string f = Make("layers.psd", Bytes(64, 1));
  bmp.Allocate(5, 5, ie24RGB);
  io.Params().XmpPacket = "keep";
  io.LoadFromFile(f);
  EXPECT_TRUE(io.AbortFlag);
  // The missing codec is noticed before the bracket drops metadata or touches the image, hence the
  // unchanged width and XMP text below.
  EXPECT_EQ(io.AbortReason, "PSD codec not available");
  EXPECT_EQ(bmp.Width(), 5);
  EXPECT_EQ(io.Params().XmpPacket, "keep");  // nothing was read
  EXPECT_EQ(finished, 1);

  CodecHidden noVideo(ioAVI);
  // Video has no row in the format registry, yet the file loader knows the extension and names the
  // missing codec instead of calling it unknown. Its capital letters make no difference.
  io.LoadFromFile(Make("clip.AVI", Bytes(64, 1)));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "video codec not available");
}

TEST_F(ImageIOTest, AutoAdjustDpiHook) {
  // 8 x 4 pixels at 200 x 100 dpi: the pixels are not square, which is what the adjustment is
  // meant to even out.
  std::string f = Make("d.fak", FakeFile(8, 4, 200, 100));
  // Without a registered resampler the image stays as loaded.
  IESetDpiResampler(nullptr);
  io.AutoAdjustDPI = true;
  io.LoadFromFile(f);
  EXPECT_EQ(bmp.Width(), 8);
  EXPECT_EQ(bmp.Height(), 4);
  EXPECT_EQ(io.Params().DpiY(), 100);

  int calls = 0, gotW = 0, gotH = 0;
  bool gotFiltered = false;
  // Stands in for a real resampler: it records the size it is asked for and only reallocates the
  // image. The target size is worked out by the dispatcher.
  IESetDpiResampler([&](TIEBitmap& b, int w, int h, bool filtered) {
    ++calls;
    gotW = w;
    gotH = h;
    gotFiltered = filtered;
    b.Allocate(w, h, b.PixelFormat());
  });
  // Height < Width: height = trunc(4 / 100 * 200) = 8, DpiY takes DpiX.
  io.LoadFromFile(f);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gotW, 8);
  EXPECT_EQ(gotH, 8);
  EXPECT_FALSE(gotFiltered);
  EXPECT_EQ(io.Params().DpiX(), 200);
  EXPECT_EQ(io.Params().DpiY(), 200);

  // Otherwise the width follows: width = trunc(3 / 300 * 100) = 1.
  std::string g = Make("e.fak", FakeFile(3, 5, 300, 100));
  io.FilteredAdjustDPI = true;
  io.LoadFromFile(g);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(gotW, 1);
  EXPECT_EQ(gotH, 5);
  EXPECT_TRUE(gotFiltered);
  // Here the horizontal resolution takes over the vertical one, the reverse of the first case.
  EXPECT_EQ(io.Params().DpiX(), 100);

  // Equal resolutions, or the setting off: no resample.
  io.AutoAdjustDPI = false;
  // The file still has 200 x 100 dpi, so it is the setting alone that prevents a third call.
  io.LoadFromFile(f);
  EXPECT_EQ(calls, 2);
  // The resampler is registered for the whole process and refers to local variables of this test,
  // so it has to be taken out before they go out of scope.
  IESetDpiResampler(nullptr);
}

TEST_F(ImageIOTest, LoadFromStreamByContent) {
  Bytes data = FakeFile(2, 2, 72, 72);
  TMemoryStream s(data);
  io.Params().FileName = "old";
  io.LoadFromStream(s);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(io.Params().FileName, "");  // stream loads clear it
  EXPECT_EQ(bmp.Width(), 2);
}

// Unlike a file load, a stream load that recognises nothing is no operation at all: the earlier
// flag and reason stay, no finish callback comes, and the position returns to 4 where it started.
TEST_F(ImageIOTest, LoadFromStreamWithUnknownContentChangesNothing) {
  bmp.Allocate(3, 3, ie24RGB);
  io.Params().FileType = 77;
  io.AbortFlag = true;
  io.AbortReason = "previous";
  TMemoryStream s(Bytes(40, 0x42));
  s.SetPosition(4);
  io.LoadFromStream(s);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "previous");
  EXPECT_EQ(io.Params().FileType, 77);
  EXPECT_EQ(bmp.Width(), 3);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(s.Position(), 4);
}

TEST_F(ImageIOTest, LoadFromStreamAs) {
  TMemoryStream s(FakeFile(2, 1, 72, 72));
  io.LoadFromStreamAs(s, kFakeId);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(st->reads, 1);
  // 0 detects.
  s.SetPosition(0);
  io.LoadFromStreamAs(s, 0);
  EXPECT_EQ(st->reads, 2);
  // Metafiles, PostScript and PDF have no stream loader, an id without a row
  // does nothing.
  for (int id : {ioWMF, ioEMF, ioPS, ioPDF, 250}) {
    s.SetPosition(0);
    io.LoadFromStreamAs(s, id);
  }
  // Two loads ran, and none of the calls in the loop reached the bracket with its finish callback.
  EXPECT_EQ(finished, 2);
}

TEST_F(ImageIOTest, LoadFromFileAs) {
  std::string f = Make("wrong.png", FakeFile(2, 2, 72, 72));
  // The given id overrules the extension; by name this file would go to the PNG reader.
  io.LoadFromFileAs(f, kFakeId);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, kFakeId);
  io.LoadFromFileAs(f, 0);  // detected from content
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(st->reads, 2);
  io.LoadFromFileAs(Make("junk.bin", Bytes(30, 0x42)), 0);
  EXPECT_TRUE(io.AbortFlag);
  // With the id 0 the file loader reports unknown content as a failure, whereas the stream loader
  // leaves everything as it was.
  EXPECT_EQ(io.AbortReason, "unknown file format");
}

TEST_F(ImageIOTest, ByContentVersusByExtension) {
  // A file named .png that holds a JPEG: by content it loads as JPEG, by
  // extension the PNG reader runs (and fails on its own checks).
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  int jpegReads = 0, pngReads = 0;
  // Detection and decoding are overridden separately: this supplies the content check, and the
  // codec below supplies the reader.
  ContentTestOverride jpegTest(ioJPEG, LooksLikeJpeg);
  CodecOverride jpegCodec(
      ioJPEG,
      [&](TIEReadContext& c) {
        ++jpegReads;
        c.bitmap->Allocate(1, 1, ie24RGB);
      },
      nullptr);
  CodecOverride pngCodec(
      ioPNG,
      [&](TIEReadContext& c) {
        ++pngReads;
        c.progress.Abort("not a PNG file");
      },
      nullptr);
  std::string f = Make("photo.png", jpeg);
  io.LoadFromFileByContent(f);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  EXPECT_EQ(jpegReads, 1);
  io.LoadFromFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "not a PNG file");
  EXPECT_EQ(pngReads, 1);
  // Unknown content falls back to the extension.
  io.LoadFromFileByContent(Make("junk.png", Bytes(30, 0x42)));
  // The extension led to the PNG reader a second time, although the content fits neither format.
  EXPECT_EQ(pngReads, 2);
}

// ---------------------------------------------------------------- parameters

TEST_F(ImageIOTest, ReadParams) {
  std::string f = Make("p.fak", FakeFile(7, 5, 150, 120));
  bmp.Allocate(2, 2, ie24RGB);
  io.ReadParams(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  // The reader was told to stop after the header, so reading parameters costs no pixel decoding.
  EXPECT_TRUE(st->lastParametersOnly);
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().Height, 5);
  EXPECT_EQ(io.Params().DpiX(), 150);
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(io.Params().FileName, f);
  EXPECT_EQ(bmp.Width(), 2);  // the attached image is not touched

  // A failing reader leaves FileType 0.
  Bytes broken = FakeFile(7, 5, 150, 120);
  // Six bytes keep the signature, width and height but cut off the resolutions, so the reader's
  // 10-byte header read fails.
  broken.resize(6);
  io.ReadParamsAs(Make("broken.fak", broken), kFakeId);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, 0);

  st->throwRead = true;
  io.ReadParamsAs(f, kFakeId);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, 0);
  st->throwRead = false;

  // Content that is not what the extension says.
  std::string mismatch = Make("p.gif", FakeFile(7, 5, 150, 120));
  io.ReadParams(mismatch);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, 0);
  EXPECT_NE(io.AbortReason.find("does not match"), std::string::npos);

  io.ReadParams(dir.File("missing.fak"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, 0);
}

TEST_F(ImageIOTest, ReadParamsFromStream) {
  TMemoryStream s(FakeFile(9, 4, 72, 72));
  io.ReadParamsFromStream(s);
  EXPECT_FALSE(io.AbortFlag);
  EXPECT_EQ(io.Params().Width, 9);
  EXPECT_EQ(io.Params().FileType, kFakeId);
  // The same io object is used again, so FileType has to be reset from the id of the successful
  // read to 0.
  TMemoryStream junk(Bytes(30, 0x42));
  io.ReadParamsFromStream(junk);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.Params().FileType, 0);
}

// ---------------------------------------------------------------- saving

TEST_F(ImageIOTest, SaveByExtensionIsCaseInsensitive) {
  auto jpegState = std::make_shared<FakeState>();
  CodecOverride jpegCodec(ioJPEG, nullptr, FakeWriter(jpegState));
  FillGray(bmp, 3, 2);
  std::string f = dir.File("OUT.JPG");
  io.SaveToFile(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(jpegState->writes, 1);
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  EXPECT_EQ(io.Params().FileName, f);
  // The 10-byte header plus 3 x 2 pixels.
  EXPECT_EQ(ReadFile(f).size(), 10u + 6u);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(finished, 1);
}

TEST_F(ImageIOTest, SaveRefusals) {
  FillGray(bmp, 3, 2);
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {
      {"out.jpeg2", "unknown file extension \".jpeg2\""},
      {"out.cur", "Windows Cursor files cannot be written"},
      {"out.wmf", "Windows Metafile files cannot be written"},
      {"out.emf", "Enhanced Windows Metafile files cannot be written"},
      {"out.nef", "Camera RAW files cannot be written"},
      {"out.dcm", "DICOM Bitmap files cannot be written"},
      {"noextension", "file name has no extension"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io.SaveToFile(dir.File(c.name));
    EXPECT_TRUE(io.AbortFlag);
    EXPECT_EQ(io.AbortReason, c.reason);
    EXPECT_FALSE(FileExists(dir.File(c.name)));
  }
  // The folder is empty, so the refusals came without leaving even a temporary file.
  EXPECT_TRUE(dir.Entries().empty());
  io.SaveToFile("");
  EXPECT_TRUE(io.AbortFlag);
}

TEST_F(ImageIOTest, SaveWithoutCodecWritesNothing) {
  CodecHidden noPsd(ioPSD);
  FillGray(bmp, 3, 2, ie8g);
  std::string f = dir.File("out.psd");
  io.SaveToFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "PSD codec not available");
  EXPECT_TRUE(dir.Entries().empty());
  // The missing codec is found before the saver would convert the image, so a save that cannot
  // happen does not change the caller's bitmap.
  EXPECT_EQ(bmp.PixelFormat(), ie8g);

  TMemoryStream s;
  io.SaveToStream(s, ioPSD);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(s.Size(), 0);
}

TEST_F(ImageIOTest, SaversThatConvertTheAttachedImage) {
  auto state = std::make_shared<FakeState>();
  CodecOverride jpegCodec(ioJPEG, nullptr, FakeWriter(state));
  CodecOverride gifCodec(ioGIF, nullptr, FakeWriter(state));
  // JPEG converts the attached image itself to ie24RGB.
  FillGray(bmp, 3, 2, ie8g);
  io.SaveToFile(dir.File("a.jpg"));
  EXPECT_EQ(state->writtenFormat, ie24RGB);
  EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
  // ie1g stays as it is.
  bmp.Allocate(3, 2, ie1g);
  io.SaveToFile(dir.File("b.jpg"));
  EXPECT_EQ(state->writtenFormat, ie1g);
  // GIF leaves the image alone.
  FillGray(bmp, 3, 2, ie8g);
  io.SaveToFile(dir.File("c.gif"));
  EXPECT_EQ(state->writtenFormat, ie8g);
  EXPECT_EQ(bmp.PixelFormat(), ie8g);
  // Run-time rows get an ie24RGB image.
  io.SaveToFile(dir.File("d.fk2"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(st->writtenFormat, ie24RGB);
  EXPECT_EQ(io.Params().FileType, kFakeId);
}

TEST_F(ImageIOTest, OtherExtensionsOfBuiltInRowsUseTheirSaver) {
  auto state = std::make_shared<FakeState>();
  CodecOverride tiffCodec(ioTIFF, nullptr, FakeWriter(state));
  CodecOverride tgaCodec(ioTGA, nullptr, FakeWriter(state));
  FillGray(bmp, 3, 2);
  io.SaveToFile(dir.File("a.xif"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  io.SaveToFile(dir.File("a.pix"));
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(io.Params().FileType, ioTGA);
  // The extension has no row in the registry; the separate list used for saving maps it to TGA.
  io.SaveToFile(dir.File("a.win"));  // TGA by the save list
  EXPECT_EQ(io.Params().FileType, ioTGA);
  EXPECT_EQ(state->writes, 3);
}

TEST_F(ImageIOTest, SaveToStream) {
  FillGray(bmp, 2, 2);
  TMemoryStream s;
  io.SaveToStream(s, kFakeId);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  // 10 header bytes and 2 x 2 pixels.
  EXPECT_EQ(s.Size(), 14);
  io.SaveToStream(s, ioCUR);
  EXPECT_TRUE(io.AbortFlag);
  // An id without a row has to set the abort flag here, while the matching stream load does
  // nothing.
  io.SaveToStream(s, 251);
  EXPECT_TRUE(io.AbortFlag);
  TImageIO detached;
  TMemoryStream t;
  detached.SaveToStream(t, kFakeId);
  EXPECT_TRUE(detached.AbortFlag);
  EXPECT_EQ(t.Size(), 0);
}

// ---------------------------------------------------------------- safe save

TEST_F(ImageIOTest, FailedSaveKeepsTheOldFile) {
  FillGray(bmp, 4, 4);
  std::string f = Make("keep.fak", Bytes{'O', 'L', 'D'});
  // A mode other than the usual one for new files makes it visible below whether the replaced file
  // kept its permissions.
  chmod(f.c_str(), 0640);
  st->failWriteHalfway = true;
  io.SaveToFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "fake encoder gave up");
  // The writer had already produced a header and two rows, so the old bytes survive only if output
  // goes elsewhere until the save succeeds.
  EXPECT_EQ(ReadFile(f), (Bytes{'O', 'L', 'D'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.fak"});  // no temporary left

  // A failed save of a new file leaves no partial file.
  std::string g = dir.File("new.fak");
  io.SaveToFile(g);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_FALSE(FileExists(g));
  // Only keep.fak is left.
  EXPECT_EQ(dir.Entries().size(), 1u);

  // A successful save replaces the file and keeps its permissions.
  st->failWriteHalfway = false;
  io.SaveToFile(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  Bytes saved = ReadFile(f);
  // 10 header bytes and 4 x 4 pixels.
  ASSERT_EQ(saved.size(), 26u);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "FAKE");
  struct stat sb;
  ASSERT_EQ(stat(f.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0640u);
  EXPECT_EQ(dir.Entries().size(), 1u);

  // And the result loads back.
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(f);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(back.Width(), 4);
  // FillGray stored 10 * 2 + 1 at this position.
  EXPECT_EQ(back.GetPixel24(2, 1).g, 21);
}

TEST_F(ImageIOTest, SaveIntoMissingFolderFails) {
  FillGray(bmp, 2, 2);
  // Missing folders are not created on the way.
  io.SaveToFile(dir.File("no/such/folder/x.fak"));
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_NE(io.AbortReason.find("does not exist"), std::string::npos) << io.AbortReason;
}

// The fixture's bitmap was never allocated here. The check has to come before the target is
// touched, since the old file must survive.
TEST_F(ImageIOTest, SaveEmptyImageFails) {
  std::string f = Make("keep.fak", Bytes{'O', 'L', 'D'});
  io.SaveToFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "the image is empty");
  EXPECT_EQ(ReadFile(f), (Bytes{'O', 'L', 'D'}));
}

// ---------------------------------------------------------------- stream headers

TEST_F(ImageIOTest, StreamHeadersFrameTheDataAndLoadStopsAfterIt) {
  // The PCX saver and loader frame their data; a stand-in codec plays PCX.
  auto pcx = std::make_shared<FakeState>();
  CodecOverride pcxCodec(ioPCX, FakeReader(pcx), FakeWriter(pcx));
  FillGray(bmp, 3, 2);
  // With this set, the saver puts 12 bytes before the data: a four-letter tag, four zero bytes and
  // the length of the data as a 32-bit number, low byte first.
  io.StreamHeaders = true;
  TMemoryStream s;
  io.SaveToStream(s, ioPCX);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const Bytes& d = s.Data();
  ASSERT_EQ(d.size(), 12u + 16u);
  EXPECT_EQ(std::memcmp(d.data(), "PCX2\0\0\0\0", 8), 0);
  // The length counts the data alone, 10 + 6 = 16, and not the 12 bytes of the header.
  EXPECT_EQ(d[8] | (d[9] << 8) | (d[10] << 16) | (d[11] << 24), 16);
  EXPECT_EQ(std::memcmp(d.data() + 12, "FAKE", 4), 0);
  // Something else follows the framed data.
  s.WriteString("TRAILING");
  s.SetPosition(0);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromStream(s);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(reader.Params().FileType, ioPCX);
  EXPECT_EQ(back.Width(), 3);
  EXPECT_EQ(pcx->bytesAvailable, 16);  // the reader saw the framed data only
  // The position ends right behind the frame, 12 + 16 = 28, so a caller can go on reading whatever
  // follows.
  EXPECT_EQ(s.Position(), 28);

  // Without the header the loader reads the stream as a plain file.
  io.StreamHeaders = false;
  TMemoryStream plain;
  io.SaveToStream(plain, ioPCX);
  EXPECT_EQ(plain.Size(), 16);
  plain.SetPosition(0);
  reader.LoadFromStreamAs(plain, ioPCX);
  EXPECT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(pcx->bytesAvailable, 16);

  // Other formats are never framed.
  io.StreamHeaders = true;
  TMemoryStream other;
  io.SaveToStream(other, kFakeId);
  EXPECT_EQ(other.Size(), 16);
}

TEST_F(ImageIOTest, StreamHeaderLengthBeyondTheEndIsClamped) {
  auto tiff = std::make_shared<FakeState>();
  CodecOverride tiffCodec(ioTIFF, FakeReader(tiff), nullptr);
  Bytes framed(12, 0);
  PutText(framed, 0, "TIFF");
  // The length claims almost 4 GB, while only the 14 bytes of the body follow.
  Put32LE(framed, 8, 0xFFFFFFF0u);
  Bytes body = FakeFile(2, 2, 72, 72);
  framed.insert(framed.end(), body.begin(), body.end());
  TMemoryStream s(framed);
  io.LoadFromStream(s);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  // The position stops at the end of the stream, 12 + 14 = 26, instead of where the header
  // pointed.
  EXPECT_EQ(s.Position(), int64_t(framed.size()));
}

TEST_F(ImageIOTest, JpegStreamHeadersRoundTrip) {
  const TIECodec* jpeg = IEFindCodec(ioJPEG);
  // Runs with the real codec, so it is skipped when either half of it is not built.
  if (!jpeg || !jpeg->Read || !jpeg->Write) GTEST_SKIP() << "JPEG codec not built";
  FillGray(bmp, 16, 8);
  io.StreamHeaders = true;
  TMemoryStream s;
  io.SaveToStream(s, ioJPEG);
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  const int64_t framedEnd = s.Size();
  ASSERT_GT(framedEnd, 12);
  EXPECT_EQ(std::memcmp(s.Data().data(), "JFIF\0\0\0\0", 8), 0);
  s.WriteString("NEXT");
  s.SetPosition(0);
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromStream(s);
  ASSERT_FALSE(reader.AbortFlag) << reader.AbortReason;
  EXPECT_EQ(back.Width(), 16);
  EXPECT_EQ(back.Height(), 8);
  // A real decoder need not stop exactly at the end of its data, so the loader has to place the
  // stream there for the next item to be found.
  EXPECT_EQ(s.Position(), framedEnd);
}

// ---------------------------------------------------------------- extras

TEST_F(ImageIOTest, ExtrasWithoutTheirCodec) {
  CodecHidden noGif(ioGIF);
  CodecHidden noJpeg(ioJPEG);
  FillGray(bmp, 2, 2);
  std::string f = Make("anim.gif", Bytes{'G', 'I', 'F'});
  io.AddGifFrameToFile(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "GIF codec not available");
  // The file holds no JPEG, but the reason names the codec, so that check comes before any look at
  // the content.
  io.ReplaceJpegFileExif(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(io.AbortReason, "JPEG codec not available");
  EXPECT_EQ(ReadFile(f), (Bytes{'G', 'I', 'F'}));
}

TEST_F(ImageIOTest, AddGifFrameEnlargesTheScreen) {
  TIECodec gif;
  gif.FileType = ioGIF;
  int seenW = 0, seenH = 0;
  gif.AppendFrame = [&](TIEWriteContext& c) {
    seenW = c.params.GifScreenWidth;
    seenH = c.params.GifScreenHeight;
    // The file's old content is in the stream when the callback runs, so the stub moves to the end
    // to append. Without the move it could overwrite the first bytes.
    c.stream.Seek(0, TSeekOrigin::End);
    c.stream.WriteString("FRAME");
  };
  CodecOverride gifCodec(gif);
  FillGray(bmp, 5, 4);
  io.Params().GifScreenWidth = 6;
  io.Params().GifScreenHeight = 2;
  io.Params().GifFrameLeft = 3;
  io.Params().GifFrameTop = 1;
  std::string f = Make("anim.gif", Bytes{'G', 'I', 'F'});
  io.AddGifFrameToFile(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  // The frame starts at column 3 and is 5 wide, so it ends at 8 and the screen grows from 6 to 8.
  // In height 1 + 4 = 5 replaces 2.
  EXPECT_EQ(seenW, 8);
  EXPECT_EQ(seenH, 5);
  Bytes expected = {'G', 'I', 'F', 'F', 'R', 'A', 'M', 'E'};
  EXPECT_EQ(ReadFile(f), expected);
}

TEST_F(ImageIOTest, ReplaceJpegExifWritesOnlyOnSuccess) {
  TIECodec jpeg;
  jpeg.FileType = ioJPEG;
  bool succeed = false;
  // The output is filled before success is reported, in both runs. The first run therefore shows
  // that the result is thrown away when the function returns false, not that nothing was written.
  jpeg.RewriteMarkers = [&](TStream& in, TStream& out, TIOParamsVals&) {
    out.CopyFrom(in, 0);
    out.WriteString("+EXIF");
    return succeed;
  };
  CodecOverride jpegCodec(jpeg);
  std::string f = Make("p.jpg", Bytes{'J'});
  io.ReplaceJpegFileExif(f);
  EXPECT_TRUE(io.AbortFlag);
  EXPECT_EQ(ReadFile(f), Bytes{'J'});
  succeed = true;
  io.ReplaceJpegFileExif(f);
  EXPECT_FALSE(io.AbortFlag) << io.AbortReason;
  EXPECT_EQ(ReadFile(f), (Bytes{'J', '+', 'E', 'X', 'I', 'F'}));
}

// ---------------------------------------------------------------- mask

TEST(TIEMaskTest, BoundingBoxAndCopy) {
  // Both depths go through the same steps; they differ in the value a set pixel returns and in the
  // alpha made from it.
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TIEMask m;
    ASSERT_TRUE(m.Allocate(10, 6, bits));
    EXPECT_EQ(m.BitsPerPixel(), bits);
    // The box is not kept up to date by SetPixel, so SyncRect is called before each look at it. An
    // empty mask gives an inverted box, with X1 greater than X2.
    m.SyncRect();
    EXPECT_GT(m.X1, m.X2);  // nothing set
    m.SetPixel(2, 1, 200);
    m.SetPixel(7, 4, 9);
    m.SetPixel(-1, 0, 1);  // ignored
    m.SetPixel(10, 0, 1);
    m.SyncRect();
    // The box includes its right and bottom edges: they are the coordinates of the second pixel, 7
    // and 4.
    EXPECT_EQ(m.X1, 2);
    EXPECT_EQ(m.Y1, 1);
    EXPECT_EQ(m.X2, 7);
    EXPECT_EQ(m.Y2, 4);
    EXPECT_EQ(m.GetPixel(2, 1), bits == 8 ? 200 : 1);
    EXPECT_EQ(m.GetPixel(3, 1), 0);
    // Reading outside the mask gives 0 rather than failing.
    EXPECT_EQ(m.GetPixel(99, 99), 0);
    TIEBitmap b(10, 6, ie24RGB);
    m.CopyToAlpha(&b);
    ASSERT_TRUE(b.HasAlphaChannel());
    // A set bit becomes fully opaque, 255, while 8-bit values are copied as they are.
    EXPECT_EQ(b.GetAlpha(2, 1), bits == 8 ? 200 : 255);
    EXPECT_EQ(b.GetAlpha(7, 4), bits == 8 ? 9 : 255);
    EXPECT_EQ(b.GetAlpha(0, 0), 0);
    m.SetPixel(2, 1, 0);
    EXPECT_EQ(m.GetPixel(2, 1), 0);
  }
  TIEMask bad;
  // Empty sizes and depths such as 4 are refused, and the mask stays empty.
  EXPECT_FALSE(bad.Allocate(0, 5, 8));
  EXPECT_FALSE(bad.Allocate(5, 5, 4));
  EXPECT_TRUE(bad.IsEmpty());
  TIEBitmap b(2, 2, ie24RGB);
  bad.CopyToAlpha(&b);  // nothing to copy
  EXPECT_FALSE(b.HasAlphaChannel());
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

using namespace iotest;

// Every failure carries a code beside its reason; a success clears both.
TEST(ImageIOResultCode, EachFailureCarriesItsKind) {
  TempDir dir;
  TIEBitmap source(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) source.SetPixel24(x, y, TRGB{uint8_t(x * 16), uint8_t(y * 16), 99});
  TImageIO writer(&source);
  const std::string whole = dir.File("whole.bmp");
  writer.SaveToFile(whole);
  ASSERT_FALSE(writer.AbortFlag) << writer.AbortReason;
  EXPECT_EQ(writer.AbortCode, TIEResult::Ok);

  // Half of the file still holds the header and the rows stored first, so the reader knows the
  // image size and runs out of data among the pixels.
  Bytes data = ReadFile(whole);
  Bytes cut(data.begin(), data.begin() + data.size() / 2);
  WriteFile(dir.File("cut.bmp"), cut);
  Bytes garbage(200, 0x5A);
  // The right signature carries the file past the first check, so the failure comes from the
  // senseless header values after it.
  PutText(garbage, 0, "BM");
  WriteFile(dir.File("garbage.bmp"), garbage);
  // The content is a valid BMP, so only the unknown extension can be the cause of this failure.
  WriteFile(dir.File("any.xyz"), data);

  struct Case {
    const char* what;
    std::function<void(TImageIO&)> run;
    TIEResult code;
  };
  const std::vector<Case> cases = {
      {"missing file", [&](TImageIO& io) { io.LoadFromFile(dir.File("missing.bmp")); }, TIEResult::IOError},
      {"unknown extension", [&](TImageIO& io) { io.LoadFromFile(dir.File("any.xyz")); }, TIEResult::Unsupported},
      {"pixel data cut short", [&](TImageIO& io) { io.LoadFromFile(dir.File("cut.bmp")); }, TIEResult::PartialImage},
      {"bad header", [&](TImageIO& io) { io.LoadFromFile(dir.File("garbage.bmp")); }, TIEResult::BadData},
      {"read-only format", [&](TImageIO& io) { io.SaveToFile(dir.File("out.cur")); }, TIEResult::Unsupported},
      {"folder missing", [&](TImageIO& io) { io.SaveToFile(dir.File("no/such/out.bmp")); }, TIEResult::IOError},
  };
  for (const Case& c : cases) {
    // Each case starts with a small but real image; an empty one would make the save cases fail
    // for another reason.
    TIEBitmap image(4, 4, ie24RGB);
    TImageIO io(&image);
    c.run(io);
    EXPECT_TRUE(io.AbortFlag) << c.what;
    EXPECT_FALSE(io.AbortReason.empty()) << c.what;
    // Compared as integers so that a mismatch prints readable numbers.
    EXPECT_EQ(int(io.AbortCode), int(c.code)) << c.what << ": " << io.AbortReason;
    // The next successful operation clears the code with the reason.
    io.LoadFromFile(whole);
    EXPECT_FALSE(io.AbortFlag) << c.what;
    EXPECT_EQ(io.AbortCode, TIEResult::Ok) << c.what;
  }

  // The rows before the cut stay in the image.
  TIEBitmap partial;
  TImageIO io(&partial);
  io.LoadFromFile(dir.File("cut.bmp"));
  ASSERT_EQ(io.AbortCode, TIEResult::PartialImage);
  ASSERT_EQ(partial.Width(), 16);
  // BMP rows are normally stored from the bottom up, so row 15 comes first in the file and lies in
  // the half that was kept.
  EXPECT_EQ(partial.GetPixel24(3, 15), source.GetPixel24(3, 15));
}

}  // namespace
}  // namespace lumora
