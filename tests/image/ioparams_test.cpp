/*
 * Checks the I/O parameter record of the image library, plus the JPEG marker list and the IPTC
 * list it holds, through GoogleTest cases. Two helpers carry much of the work: one compares a
 * record with the expected defaults, the other moves fields in each group away from them, so a
 * reset, clear or copy test can scribble first and then see what changed. The owner tests swap the
 * process-wide owner hooks for ones that read and write a small fake, and the fixture puts the
 * saved hooks back afterwards. Tests that alter other globals, such as the default resolution or
 * the format hook, restore them by hand before they end. The marker and IPTC cases work on exact
 * bytes, so their lengths and orders are part of what is checked.
 */
#include "image/ioparams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace lumora {
namespace {

// Copies by iterator range, so embedded zero bytes are kept and no terminator is added:
// Bytes("out") has three elements.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Takes ints so that character literals and hex constants can share one braced list. The cast then
// cuts them to their low eight bits.
void Append(std::vector<uint8_t>& out, std::initializer_list<int> bytes) {
  for (int b : bytes) out.push_back(uint8_t(b));
}

// Checks every default of every group (the owner-dependent Width/Height and
// TgaDate are checked by the callers).
void ExpectDefaults(TIOParamsVals& p) {
  // common
  EXPECT_EQ(p.BitsPerSample, 8);
  // String fields are compared with an empty string by content, so a reset has to empty them and
  // not just flag them as unused.
  EXPECT_EQ(p.FileName, "");
  EXPECT_EQ(p.SamplesPerPixel, 3);
  // 300 holds only while IEDefaultDpiX and IEDefaultDpiY have their normal values, so a test that
  // changes those globals has to restore them before this helper runs again.
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_EQ(p.FileType, 0);
  EXPECT_EQ(p.ImageIndex(), 0);
  EXPECT_EQ(p.ImageCount(), 0);
  EXPECT_FALSE(p.LoadThumbnail());
  EXPECT_FALSE(p.BmpNoFileHeader);
  EXPECT_FALSE(p.AutoOrient());
  EXPECT_EQ(p.StoredWidth, 0);
  EXPECT_EQ(p.StoredHeight, 0);
  // TIFF
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(p.TiffPageIndex, 0);
  // For this index, and for the tile index, page number and page count below, -1 is the default
  // and 0 is a different value, so a zero-filled record would fail here.
  EXPECT_EQ(p.TiffSubImageIndex, -1);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffPlanarConfig, 1);
  EXPECT_EQ(p.TiffXPosition, 0);
  EXPECT_EQ(p.TiffYPosition, 0);
  EXPECT_EQ(p.TiffTileIndex, -1);
  EXPECT_EQ(p.TiffDocumentName, "");
  EXPECT_EQ(p.TiffImageDescription, "");
  EXPECT_EQ(p.TiffPageName, "");
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffPageCount, -1);
  EXPECT_EQ(p.TiffOrientation, 1);
  EXPECT_EQ(p.TiffLzwDecompress, nullptr);
  EXPECT_EQ(p.TiffLzwCompress, nullptr);
  EXPECT_FALSE(p.TiffAutoOrient);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.TiffJpegColorSpace, 2);
  EXPECT_EQ(p.TiffDeflateLevel, 1);
  EXPECT_EQ(p.TiffImageCount, 0);
  EXPECT_EQ(p.TiffFillOrder, 1);
  EXPECT_EQ(p.TiffByteOrder, 1);
  // DCX
  EXPECT_EQ(p.DcxPageIndex, 0);
  EXPECT_EQ(p.DcxPageCount, 0);
  // GIF
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifFrameIndex, 0);
  EXPECT_EQ(p.GifFrameLeft, 0);
  EXPECT_EQ(p.GifFrameTop, 0);
  EXPECT_EQ(p.GifDelay, 0);
  EXPECT_FALSE(p.GifHasTransparentColor);
  EXPECT_EQ(p.GifTransparentColor, MakeRGB(0, 0, 0));
  EXPECT_FALSE(p.GifInterlaced);
  EXPECT_EQ(p.GifScreenWidth, 0);
  EXPECT_EQ(p.GifScreenHeight, 0);
  EXPECT_EQ(p.GifBackground, MakeRGB(0, 0, 0));
  EXPECT_EQ(p.GifAspectByte, 0);
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.GifLzwDecompress, nullptr);
  EXPECT_EQ(p.GifLzwCompress, nullptr);
  EXPECT_EQ(p.GifFrameCount, 0);
  // JPEG
  EXPECT_EQ(p.JpegColorSpace, 2);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegDctMethod, 0);
  EXPECT_EQ(p.JpegChromaSubsampling, 1);
  EXPECT_FALSE(p.JpegOptimizeHuffman);
  EXPECT_EQ(p.JpegSmoothing, 0);
  EXPECT_FALSE(p.JpegProgressive);
  EXPECT_EQ(p.JpegLoadScale, 1);
  EXPECT_EQ(p.JpegMarkers.Count(), 0);
  EXPECT_EQ(p.JpegScaleUsed, 1);
  EXPECT_EQ(p.JpegWarningCount, 0);
  EXPECT_EQ(p.JpegWarningCode, 0);
  EXPECT_FALSE(p.JpegAutoOrient);
  EXPECT_FALSE(p.JpegLoadExifThumbnail);
  // JPEG 2000
  EXPECT_EQ(p.J2kColorSpace, 1);
  EXPECT_EQ(p.J2kRate, 1.0);
  EXPECT_EQ(p.J2kProgression, 0);
  // PCX, BMP
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_EQ(p.PcxCompression, 1);
  EXPECT_EQ(p.BmpVersion, 1);
  EXPECT_EQ(p.BmpCompression, 0);
  EXPECT_FALSE(p.BmpAlphaFromFourthByte);
  // ICO, CUR
  EXPECT_EQ(p.IcoImageIndex, 0);
  EXPECT_EQ(p.IcoImageCount, 0);
  EXPECT_EQ(p.IcoBackground, MakeRGB(255, 255, 255));
  // Slot 0 alone has a default size and bit count. The loop below starts at 1 and expects slots 1
  // to 15 to be zero, with the slot number streamed so a failure can be located.
  EXPECT_EQ(p.IcoSizes[0], (TIEIconSize{64, 64}));
  EXPECT_EQ(p.IcoBitCounts[0], 8);
  for (int i = 1; i < 16; ++i) {
    EXPECT_EQ(p.IcoSizes[size_t(i)], (TIEIconSize{0, 0})) << i;
    EXPECT_EQ(p.IcoBitCounts[size_t(i)], 0) << i;
  }
  EXPECT_EQ(p.CurImageIndex, 0);
  EXPECT_EQ(p.CurHotSpotX, 0);
  EXPECT_EQ(p.CurHotSpotY, 0);
  EXPECT_EQ(p.CurBackground, MakeRGB(255, 255, 255));
  // PNG
  EXPECT_FALSE(p.PngInterlaced);
  EXPECT_EQ(p.PngBackground, MakeRGB(0, 0, 0));
  EXPECT_EQ(p.PngFilter, 0);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_TRUE(p.PngTextKeys.empty());
  EXPECT_TRUE(p.PngTextValues.empty());
  // DICOM
  EXPECT_TRUE(p.DicomTags.empty());
  // TGA
  EXPECT_EQ(p.TgaXOrigin, 0);
  EXPECT_EQ(p.TgaYOrigin, 0);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_EQ(p.TgaDescriptor, "");
  EXPECT_EQ(p.TgaAuthor, "");
  EXPECT_EQ(p.TgaImageName, "");
  EXPECT_EQ(p.TgaBackground, MakeRGB(0, 0, 0));
  EXPECT_EQ(p.TgaAspectRatio, 1.0);
  // Exact comparison of doubles works here because the field is expected to hold the same literal,
  // with no arithmetic in between.
  EXPECT_EQ(p.TgaGamma, 2.2);
  EXPECT_FALSE(p.TgaGrayLevel);
  // metadata
  EXPECT_TRUE(p.IptcRecords.IsEmpty());
  EXPECT_FALSE(p.IptcRecords.UserChanged);
  EXPECT_TRUE(p.ImagingAnnotations.empty());
  EXPECT_TRUE(p.PxmComments.empty());
  EXPECT_TRUE(p.ExifTags().empty());
  EXPECT_FALSE(p.ExifThumbnail);
  // EXIF block: cleared, the resolutions follow DpiX/DpiY.
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifOrientation, 1);
  EXPECT_EQ(p.ExifXResolution, 300.0);
  EXPECT_EQ(p.ExifYResolution, 300.0);
  // Absent EXIF numbers read -1, but the resolutions above carry the DPI and the ISO ratings below
  // start at 0, so "cleared" does not mean one single value.
  EXPECT_EQ(p.ExifResolutionUnit, -1);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_EQ(p.ExifExposureTime(), -1.0);
  EXPECT_EQ(p.ExifFlash(), -1);
  EXPECT_EQ(p.ExifWhitePoint[1], -1.0);
  EXPECT_EQ(p.ExifISOSpeedRatings[0], 0);
  EXPECT_EQ(p.GpsVersionID, "");
  EXPECT_EQ(p.GpsLatitude[2], -1.0);
  // RAW and HD Photo
  EXPECT_TRUE(p.RawHalfSize);
  EXPECT_EQ(p.RawGamma, 0.6);
  EXPECT_EQ(p.RawBrightness, 1.0);
  EXPECT_EQ(p.RawRedScale, 1.0);
  EXPECT_EQ(p.RawBlueScale, 1.0);
  EXPECT_TRUE(p.RawQuickInterpolate);
  EXPECT_FALSE(p.RawUseAutoWB);
  EXPECT_TRUE(p.RawUseCameraWB);
  EXPECT_EQ(p.RawCamera, "");
  EXPECT_EQ(p.HdpQuality, 0.9);
  // tail
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PsPaperHeight, 842);
  EXPECT_EQ(p.PsCompression, 1);
  // This title has a non-empty default while PdfTitle further down starts empty, so the two cannot
  // share one reset value.
  EXPECT_EQ(p.PsTitle, "No Title");
  EXPECT_EQ(p.PdfPaperWidth, 595);
  EXPECT_EQ(p.PdfPaperHeight, 842);
  EXPECT_EQ(p.PdfCompression, 2);
  EXPECT_EQ(p.PdfTitle, "");
  EXPECT_EQ(p.PdfAuthor, "");
  EXPECT_EQ(p.PdfSubject, "");
  EXPECT_EQ(p.PdfKeywords, "");
  EXPECT_EQ(p.PdfCreator, "");
  EXPECT_EQ(p.PdfProducer, "");
  EXPECT_FALSE(p.PsdLoadLayers);
  EXPECT_EQ(p.XmpPacket, "");
  EXPECT_FALSE(p.NativePixelFormat);
  EXPECT_TRUE(p.ColorMap.empty());
  EXPECT_EQ(p.ColorMapCount(), 0);
  // Asks the Has functions and not the profile accessors, because calling an accessor creates the
  // profile and would spoil the very state being checked.
  EXPECT_FALSE(p.HasEmbeddedIccProfile());
  EXPECT_FALSE(p.HasOutputIccProfile());
  EXPECT_FALSE(p.HasDefaultIccProfile());
}

