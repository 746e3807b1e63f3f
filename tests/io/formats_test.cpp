/*
 * Checks the table of file formats: its built-in rows, the look-ups by extension and by id, and
 * the rules for rows added at run time. A fixed table of expected rows is compared index by index
 * with the registry, so both content and order count. Rows added at run time live in the same
 * shared registry, so the tests hold them in a RowGuard that takes them out again at the end of
 * its scope. The last test goes through TImageIO, which connects the parameters' format
 * description to this registry.
 */
#include "io/formats.h"

#include <gtest/gtest.h>

#include "image/ioparams.h"
#include "io/imageio.h"
#include "io_test_util.h"

namespace lumora {
namespace {

using iotest::RowGuard;

// One expected registry row. The read and write flags only say whether the row has a reader or
// writer function set, and page is compared with OptionsPage.
struct ExpectedRow {
  int id;
  const char* description;
  const char* extensions;
  bool read, write;
  uint16_t page;
};

// The order is part of the expectation and does not follow the ids: 21 stands between 5 and 6, for
// example. A new built-in row has to be entered here at the same position as in the registry.
const ExpectedRow kRows[] = {
    {1, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, 8},
    {2, "CompuServe Bitmap", "GIF", true, true, 16},
    {3, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, 4},
    {4, "PaintBrush", "PCX", true, true, 64},
    {5, "Windows Bitmap", "BMP;DIB;RLE", true, true, 32},
    {21, "Raw Bitmap", "", true, true, 0},
    {6, "Windows Icon", "ICO", true, true, 0},
    {7, "Windows Cursor", "CUR", true, false, 0},
    {8, "Portable Network Graphics", "PNG", true, true, 128},
    {28, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0},
    {9, "Windows Metafile", "WMF", true, false, 0},
    {10, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {11, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, 256},
    {12, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM;PNM;PAM", true, true, 0},
    {16, "Wireless Bitmap", "WBMP", true, true, 0},
    {13, "JPEG2000", "JP2;JPF;JPX;JPM", true, true, 512},
    {14, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, 512},
    {17, "PostScript Level 2", "PS;EPS", false, true, 0},
    {18, "Adobe PDF", "PDF", false, true, 0},
    {19, "Multipage PCX", "DCX", true, true, 0},
    {20, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;ARW;RW2;NRW;CR3;ERF;KDC;MEF;MOS;3FR;IIQ;RWL;SRW",
     true, false, 0},
    {24, "Photoshop PSD", "PSD;PSB", true, true, 0},
    {25, "Vectorial objects", "IEV", true, true, 0},
    {26, "Layers", "LYR", true, true, 0},
    {27, "Layers and objects", "ALL", true, true, 0},
    {29, "Microsoft HD Photo", "WDP;HDP;JXR", true, false, 0},
};

TEST(FormatRegistry, BuiltInRowsInOrder) {
  auto rows = IEFileFormats();
  size_t builtIn = 0;
  for (auto* r : rows)
    if (r->BuiltIn) ++builtIn;
  // A fatal check, since the loop below indexes the registry by the position in kRows and must not
  // run past its end. It also relies on the built-in rows coming before the run-time ones.
  ASSERT_EQ(builtIn, std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].description);
    const TIEFileFormatInfo* r = rows[i];
    EXPECT_EQ(r->FileType, kRows[i].id);
    EXPECT_EQ(r->Description, kRows[i].description);
    EXPECT_EQ(r->Extensions, kRows[i].extensions);
    EXPECT_EQ(r->BuiltIn, 1);
    EXPECT_EQ(bool(r->Reader), kRows[i].read);
    EXPECT_EQ(bool(r->Writer), kRows[i].write);
    EXPECT_EQ(r->OptionsPage, kRows[i].page);
  }
  // Video (15) has no row.
  EXPECT_EQ(FindFormatById(ioAVI), nullptr);
}

// The leading dot is optional and case is ignored, but the whole extension must match: ".jpeg2"
// does not find JPEG. An empty extension and a lone dot find nothing, although the Raw Bitmap row
// has an empty extension list.
TEST(FormatRegistry, FindByExtension) {
  struct Case {
    const char* ext;
    int id;
  } cases[] = {
      {".jpg", 3}, {"JPG", 3}, {".JPEG", 3}, {"Jpe", 3}, {".tif", 1}, {".xif", 1}, {".G3F", 1},
      {".bmp", 5}, {".rle", 5}, {".ico", 6}, {".cur", 7}, {".v2", 28}, {".pix", 11}, {".pbm", 12},
      {".wbmp", 16}, {".j2c", 14}, {".eps", 17}, {".pdf", 18}, {".dcx", 19}, {".nef", 20}, {".SR2", 20},
      {".psd", 24}, {".all", 27}, {".jpeg2", 0}, {".avi", 0}, {".win", 0}, {"", 0}, {".", 0}, {".hdp", 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    const TIEFileFormatInfo* row = FindFormatByExtension(c.ext);
    EXPECT_EQ(row ? row->FileType : 0, c.id);
    EXPECT_EQ(FileTypeOfExtension(c.ext), c.id);
  }
}

TEST(FormatRegistry, FindById) {
  ASSERT_NE(FindFormatById(ioPNG), nullptr);
  EXPECT_EQ(FindFormatById(ioPNG)->Description, "Portable Network Graphics");
  // 0 stands for no format, so it must never find a row.
  EXPECT_EQ(FindFormatById(0), nullptr);
  EXPECT_EQ(FindFormatById(15), nullptr);
  EXPECT_EQ(FindFormatById(999), nullptr);
}

// Only the name decides; the test creates none of these files. The extension is searched in the
// last path component, so "dir.jpg/file" has none.
TEST(FormatRegistry, IsReadableFile) {
  EXPECT_TRUE(IsReadableFile("/a/b/photo.JPG"));
  EXPECT_TRUE(IsReadableFile("x.cur"));
  EXPECT_TRUE(IsReadableFile("x.nef"));
  EXPECT_FALSE(IsReadableFile("doc.pdf"));   // written only
  EXPECT_FALSE(IsReadableFile("doc.eps"));
  EXPECT_FALSE(IsReadableFile("x.jpeg2"));
  EXPECT_FALSE(IsReadableFile("noext"));
  EXPECT_FALSE(IsReadableFile("dir.jpg/file"));
}

// The text from the last dot on is returned in lower case with the dot kept: "a.B.JPG" gives
// ".jpg". A trailing dot gives ".", which differs from the empty result for a name without a dot.
TEST(FormatRegistry, ExtractExtension) {
  EXPECT_EQ(IEExtractExtension("/p/a.B.JPG"), ".jpg");
  EXPECT_EQ(IEExtractExtension("/p.d/file"), "");
  EXPECT_EQ(IEExtractExtension("file."), ".");
  EXPECT_EQ(IEExtractExtension("x.tiff"), ".tiff");
}

TEST(FormatRegistry, RuntimeRows) {
  TIEFileFormatInfo row;
  row.FileType = 200;
  row.Description = "Test Format";
  row.Extensions = "TST;TSX";
  row.BuiltIn = 1;  // forced to 0
  // An empty function suffices, because a row counts as readable as soon as a reader is set.
  row.Reader = [](TIEReadContext&) {};
  {
    // The inner scope ends the registration early, so that the look-ups after it can show the row
    // is gone.
    RowGuard guard(row);
    ASSERT_TRUE(guard.ok);
    const TIEFileFormatInfo* r = FindFormatById(200);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->BuiltIn, 0);
    EXPECT_EQ(FileTypeOfExtension(".tsx"), 200);
    EXPECT_TRUE(IsReadableFile("a.TST"));
    EXPECT_EQ(IEFileFormats().back(), r);  // after the built-in rows
    // Replacing a run-time row keeps one row.
    TIEFileFormatInfo again = row;
    again.Description = "Test Format 2";
    // Adding an id that a run-time row already has succeeds and replaces that row, whereas the id
    // of a built-in row is refused further down.
    EXPECT_TRUE(IEAddFileFormat(again));
    EXPECT_EQ(FindFormatById(200)->Description, "Test Format 2");
  }
  EXPECT_EQ(FindFormatById(200), nullptr);
  EXPECT_EQ(FileTypeOfExtension("tst"), 0);

  // Built-in rows can neither be replaced nor removed.
  TIEFileFormatInfo clash;
  clash.FileType = ioJPEG;
  clash.Extensions = "ZZZ";
  EXPECT_FALSE(IEAddFileFormat(clash));
  EXPECT_FALSE(IERemoveFileFormat(ioJPEG));
  EXPECT_EQ(FindFormatById(ioJPEG)->Extensions, "JPG;JPEG;JPE;JIF");
}

TEST(FormatRegistry, FirstMatchWinsInRegistrationOrder) {
  // A run-time row listing an extension that a built-in row already has
  // does not take it over.
  TIEFileFormatInfo row;
  // The list mixes a taken extension with a free one: GIF stays with the built-in row, while OTH
  // still leads to 201. One clash does not make the rest of the list unusable.
  row.FileType = 201;
  row.Description = "Other";
  row.Extensions = "GIF;OTH";
  RowGuard guard(row);
  EXPECT_EQ(FileTypeOfExtension(".gif"), ioGIF);
  EXPECT_EQ(FileTypeOfExtension(".oth"), 201);
}

TEST(FormatRegistry, FormatDescriptionUsesRegistry) {
  TImageIO io;  // installs the registry look-up for the parameters
  TIEFileFormatInfo row;
  row.FileType = 202;
  row.Description = "Run Time";
  row.Extensions = "RTF1";
  RowGuard guard(row);
  io.Params().FileType = 202;
  // Only the first extension of the list appears in the description; for TIFF a compression name
  // follows it, with the value 5 giving LZW.
  EXPECT_EQ(io.Params().FormatDescription(), "Run Time (RTF1)");
  io.Params().FileType = ioTIFF;
  io.Params().TiffCompression = 5;
  EXPECT_EQ(io.Params().FormatDescription(), "TIFF Bitmap (TIF) LZW");
}

}  // namespace
}  // namespace lumora