// Gives a value other than the default to fields of every group.
void Scribble(TIOParamsVals& p) {
  // The values below were picked to differ from the ones ExpectDefaults wants. A new field needs a
  // line in both helpers, or a reset that forgets it goes unnoticed.
  p.BitsPerSample = 1;
  p.FileName = "/tmp/x.tif";
  p.SamplesPerPixel = 1;
  p.Width = 11;
  p.Height = 22;
  // The setters also write the EXIF resolutions, so after these two lines ExifXResolution is 72
  // and ExifYResolution is 96.
  p.SetDpiX(72);
  p.SetDpiY(96);
  p.FileType = 1;
  p.SetImageIndex(4);
  p.SetImageCount(9);
  p.SetLoadThumbnail(true);
  p.BmpNoFileHeader = true;
  p.SetAutoOrient(true);
  p.StoredWidth = 110;
  p.StoredHeight = 220;
  p.TiffCompression = 5;
  p.TiffSubImageIndex = 2;
  p.TiffPhotometric = 5;
  p.TiffPlanarConfig = 2;
  p.TiffXPosition = 3;
  p.TiffTileIndex = 1;
  p.TiffDocumentName = "doc";
  p.TiffImageDescription = "desc";
  p.TiffPageName = "page";
  p.TiffPageNumber = 1;
  p.TiffPageCount = 2;
  // Sets the TIFF and the EXIF orientation together; the ClearExif test relies on that to show
  // that the TIFF one survives.
  p.SetOrientation(6);
  p.TiffJpegQuality = 50;
  p.TiffDeflateLevel = 2;
  p.TiffFillOrder = 2;
  p.TiffByteOrder = 0;
  p.GifVersion = "GIF87a";
  p.GifFrameLeft = 5;
  p.GifDelay = 10;
  p.GifHasTransparentColor = true;
  p.GifTransparentColor = MakeRGB(1, 2, 3);
  p.GifInterlaced = true;
  p.GifScreenWidth = 100;
  p.GifBackground = MakeRGB(9, 8, 7);
  p.GifComments = {"c1", "c2"};
  p.GifDisposal = 1;
  p.JpegColorSpace = 1;
  p.JpegQuality = 33;
  p.JpegDctMethod = 2;
  p.JpegChromaSubsampling = 0;
  p.JpegOptimizeHuffman = true;
  p.JpegSmoothing = 7;
  p.JpegProgressive = true;
  p.JpegLoadScale = 0;
  // The length 7 counts the letters of the text without its terminator. Kind 0xFE is not the kind
  // used for EXIF, so ClearExif leaves this segment alone while ClearMetadata drops it.
  p.JpegMarkers.AppendSegment(0xFE, "comment", 7);
  p.JpegScaleUsed = 4;
  p.JpegWarningCount = 2;
  p.JpegWarningCode = 120;
  p.J2kColorSpace = 2;
  p.J2kRate = 0.25;
  p.J2kProgression = 1;
  p.PcxVersion = 3;
  p.PcxCompression = 0;
  p.BmpVersion = 3;
  p.BmpCompression = 1;
  p.BmpAlphaFromFourthByte = true;
  p.IcoBackground = MakeRGB(0, 0, 0);
  p.IcoSizes[1] = {32, 32};
  p.IcoBitCounts[1] = 24;
  p.CurHotSpotX = 4;
  p.CurBackground = MakeRGB(1, 1, 1);
  p.PngInterlaced = true;
  p.PngBackground = MakeRGB(4, 5, 6);
  p.PngFilter = 2;
  p.PngCompression = 9;
  p.PngTextKeys = {"Title"};
  p.PngTextValues = {"T"};
  p.DicomTags.push_back(TIEDicomTag{0x10, 0x10, "PN", Bytes("Doe^John")});
  p.TgaXOrigin = 2;
  p.TgaCompressed = false;
  p.TgaDescriptor = "id";
  p.TgaAuthor = "me";
  // A fixed past date lets the tests tell a date that was copied or kept from one that was taken
  // afresh from the clock.
  p.TgaDate = TIEDateTime{2001, 2, 3, 4, 5, 6};
  p.TgaImageName = "job";
  p.TgaBackground = MakeRGB(3, 3, 3);
  p.TgaAspectRatio = 2.0;
  p.TgaGamma = 1.0;
  p.TgaGrayLevel = true;
  p.IptcRecords.AddItem(2, 120, "caption");
  p.ImagingAnnotations = {1, 2, 3};
  p.PxmComments = {"# made"};
  p.ExifPresent = true;
  p.ExifMake = "Maker";
  p.ExifResolutionUnit = 2;
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifISOSpeedRatings = {100, 0};
  p.ExifVersion = "0220";
  // The explicit length keeps the three trailing zero bytes. Built from the plain literal, the
  // string would stop after five characters.
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.ExifUserComment = "hello";
  p.ExifMakerNote.Data = std::vector<uint8_t>(20, 7);
  p.SetExifExposureTime(0.01);
  p.SetExifFlash(1);
  // For this field -1 is a real value as well as what an absent one reads as, so the tag set is
  // what tells the two apart.
  p.SetExifExposureBiasValue(-1.0);
  p.GpsVersionID = "2.2.0.0";
  p.GpsLatitudeRef = "N";
  p.GpsLatitude = {45, 30, 15.5};
  p.GpsAltitude = 120.5;
  // The bitmap is owned by the record. Its one coloured pixel is the probe that later shows
  // whether a copy has its own pixels.
  p.ExifThumbnail.reset(new TIEBitmap(4, 3, ie24RGB));
  p.ExifThumbnail->SetPixel24(1, 1, MakeRGB(10, 20, 30));
  p.RawHalfSize = false;
  p.RawGamma = 1.0;
  p.RawCamera = "Cam";
  p.HdpQuality = 0.5;
  p.PsPaperWidth = 612;
  p.PsPaperHeight = 792;
  p.PsCompression = 2;
  p.PsTitle = "T";
  p.PdfPaperWidth = 612;
  p.PdfCompression = 4;
  p.PdfTitle = "pt";
  p.PdfProducer = "pp";
  p.PsdLoadLayers = true;
  p.XmpPacket = "<x/>";
  p.NativePixelFormat = true;
  // Two entries, which ClearMetadata is later expected to keep as a count of 2.
  p.ColorMap = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  // The accessor creates the profile on first use and the load then fills it. The embedded and the
  // output profile are set here, but not the default one, which tests rely on.
  p.EmbeddedIccProfile().LoadFromBuffer("iccdata", 7);
  p.OutputIccProfile().LoadFromBuffer("out", 3);
}

// A stand-in owner: the hooks only pass the pointer around.
struct FakeOwner {
  // The first three fields are inputs that a test sets for the size hook; the last three are
  // outputs that the resolution hook records for the test to read.
  int width = 0, height = 0;
  bool attached = false;
  int notifications = 0, lastDpiX = 0, lastDpiY = 0;
};

// The result is a disguised FakeOwner and must not be used as a TImageIO. It may reach only hooks
// that cast it back, which is why tests using it run under the fixture below.
TImageIO* AsOwner(FakeOwner& o) { return reinterpret_cast<TImageIO*>(&o); }
// Undoes AsOwner. Casting a pointer to another object type and back gives the original pointer, so
// the hooks reach the same fake that the test holds.
FakeOwner& FromOwner(TImageIO* io) { return *reinterpret_cast<FakeOwner*>(io); }

// Replaces both process-wide owner hooks for the length of one test. Records built inside the test
// must finish their work before the hooks are put back.
class IOParamsOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The whole hook set is saved before the first assignment; saving later would store the fakes
    // and leak them into the tests that follow.
    saved_ = IOParamsOwnerHooks;
    // The lambda captures nothing and finds its state through the owner pointer, so two fakes in
    // one test stay apart. When it returns false, w and h are untouched and the record keeps its
    // own size.
    IOParamsOwnerHooks.attachedImageSize = [](TImageIO* io, int& w, int& h) {
      FakeOwner& o = FromOwner(io);
      if (!o.attached) return false;
      w = o.width;
      h = o.height;
      return true;
    };
    // Counts the calls and keeps the latest pair, so a test can check both how often the owner was
    // told and what it was told last.
    IOParamsOwnerHooks.resolutionChanged = [](TImageIO* io, int x, int y) {
      FakeOwner& o = FromOwner(io);
      ++o.notifications;
      o.lastDpiX = x;
      o.lastDpiY = y;
    };
  }
  // GoogleTest runs this even after a failed ASSERT has left the test body, so the saved hooks
  // come back in that case too.
  void TearDown() override { IOParamsOwnerHooks = saved_; }
  TIOParamsOwnerHooks saved_;
};

// ---------------------------------------------------------------- defaults

TEST(IOParamsTest, FreshRecordHasEveryDefault) {
  TIOParamsVals p;
  ExpectDefaults(p);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  // The clock is read a second time after the record was built, so the year is compared and not
  // the whole value, whose seconds may have moved on.
  TIEDateTime now = TIEDateTime::Now();
  EXPECT_GE(p.TgaDate.Year, 2000);
  EXPECT_EQ(p.TgaDate.Year, now.Year);
}

TEST(IOParamsTest, SetDefaultsRestoresEveryGroup) {
  TIOParamsVals p;
  Scribble(p);
  // Called for its side effect: it creates the default profile, which Scribble leaves out.
  // SetDefaults then has all three profiles to drop, as the last lines of ExpectDefaults require.
  p.DefaultIccProfile();
  p.SetDefaults();
  ExpectDefaults(p);
  // Without an attached image the size stays.
  EXPECT_EQ(p.Width, 11);
  EXPECT_EQ(p.Height, 22);
  // The scribbled date must be gone, which shows that SetDefaults takes the clock again instead of
  // leaving the field as it was.
  EXPECT_NE(p.TgaDate, (TIEDateTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.TgaDate.Year, TIEDateTime::Now().Year);
}

TEST(IOParamsTest, DefaultResolutionIsTheProcessDefault) {
  // The globals are shared by the whole process. The checks in between are EXPECT and not ASSERT,
  // so a failed one cannot skip the lines that restore them.
  int savedX = IEDefaultDpiX, savedY = IEDefaultDpiY;
  IEDefaultDpiX = 150;
  IEDefaultDpiY = 75;
  // Must be built after the globals are changed, since the constructor reads them: 150 goes to X
  // and 75 to Y, and the EXIF values follow.
  TIOParamsVals p;
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 75);
  EXPECT_EQ(p.ExifYResolution, 75.0);
  IEDefaultDpiX = savedX;
  IEDefaultDpiY = savedY;
  // The same record goes from 150 back to 300, which shows that SetDefaults reads the globals at
  // the time of the call and not values remembered from construction.
  p.SetDefaults();
  EXPECT_EQ(p.DpiX(), 300);
}

TEST_F(IOParamsOwnerTest, SizeComesFromTheAttachedImage) {
  FakeOwner owner;
  // Has to be set before the record is built, because the constructor already asks the hook for
  // the size.
  owner.attached = true;
  owner.width = 640;
  owner.height = 480;
  TIOParamsVals p(AsOwner(owner));
  EXPECT_EQ(p.Owner(), AsOwner(owner));
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
  owner.width = 20;
  owner.height = 10;
  // A wrong width is planted first, so the 20 found after SetDefaults can only come from a new
  // call to the hook.
  p.Width = 1;
  p.SetDefaults();
  EXPECT_EQ(p.Owner(), AsOwner(owner));
  EXPECT_EQ(p.Width, 20);
  EXPECT_EQ(p.Height, 10);
  // From here the hook returns false. SetDefaults then leaves the size alone, and the planted
  // width of 5 remains.
  owner.attached = false;
  p.Width = 5;
  p.SetDefaults();
  EXPECT_EQ(p.Width, 5);
}

// ---------------------------------------------------------------- setters

TEST_F(IOParamsOwnerTest, ResolutionSettersSetExifAndTellTheViewer) {
  FakeOwner owner;
  TIOParamsVals p(AsOwner(owner));
  // Starts the count from zero here, so that anything the constructor may have reported does not
  // add to the single call expected below.
  owner.notifications = 0;
  p.SetDpiX(150);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.ExifXResolution, 150.0);
  // Setting X leaves the Y side untouched, in the EXIF value as well as in the DPI.
  EXPECT_EQ(p.ExifYResolution, 300.0);
  EXPECT_EQ(owner.notifications, 1);
  EXPECT_EQ(owner.lastDpiX, 150);
  // A notification carries both axes, so a change of X to 150 arrives together with the unchanged
  // 300 for Y.
  EXPECT_EQ(owner.lastDpiY, 300);
  p.SetDpiY(72.9);  // the double form truncates and keeps the exact value
  EXPECT_EQ(p.DpiY(), 72);
  EXPECT_EQ(p.ExifYResolution, 72.9);
  EXPECT_EQ(owner.lastDpiY, 72);
  p.SetDpiX(299.99);
  // Truncation and not rounding: 299.99 becomes 299, while the EXIF field keeps the fraction for
  // later writing.
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_EQ(p.ExifXResolution, 299.99);
  p.SetDpiX(1e300);  // out of range: clamped, never undefined
  // This is the largest 32-bit int. The limit has to be applied before the conversion, because C++
  // does not define converting a double that does not fit.
  EXPECT_EQ(p.DpiX(), 2147483647);
}

TEST(IOParamsTest, ImageIndexSetsEveryFormatIndex) {
  TIOParamsVals p;
  // One call fans out to the five per-format indices. The flow is one way: writing a format's own
  // index later changes neither the common one nor its neighbours.
  p.SetImageIndex(3);
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.TiffPageIndex, 3);
  EXPECT_EQ(p.GifFrameIndex, 3);
  EXPECT_EQ(p.DcxPageIndex, 3);
  EXPECT_EQ(p.IcoImageIndex, 3);
  EXPECT_EQ(p.CurImageIndex, 3);
  // The per-format fields stay independently writable.
  p.GifFrameIndex = 7;
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.TiffPageIndex, 3);
}

TEST(IOParamsTest, ImageCountSetsEveryFormatCount) {
  TIOParamsVals p;
  // Four per-format counts follow the common one. The cursor group takes part in the index fan-out
  // above but has no count among these checks.
  p.SetImageCount(12);
  EXPECT_EQ(p.ImageCount(), 12);
  EXPECT_EQ(p.TiffImageCount, 12);
  EXPECT_EQ(p.GifFrameCount, 12);
  EXPECT_EQ(p.DcxPageCount, 12);
  EXPECT_EQ(p.IcoImageCount, 12);
}

TEST(IOParamsTest, FlagAndOrientationSetters) {
  TIOParamsVals p;
  p.SetAutoOrient(true);
  EXPECT_TRUE(p.AutoOrient());
  EXPECT_TRUE(p.TiffAutoOrient);
  EXPECT_TRUE(p.JpegAutoOrient);
  // Turning the flag off must reach the copies too, so the three are tested together and one left
  // on is enough to fail.
  p.SetAutoOrient(false);
  EXPECT_FALSE(p.TiffAutoOrient || p.JpegAutoOrient || p.AutoOrient());

  p.SetLoadThumbnail(true);
  EXPECT_TRUE(p.LoadThumbnail());
  EXPECT_TRUE(p.JpegLoadExifThumbnail);
  p.SetLoadThumbnail(false);
  EXPECT_FALSE(p.JpegLoadExifThumbnail);

  // 8 differs from the default of 1 in both fields, so a setter that reached just one of them
  // would be noticed.
  p.SetOrientation(8);
  EXPECT_EQ(p.TiffOrientation, 8);
  EXPECT_EQ(p.ExifOrientation, 8);
}

TEST(IOParamsTest, ExifSettersKeepExifTags) {
  TIOParamsVals p;
  // A tracked setter stores the value and also keeps the tag set in step: a present value adds the
  // tag and the absent value takes it out.
  p.SetExifFNumber(2.8);
  p.SetExifFlash(0);  // 0 is a value (flash did not fire)
  p.SetExifSceneType(1);
  // The whole set is compared, so a missing tag and an extra one both fail. The order of the
  // setter calls does not matter.
  EXPECT_EQ(p.ExifTags(), (std::set<int>{kExifTagFNumber, kExifTagFlash, kExifTagSceneType}));
  EXPECT_EQ(p.ExifFNumber(), 2.8);
  p.SetExifFlash(-1);  // the absent value removes the tag
  EXPECT_FALSE(p.HasExifTag(kExifTagFlash));
  EXPECT_EQ(p.ExifFlash(), -1);
  EXPECT_TRUE(p.HasExifTag(kExifTagFNumber));
  p.SetExifFNumber(-1.0);
  EXPECT_FALSE(p.HasExifTag(kExifTagFNumber));
}

TEST(IOParamsTest, SignedApexValuesKeepMinusOne) {
  // An exposure bias of -1 EV, a brightness of -1 and a 2 s shutter (APEX -1)
  // are real values and must not vanish from the tag set.
  TIOParamsVals p;
  // For these three the setter adds the tag even for -1, unlike SetExifFlash, where -1 means
  // absent. Treating them alike would lose valid data.
  p.SetExifExposureBiasValue(-1.0);
  p.SetExifBrightnessValue(-1.0);
  p.SetExifShutterSpeedValue(-1.0);
  EXPECT_TRUE(p.HasExifTag(kExifTagExposureBiasValue));
  EXPECT_TRUE(p.HasExifTag(kExifTagBrightnessValue));
  EXPECT_TRUE(p.HasExifTag(kExifTagShutterSpeedValue));
  // Since no value can mean "absent" for this field, taking the tag out explicitly is the way to
  // drop it.
  p.RemoveExifTag(kExifTagExposureBiasValue);
  EXPECT_FALSE(p.HasExifTag(kExifTagExposureBiasValue));
  p.SetExifMeteringMode(5);
  p.RemoveExifTag(kExifTagMeteringMode);
  // Removing a tag also resets its value to -1, so the getter and the tag set agree afterwards.
  EXPECT_EQ(p.ExifMeteringMode(), -1);
  EXPECT_FALSE(p.HasExifTag(kExifTagMeteringMode));
}

TEST(IOParamsTest, EveryTrackedSetterHasItsTag) {
  struct Case {
    int tag;
    // A plain function pointer is enough, because the lambdas in the table capture nothing and
    // convert to it.
    void (*set)(TIOParamsVals&);
  };
  // The rows pass 1 because it counts as present for integer and floating-point fields alike. A
  // newly tracked setter needs a row here.
  const Case cases[] = {
      {kExifTagExposureTime, [](TIOParamsVals& p) { p.SetExifExposureTime(1); }},
      {kExifTagFNumber, [](TIOParamsVals& p) { p.SetExifFNumber(1); }},
      {kExifTagExposureProgram, [](TIOParamsVals& p) { p.SetExifExposureProgram(1); }},
      {kExifTagCompressedBitsPerPixel, [](TIOParamsVals& p) { p.SetExifCompressedBitsPerPixel(1); }},
      {kExifTagShutterSpeedValue, [](TIOParamsVals& p) { p.SetExifShutterSpeedValue(1); }},
      {kExifTagApertureValue, [](TIOParamsVals& p) { p.SetExifApertureValue(1); }},
      {kExifTagBrightnessValue, [](TIOParamsVals& p) { p.SetExifBrightnessValue(1); }},
      {kExifTagExposureBiasValue, [](TIOParamsVals& p) { p.SetExifExposureBiasValue(1); }},
      {kExifTagMaxApertureValue, [](TIOParamsVals& p) { p.SetExifMaxApertureValue(1); }},
      {kExifTagSubjectDistance, [](TIOParamsVals& p) { p.SetExifSubjectDistance(1); }},
      {kExifTagMeteringMode, [](TIOParamsVals& p) { p.SetExifMeteringMode(1); }},
      {kExifTagLightSource, [](TIOParamsVals& p) { p.SetExifLightSource(1); }},
      {kExifTagFlash, [](TIOParamsVals& p) { p.SetExifFlash(1); }},
      {kExifTagFocalLength, [](TIOParamsVals& p) { p.SetExifFocalLength(1); }},
      {kExifTagColorSpace, [](TIOParamsVals& p) { p.SetExifColorSpace(1); }},
      {kExifTagPixelXDimension, [](TIOParamsVals& p) { p.SetExifPixelXDimension(1); }},
      {kExifTagPixelYDimension, [](TIOParamsVals& p) { p.SetExifPixelYDimension(1); }},
      {kExifTagFocalPlaneXResolution, [](TIOParamsVals& p) { p.SetExifFocalPlaneXResolution(1); }},
      {kExifTagFocalPlaneYResolution, [](TIOParamsVals& p) { p.SetExifFocalPlaneYResolution(1); }},
      {kExifTagFocalPlaneResolutionUnit, [](TIOParamsVals& p) { p.SetExifFocalPlaneResolutionUnit(1); }},
      {kExifTagExposureIndex, [](TIOParamsVals& p) { p.SetExifExposureIndex(1); }},
      {kExifTagSensingMethod, [](TIOParamsVals& p) { p.SetExifSensingMethod(1); }},
      {kExifTagFileSource, [](TIOParamsVals& p) { p.SetExifFileSource(1); }},
      {kExifTagSceneType, [](TIOParamsVals& p) { p.SetExifSceneType(1); }},
  };
  for (const Case& c : cases) {
    // A fresh record for each row makes the one-element comparison exact: a setter that adds a
    // neighbour's tag fails even if it adds its own as well.
    TIOParamsVals p;
    c.set(p);
    EXPECT_EQ(p.ExifTags(), std::set<int>{c.tag}) << c.tag;
    // The generic removal must know the same tags as the setters; a tag it does not handle would
    // stay in the set and fail the next line.
    p.RemoveExifTag(c.tag);
    EXPECT_TRUE(p.ExifTags().empty()) << c.tag;
  }
}

// ---------------------------------------------------------------- clearing

TEST(IOParamsTest, ClearExifRemovesOnlyTheFirstExifSegment) {
  TIOParamsVals p;
  p.JpegMarkers.AppendSegment(0xE0, "JFIF\0", 5);
  // Lengths are given by hand because the data contains zero bytes. Here the name takes 28 bytes,
  // its terminator 1 and the packet 4, which makes 33. The kind is the same as for EXIF, but the
  // prefix differs.
  p.JpegMarkers.AppendSegment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>", 33);
  p.JpegMarkers.AppendSegment(0xE1, "Exif\0\0first", 11);
  // Has the EXIF prefix under another kind, so it must stay: a match needs both the kind 0xE1 and
  // the prefix.
  p.JpegMarkers.AppendSegment(0xE2, "Exif\0\0not APP1", 14);
  p.JpegMarkers.AppendSegment(0xE1, "Exif\0\0second", 12);
  p.ClearExif();
  // ASSERT stops the test here, since the checks below read fixed positions. Five segments lose
  // the one at index 2, and the later ones move down, which brings the second EXIF segment to
  // index 3.
  ASSERT_EQ(p.JpegMarkers.Count(), 4);
  EXPECT_EQ(p.JpegMarkers.SegmentKind(0), 0xE0);
  EXPECT_EQ(p.JpegMarkers.SegmentKind(1), 0xE1);
  EXPECT_EQ(p.JpegMarkers.SegmentKind(2), 0xE2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.JpegMarkers.SegmentData(3)), 12),
            std::string("Exif\0\0second", 12));
  p.ClearExif();
  EXPECT_EQ(p.JpegMarkers.Count(), 3);
  p.ClearExif();  // nothing more to remove
  EXPECT_EQ(p.JpegMarkers.Count(), 3);
}

TEST(IOParamsTest, ClearExifClearsTheBlockAndKeepsTheRest) {
  TIOParamsVals p;
  Scribble(p);
  // These lines fill fields that Scribble leaves at their defaults or sets differently, so that
  // the clearing is tested on more of the block.
  p.ExifOrientation = 6;
  p.ExifXResolution = 72;
  p.ExifCopyright = "(c)";
  p.ExifXPTitle = "title";
  p.ExifRating = 4;
  p.ExifPrimaryChromaticities = {1, 2, 3, 4, 5, 6};
  p.GpsDateStamp = "2024:01:01";
  p.GpsDestLongitude = {1, 2, 3};
  p.ClearExif();
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifOrientation, 1);
  // Clearing gives 0 and not the DPI. That differs from SetDefaults, which fills the EXIF
  // resolutions from the DPI again.
  EXPECT_EQ(p.ExifXResolution, 0.0);
  EXPECT_EQ(p.ExifResolutionUnit, -1);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_EQ(p.ExifCopyright, "");
  EXPECT_EQ(p.ExifXPTitle, "");
  EXPECT_EQ(p.ExifRating, -1);
  EXPECT_EQ(p.ExifPrimaryChromaticities[5], -1.0);
  EXPECT_EQ(p.ExifWhitePoint[0], -1.0);
  EXPECT_EQ(p.ExifISOSpeedRatings[0], 0);
  EXPECT_EQ(p.ExifVersion, "");
  EXPECT_EQ(p.ExifUserComment, "");
  EXPECT_EQ(p.ExifUserCommentCode, "");
  EXPECT_EQ(p.ExifMakerNote.Size(), 0);
  EXPECT_EQ(p.ExifExposureTime(), -1.0);
  // The scribbled value was -1 as well, so this line alone would not show a clear; the empty tag
  // set on the next line does.
  EXPECT_EQ(p.ExifExposureBiasValue(), -1.0);
  EXPECT_TRUE(p.ExifTags().empty());
  EXPECT_EQ(p.GpsVersionID, "");
  EXPECT_EQ(p.GpsLatitudeRef, "");
  EXPECT_EQ(p.GpsLatitude[0], -1.0);
  EXPECT_EQ(p.GpsAltitude, -1.0);
  EXPECT_EQ(p.GpsDateStamp, "");
  EXPECT_EQ(p.GpsDestLongitude[1], -1.0);
  EXPECT_FALSE(p.ExifThumbnail);
  // Not EXIF: kept.
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.JpegQuality, 33);
  // The comment segment from Scribble is still there, because ClearExif looks for an EXIF segment
  // and not for any marker.
  EXPECT_EQ(p.JpegMarkers.Count(), 1);
  EXPECT_EQ(p.IptcRecords.Count(), 1);
  EXPECT_EQ(p.XmpPacket, "<x/>");
}

TEST(IOParamsTest, ClearMetadataClearsMetadataOnly) {
  TIOParamsVals p;
  Scribble(p);
  p.ClearMetadata();
  // cleared
  EXPECT_TRUE(p.IptcRecords.IsEmpty());
  EXPECT_TRUE(p.ImagingAnnotations.empty());
  // Here the whole marker list goes, unlike ClearExif, which takes out one EXIF segment per call.
  EXPECT_EQ(p.JpegMarkers.Count(), 0);
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.ExifMake, "");
  EXPECT_TRUE(p.ExifTags().empty());
  EXPECT_EQ(p.GpsVersionID, "");
  EXPECT_FALSE(p.ExifThumbnail);
  EXPECT_TRUE(p.GifComments.empty());
  EXPECT_TRUE(p.DicomTags.empty());
  EXPECT_TRUE(p.PngTextKeys.empty());
  EXPECT_TRUE(p.PngTextValues.empty());
  EXPECT_EQ(p.TiffDocumentName, "");
  EXPECT_EQ(p.TiffImageDescription, "");
  EXPECT_EQ(p.TiffPageName, "");
  EXPECT_EQ(p.TgaDescriptor, "");
  EXPECT_EQ(p.TgaAuthor, "");
  EXPECT_EQ(p.TgaImageName, "");
  EXPECT_TRUE(p.PxmComments.empty());
  EXPECT_EQ(p.XmpPacket, "");
  // Of the profiles, the embedded one counts as metadata. The output profile is kept, as the last
  // check of this test shows.
  EXPECT_FALSE(p.HasEmbeddedIccProfile());
  // kept: options, geometry and the non-metadata fields
  EXPECT_EQ(p.FileName, "/tmp/x.tif");
  EXPECT_EQ(p.FileType, 1);
  EXPECT_EQ(p.Width, 11);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.DpiY(), 96);
  EXPECT_EQ(p.ImageIndex(), 4);
  EXPECT_EQ(p.TiffCompression, 5);
  EXPECT_EQ(p.TiffOrientation, 6);
  EXPECT_EQ(p.JpegQuality, 33);
  EXPECT_EQ(p.GifVersion, "GIF87a");
  // The date stays although the author, descriptor and image name of the same format are cleared,
  // so the group cannot simply be reset as a whole.
  EXPECT_EQ(p.TgaDate, (TIEDateTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.PsTitle, "T");
  EXPECT_EQ(p.PdfTitle, "pt");
  EXPECT_EQ(p.RawCamera, "Cam");
  EXPECT_EQ(p.ColorMapCount(), 2);
  EXPECT_TRUE(p.HasOutputIccProfile());
}

// ---------------------------------------------------------------- Assign

TEST_F(IOParamsOwnerTest, AssignCopiesEverythingDeeplyAndKeepsTheOwner) {
  FakeOwner sourceOwner, targetOwner;
  TIOParamsVals source(AsOwner(sourceOwner));
  Scribble(source);
  // Stores 72 as DPI and 72.5 as EXIF value. The two differ, so the test can tell whether a copy
  // carried both or worked one out from the other.
  source.SetDpiX(72.5);  // the exact EXIF value survives the copy
  TIOParamsVals target(AsOwner(targetOwner));
  targetOwner.notifications = 0;
  target.Assign(source);

  EXPECT_EQ(target.Owner(), AsOwner(targetOwner));
  // A minimum and not an exact count: Assign may tell the owner once or once per axis, as long as
  // the last call reports the final pair.
  EXPECT_GE(targetOwner.notifications, 1);
  EXPECT_EQ(targetOwner.lastDpiX, 72);
  EXPECT_EQ(targetOwner.lastDpiY, 96);
  EXPECT_EQ(target.DpiX(), 72);
  // Order matters inside Assign: running the integer DPI setter after copying the EXIF values
  // would overwrite this with 72.0.
  EXPECT_EQ(target.ExifXResolution, 72.5);
  EXPECT_EQ(target.ExifYResolution, 96.0);

  EXPECT_EQ(target.FileName, "/tmp/x.tif");
  EXPECT_EQ(target.Width, 11);
  EXPECT_EQ(target.ImageIndex(), 4);
  EXPECT_EQ(target.ImageCount(), 9);
  EXPECT_TRUE(target.LoadThumbnail());
  EXPECT_TRUE(target.AutoOrient());
  EXPECT_EQ(target.StoredHeight, 220);
  EXPECT_EQ(target.TiffCompression, 5);
  EXPECT_EQ(target.TiffPageName, "page");
  EXPECT_EQ(target.TiffByteOrder, 0);
  EXPECT_EQ(target.GifComments, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(target.GifTransparentColor, MakeRGB(1, 2, 3));
  EXPECT_EQ(target.JpegMarkers, source.JpegMarkers);
  EXPECT_EQ(target.JpegWarningCode, 120);
  EXPECT_EQ(target.J2kRate, 0.25);
  EXPECT_EQ(target.BmpVersion, 3);
  EXPECT_EQ(target.IcoSizes[1], (TIEIconSize{32, 32}));
  EXPECT_EQ(target.PngTextValues, (std::vector<std::string>{"T"}));
  EXPECT_EQ(target.DicomTags, source.DicomTags);
  EXPECT_EQ(target.TgaDate, (TIEDateTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(target.IptcRecords, source.IptcRecords);
  EXPECT_EQ(target.ImagingAnnotations, source.ImagingAnnotations);
  EXPECT_EQ(target.ExifMake, "Maker");
  EXPECT_EQ(target.ExifWhitePoint[0], 0.3127);
  EXPECT_EQ(target.ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(target.ExifMakerNote, source.ExifMakerNote);
  EXPECT_EQ(target.ExifTags(), source.ExifTags());
  EXPECT_EQ(target.ExifExposureBiasValue(), -1.0);
  EXPECT_EQ(target.GpsLatitude[2], 15.5);
  EXPECT_EQ(target.RawCamera, "Cam");
  EXPECT_EQ(target.HdpQuality, 0.5);
  EXPECT_EQ(target.PsPaperHeight, 792);
  EXPECT_EQ(target.PdfProducer, "pp");
  EXPECT_TRUE(target.NativePixelFormat);
  EXPECT_EQ(target.ColorMap, source.ColorMap);
  EXPECT_EQ(target.EmbeddedIccProfile(), source.EmbeddedIccProfile());
  EXPECT_EQ(target.OutputIccProfile().Raw, Bytes("out"));
  // The source has no default profile, and copying must not create one on either side as a side
  // effect.
  EXPECT_FALSE(target.HasDefaultIccProfile());
  ASSERT_TRUE(target.ExifThumbnail);
  // Different pointers mean that the target owns its own bitmap. A shared one would be changed by
  // the edits to the source further down.
  EXPECT_NE(target.ExifThumbnail.get(), source.ExifThumbnail.get());
  EXPECT_EQ(target.ExifThumbnail->Width(), 4);
  EXPECT_EQ(target.ExifThumbnail->Height(), 3);
  EXPECT_EQ(target.ExifThumbnail->GetPixel24(1, 1), MakeRGB(10, 20, 30));

  // Nothing is shared: changing the source leaves the copy alone.
  source.ColorMap[0] = MakeRGB(0, 0, 0);
  // The edits use different means (clear, element write, pixel write, setter), so that sharing at
  // any of these levels would show in the target.
  source.GifComments.clear();
  source.JpegMarkers.Clear();
  source.IptcRecords.Items[0].Value.clear();
  source.EmbeddedIccProfile().Clear();
  source.ExifThumbnail->SetPixel24(1, 1, MakeRGB(0, 0, 0));
  // Takes the flash tag out of the source set; the target must still have it, so the tag set is a
  // copy too.
  source.SetExifFlash(-1);
  EXPECT_EQ(target.ColorMap[0], MakeRGB(1, 2, 3));
  EXPECT_EQ(target.GifComments.size(), 2u);
  EXPECT_EQ(target.JpegMarkers.Count(), 1);
  EXPECT_EQ(target.IptcRecords.StringValue(0), "caption");
  EXPECT_EQ(target.EmbeddedIccProfile().Raw, Bytes("iccdata"));
  EXPECT_EQ(target.ExifThumbnail->GetPixel24(1, 1), MakeRGB(10, 20, 30));
  EXPECT_TRUE(target.HasExifTag(kExifTagFlash));
}

TEST(IOParamsTest, AssignOfAnEmptyRecordClearsOwnedObjects) {
  TIOParamsVals fresh, p;
  Scribble(p);
  // The fresh record has no thumbnail and no profiles. Assign has to drop the ones that the target
  // owns, not skip them because the source has nothing to copy.
  p.Assign(fresh);
  ExpectDefaults(p);
  p.Assign(p);  // self-assignment is harmless
  EXPECT_EQ(p.JpegQuality, 80);
}

TEST(IOParamsTest, ExifValuesMoveBetweenRecords) {
  TIOParamsVals scratch, target;
  scratch.ExifPresent = true;
  scratch.ExifModel = "M";
  scratch.SetExifFocalLength(35);
  scratch.GpsVersionID = "2.2.0.0";
  target.JpegQuality = 50;
  // Carries the EXIF and GPS values together with the tag set, and nothing else. The JPEG quality
  // of 50, set before, proves that the other groups stay.
  target.AssignExifValues(scratch.ExifValues());
  EXPECT_TRUE(target.ExifPresent);
  EXPECT_EQ(target.ExifModel, "M");
  EXPECT_EQ(target.ExifFocalLength(), 35.0);
  EXPECT_TRUE(target.HasExifTag(kExifTagFocalLength));
  EXPECT_EQ(target.GpsVersionID, "2.2.0.0");
  EXPECT_EQ(target.JpegQuality, 50);
}

// ---------------------------------------------------------------- ICC

TEST(IOParamsTest, IccProfilesAreCreatedOnDemand) {
  TIOParamsVals p;
  EXPECT_FALSE(p.HasEmbeddedIccProfile());
  // Asking for the profile creates an empty one, so the check that none exists has to come first
  // and the next one finds it. An existing profile is therefore not necessarily a valid one.
  EXPECT_FALSE(p.EmbeddedIccProfile().IsValid());
  EXPECT_TRUE(p.HasEmbeddedIccProfile());
  // A reference into the record, usable until FreeIccProfiles is called below; after that it must
  // not be touched.
  TIEICC& def = p.DefaultIccProfile();
  ASSERT_TRUE(def.IsValid());
  // An ICC header: the size field equals the length, "acsp" at offset 36, RGB.
  uint32_t size = (uint32_t(def.Raw[0]) << 24) | (uint32_t(def.Raw[1]) << 16) | (uint32_t(def.Raw[2]) << 8) |
                  def.Raw[3];
  EXPECT_EQ(size, def.Raw.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&def.Raw[36]), 4), "acsp");
  // The colour space name fills four bytes, hence the trailing blank.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&def.Raw[16]), 4), "RGB ");
  p.FreeIccProfiles();
  EXPECT_FALSE(p.HasDefaultIccProfile());
}

// ---------------------------------------------------------------- description

TEST(IOParamsTest, FormatDescriptionTable) {
  struct Case {
    int fileType;
    void (*setup)(TIOParamsVals&);
    const char* expected;
  };
  // Rows using this rely on the record's defaults, so changing a default changes the expected
  // text: JpegColorSpace 2 is why a plain JPEG reads "YCbCr".
  auto none = [](TIOParamsVals&) {};
  // The codes are indices and not the versions shown: BmpVersion 1 reads "ver.3". A compression
  // that has no name, such as 200, leaves the plain format name, and a file type without a
  // description, such as 15 or 99, gives an empty string.
  const Case cases[] = {
      {1, [](TIOParamsVals& p) { p.TiffCompression = 5; }, "TIFF Bitmap (TIF) LZW"},
      {1, none, "TIFF Bitmap (TIF) Uncompressed"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 1; }, "TIFF Bitmap (TIF) Huffman"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 2; }, "TIFF Bitmap (TIF) Group 3 Fax"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 3; }, "TIFF Bitmap (TIF) Group 3 Fax 2D"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 4; }, "TIFF Bitmap (TIF) Group 4 Fax"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 6; }, "TIFF Bitmap (TIF) Jpeg v.5"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 7; }, "TIFF Bitmap (TIF) Jpeg"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 8; }, "TIFF Bitmap (TIF) PackBits RLE"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 9; }, "TIFF Bitmap (TIF) ZIP"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 10; }, "TIFF Bitmap (TIF) Deflate"},
      {1, [](TIOParamsVals& p) { p.TiffCompression = 200; }, "TIFF Bitmap (TIF)"},
      {2, none, "CompuServe Bitmap (GIF)"},
      {2, [](TIOParamsVals& p) { p.GifInterlaced = true; }, "CompuServe Bitmap (GIF) Interlaced"},
      {8, [](TIOParamsVals& p) { p.PngInterlaced = true; }, "Portable Network Graphics (PNG) Interlaced"},
      {8, none, "Portable Network Graphics (PNG)"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 0; }, "JPEG Bitmap (JPG)"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 1; }, "JPEG Bitmap (JPG) Gray level"},
      {3, none, "JPEG Bitmap (JPG) YCbCr"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 3; }, "JPEG Bitmap (JPG) CMYK"},
      {3, [](TIOParamsVals& p) { p.JpegColorSpace = 4; }, "JPEG Bitmap (JPG) YCbCrK"},
      {4, none, "PaintBrush (PCX)"},
      {4, [](TIOParamsVals& p) { p.PcxCompression = 0; }, "PaintBrush (PCX) Uncompressed"},
      {19, none, "Multipage PCX (DCX)"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 0; }, "Windows Bitmap (BMP) ver.1"},
      {5, none, "Windows Bitmap (BMP) ver.3"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 2; }, "Windows Bitmap (BMP) OS/2 v.1"},
      {5, [](TIOParamsVals& p) { p.BmpVersion = 3; }, "Windows Bitmap (BMP) OS/2 v.2"},
      {11, none, "Targa Bitmap (TGA) Compressed"},
      {11, [](TIOParamsVals& p) { p.TgaCompressed = false; }, "Targa Bitmap (TGA) Uncompressed"},
      {13, [](TIOParamsVals& p) { p.J2kColorSpace = 0; }, "JPEG2000 (JP2) Gray level"},
      {13, none, "JPEG2000 (JP2) RGB"},
      {14, [](TIOParamsVals& p) { p.J2kColorSpace = 2; }, "JPEG2000 Code Stream (J2K) YCbCr"},
      {20, [](TIOParamsVals& p) { p.RawCamera = "Canon EOS"; }, "Camera RAW (CRW) (Canon EOS)"},
      {20, none, "Camera RAW (CRW)"},
      {6, none, "Windows Icon (ICO)"},
      {12, none, "Portable Pixmap, GrayMap, BitMap (PXM)"},
      {18, none, "Adobe PDF (PDF)"},
      {21, none, "Raw Bitmap"},
      {0, none, ""},
      {15, none, ""},
      {99, none, ""},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    // Set before the setup runs, on a fresh record, so no row inherits options from the one
    // before.
    p.FileType = c.fileType;
    c.setup(p);
    EXPECT_EQ(p.FormatDescription(), c.expected) << c.fileType;
  }
}

TEST(IOParamsTest, FormatDescriptionUsesTheRegistryHook) {
  // The hook is process-wide, so it is saved here and put back before the last check.
  TIEFormatInfoHook saved = IEFormatInfoHook;
  IEFormatInfoHook = [](int fileType, std::string& name, std::string& extensions) {
    if (fileType != 77) return false;
    name = "Test Format";
    // The description takes the first entry of this list, in capitals: "tst;tes" ends up as
    // "(TST)".
    extensions = "tst;tes";
    return true;
  };
  TIOParamsVals p;
  p.FileType = 77;
  EXPECT_EQ(p.FormatDescription(), "Test Format (TST)");
  p.FileType = 1;  // the hook has no TIFF row
  // An installed hook replaces the built-in names and does not add to them, so a type it refuses
  // has no description at all.
  EXPECT_EQ(p.FormatDescription(), "");
  IEFormatInfoHook = saved;
  // The same record gives the built-in text again, so the hook is consulted on each call and its
  // answer is not kept.
  EXPECT_EQ(p.FormatDescription(), "TIFF Bitmap (TIF) Uncompressed");
}

// ---------------------------------------------------------------- marker list

TEST(IOParamsMarkerListTest, Operations) {
  TIEMarkerList m;
  EXPECT_EQ(m.FindSegment(0xE1), -1);
  // Appending returns the index of the new segment, here 0 for the first one and 1 for the next.
  EXPECT_EQ(m.AppendSegment(0xE1, "abc", 3), 0);
  // A segment without data is valid and counts like any other; its data pointer reads as null
  // further down, so callers have to look at the length first.
  EXPECT_EQ(m.AppendSegment(0xFE, nullptr, 0), 1);
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.FindSegment(0xFE), 1);
  EXPECT_EQ(m.SegmentLength(0), 3);
  EXPECT_EQ(std::memcmp(m.SegmentData(0), "abc", 3), 0);
  EXPECT_EQ(m.SegmentData(1), nullptr);
  // Note the argument order: the length comes before the data here, while AppendSegment takes the
  // data first.
  m.ReplaceSegment(1, 0xED, 2, "zz");
  EXPECT_EQ(m.SegmentKind(1), 0xED);
  EXPECT_EQ(m.SegmentBytes(1), Bytes("zz"));
  // Bad indices are ignored.
  EXPECT_EQ(m.SegmentKind(5), 0);
  EXPECT_EQ(m.SegmentLength(-1), 0);
  EXPECT_EQ(m.SegmentData(9), nullptr);
  EXPECT_TRUE(m.SegmentBytes(9).empty());
  // The count of 2 below shows that replacing past the end does not append, and that removing at
  // -1 does nothing.
  m.ReplaceSegment(9, 0xE0, 1, "x");
  m.RemoveSegment(-1);
  EXPECT_EQ(m.Count(), 2);
  TIEMarkerList copy;
  copy.Assign(&m);
  EXPECT_EQ(copy, m);
  copy.Assign(nullptr);
  // Assigning null leaves the list as it was; it does not clear it.
  EXPECT_EQ(copy.Count(), 2);
  m.RemoveSegment(0);
  EXPECT_EQ(m.Count(), 1);
  // The remaining segment has moved down to index 0, so indices kept from before a removal are no
  // longer right.
  EXPECT_EQ(m.SegmentKind(0), 0xED);
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
}

TEST(IOParamsMarkerListTest, SortSegments) {
  auto icc = [](uint8_t chunk) {
    // The name with its zero byte takes 12 bytes, so the chunk number lands at offset 12 and the
    // total of 3 at offset 13. The explicit 12 is what keeps the zero.
    std::string s("ICC_PROFILE\0", 12);
    s += char(chunk);
    s += char(3);
    s += "data";
    return s;
  };
  TIEMarkerList m;
  // Uses the size of the string and not a terminator, since the chunk and EXIF data contain zero
  // bytes.
  auto add = [&](uint8_t kind, const std::string& s) { m.AppendSegment(kind, s.data(), int(s.size())); };
  add(0xFE, "comment");
  add(0xE2, icc(3));
  add(0xE1, "http://ns.adobe.com/xap/1.0/");
  add(0xED, "Photoshop 3.0");
  add(0xE2, icc(1));
  add(0xE2, "FPXR");
  add(0xE1, std::string("Exif\0\0", 6));
  add(0xE2, icc(2));
  add(0xE0, "JFIF");
  // The 0xE2 segments arrive as chunk 3, chunk 1, "FPXR", chunk 2. Their third slot belongs to
  // "FPXR" and stays, and the chunks fill the first, second and fourth slots in order, giving 1,
  // 2, "FPXR", 3.
  m.SortSegments();
  std::vector<uint8_t> kinds;
  for (int i = 0; i < m.Count(); ++i) kinds.push_back(m.SegmentKind(i));
  // Kinds end up ascending, with segments of one kind side by side. The order inside a kind is
  // checked separately below.
  EXPECT_EQ(kinds, (std::vector<uint8_t>{0xE0, 0xE1, 0xE1, 0xE2, 0xE2, 0xE2, 0xE2, 0xED, 0xFE}));
  // EXIF first among APP1.
  EXPECT_EQ(m.FindExifSegment(), 1);
  EXPECT_EQ(m.SegmentBytes(2), Bytes("http://ns.adobe.com/xap/1.0/"));
  // ICC chunks by number; the other APP2 keeps its slot.
  EXPECT_EQ(m.SegmentBytes(3)[12], 1);
  EXPECT_EQ(m.SegmentBytes(4)[12], 2);
  EXPECT_EQ(m.SegmentBytes(5), Bytes("FPXR"));
  EXPECT_EQ(m.SegmentBytes(6)[12], 3);
}

// ---------------------------------------------------------------- IPTC

TEST(IOParamsIptcTest, JpegBlockLayout) {
  TIEIPTCInfoList l;
  l.AddItem(2, 0, "ver");  // record 2 dataset 0 is never written
  l.AddItem(2, 5, "Title");
  l.AddItem(2, 25, "");  // empty values are left out
  l.AddItem(2, 120, "Hi");
  EXPECT_TRUE(l.UserChanged);
  // The argument chooses the wrapped form, with signature and resource header. It has no version
  // dataset, which the plain form adds.
  std::vector<uint8_t> b = l.SaveToBlock(true);
  std::vector<uint8_t> expected;
  const char header[] = "Photoshop 3.0";
  // 14 is the 13 characters plus the terminator, which is part of the signature.
  expected.insert(expected.end(), header, header + 14);
  Append(expected, {'8', 'B', 'I', 'M'});
  // The last four bytes are the length of the datasets, high byte first: 0x11 is 17, the sum of
  // the 10 and 7 bytes that follow. The padding byte is not counted in it.
  Append(expected, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11});
  // A dataset is the marker 0x1C, the record, the dataset number, a two-byte length and the value,
  // so five bytes of header and five letters make 10.
  Append(expected, {0x1C, 0x02, 0x05, 0x00, 0x05, 'T', 'i', 't', 'l', 'e'});
  Append(expected, {0x1C, 0x02, 0x78, 0x00, 0x02, 'H', 'i'});
  expected.push_back(0);  // 26 + 17 bytes is odd: one byte of padding
  EXPECT_EQ(b, expected);

  TIEIPTCInfoList back;
  // Set to true beforehand so that the check after loading shows that LoadFromBlock resets it.
  back.UserChanged = true;
  ASSERT_TRUE(back.LoadFromBlock(b.data(), b.size()));
  EXPECT_FALSE(back.UserChanged);
  // Four items were added and two come back, because the record 2 dataset 0 item and the empty one
  // were left out when saving.
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items[0].DataSet, 5);
  EXPECT_EQ(back.StringValue(0), "Title");
  EXPECT_EQ(back.StringValue(1), "Hi");
  EXPECT_EQ(back.IndexOf(2, 120), 1);
  EXPECT_EQ(back.IndexOf(2, 121), -1);
}

TEST(IOParamsIptcTest, PlainBlockAndLongValues) {
  TIEIPTCInfoList l;
  // 32768 is the first length that no longer fits in 15 bits, so it forces the long form of the
  // length field.
  std::string big(0x8000, 'x');
  l.AddItem(2, 120, big);
  std::vector<uint8_t> b = l.SaveToBlock(false);
  // 7 bytes of version dataset, 9 bytes of header in the long form and the value: 32784 in all.
  ASSERT_EQ(b.size(), 7u + 9u + big.size());
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 7),
            (std::vector<uint8_t>{0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02}));
  // 0x80 0x04 has the top bit set and says that the length itself takes four bytes; these follow
  // as 00 00 80 00, which is 32768.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 7, b.begin() + 16),
            (std::vector<uint8_t>{0x1C, 0x02, 0x78, 0x80, 0x04, 0x00, 0x00, 0x80, 0x00}));
  TIEIPTCInfoList back;
  ASSERT_TRUE(back.LoadFromBlock(b.data(), b.size()));
  ASSERT_EQ(back.Count(), 2);  // the version dataset and the long one
  EXPECT_EQ(back.Items[1].Value.size(), big.size());
}

TEST(IOParamsIptcTest, MalformedBlocksAreSafe) {
  TIEIPTCInfoList l;
  // A resource length byte of 0x1C must not be taken for a dataset (the
  // length 0x1C05 here runs past the data: the block's end limits the walk).
  std::vector<uint8_t> b;
  const char header[] = "Photoshop 3.0";
  b.insert(b.end(), header, header + 14);
  Append(b, {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x05});
  // If the walk began at the length byte 0x1C, it would read record 5, dataset 0x1C and a length
  // of 0x0205, or 517, and lose this item. It has to begin after the header.
  Append(b, {0x1C, 0x02, 0x05, 0x00, 0x02, 'A', 'B'});
  ASSERT_TRUE(l.LoadFromBlock(b.data(), b.size()));
  ASSERT_EQ(l.Count(), 1);
  EXPECT_EQ(l.Items[0].DataSet, 5);
  EXPECT_EQ(l.StringValue(0), "AB");
  // Every truncation of it parses without reading past the end.
  for (size_t n = 0; n < b.size(); ++n) {
    // The copy is exactly n bytes long, so a memory checker can notice a read past the cut. Even
    // the longest cut lacks the final letter, and the one value is then incomplete.
    std::vector<uint8_t> cut(b.begin(), b.begin() + long(n));
    TIEIPTCInfoList t;
    // Passes null explicitly for the empty case, because data() of an empty vector may or may not
    // be null. The cut length is streamed to identify a failure.
    EXPECT_FALSE(t.LoadFromBlock(cut.empty() ? nullptr : cut.data(), cut.size())) << n;
  }
  // A value length beyond the data stops the walk.
  const uint8_t bad[] = {0x1C, 0x02, 0x05, 0x7F, 0xFF, 'A'};
  // Claims 0x7FFF, or 32767 bytes, the most the short form can express, while one byte is left.
  EXPECT_FALSE(l.LoadFromBlock(bad, sizeof(bad)));
  const uint8_t badLong[] = {0x1C, 0x02, 0x05, 0x80, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 'A'};
  // Claims 4294967295 bytes. Adding that to the offset 9 in 32 bits would wrap round to 8 and look
  // valid, so the length has to be compared with the bytes that remain.
  EXPECT_FALSE(l.LoadFromBlock(badLong, sizeof(badLong)));
  // No resource marker: nothing.
  EXPECT_FALSE(l.LoadFromBlock(reinterpret_cast<const uint8_t*>("Photoshop 3.0\0xx"), 16));
}

}  // namespace
}  // namespace lumora
