// PDF writer: object serialisation, page fitting, the exact objects and
// cross-reference table of a document, every image coding, the information
// dictionary, failures, and rendering of what we write by poppler
// (pdfinfo, pdftoppm).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/tiffcoders/ccitt.h"
#include "image/ioparams.h"
#include "io/imageio.h"
#include "codecs/pdf/pdf.h"
#include "codecs/pdf/pdf_objects.h"
#include "codecs/ps/ps_filters.h"
#include "tests/codecs/pdf_test_util.h"

namespace lumora {
namespace {

using namespace pdftest;

// Copies by iterator range, so zero bytes and other binary data survive. The comparisons of stream
// data and of UTF-16 strings depend on that.
std::string Text(const TMemoryStream& s) { return std::string(s.Data().begin(), s.Data().end()); }

// Runs of blanks as one blank (the tools align their columns).
std::string Squeeze(const std::string& s) {
  std::string out;
  // Only blanks are merged. Line ends stay, so a search for "Pages: 1\n" still proves that the
  // number ends there.
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

std::string Serialise(TIEPDFObject& o) {
  TMemoryStream s;
  o.Write(s);
  return Text(s);
}

// The text of top-level object n (between its obj line and "endobj").
std::string ObjectText(const std::string& pdf, int n) {
  // The leading newline keeps a search for object 1 from matching inside "11 0 obj". Object 1
  // itself is found because the header before it ends in a newline.
  const std::string open = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t a = pdf.find(open);
  // Failures come back as marker text instead of stopping the test, so a comparison prints them.
  // "<missing>" also serves as the expected value where an object must not exist.
  if (a == std::string::npos) return "<missing>";
  const size_t start = a + open.size();
  const size_t b = pdf.find("\nendobj\n", start);
  if (b == std::string::npos) return "<unterminated>";
  return pdf.substr(start, b - start);
}

struct Written {
  std::string pdf;
  bool aborted = false;
  std::string reason;
};

// The progress record points into the local result, so flag and reason are filled in while
// WritePDF runs. The parameters are taken by reference because the writer changes them, and
// several tests check the values it leaves there.
Written WriteDoc(TIEBitmap& bitmap, TIOParamsVals& params) {
  Written w;
  TProgressRec progress;
  progress.abortFlag = &w.aborted;
  progress.abortReason = &w.reason;
  TMemoryStream out;
  WritePDF(out, &bitmap, params, progress);
  w.pdf = Text(out);
  return w;
}

TEST(PdfObjects, Serialisation) {
  TIEPDFRefObject ref(5);
  EXPECT_EQ(Serialise(ref), "5 0 R");
  TIEPDFBooleanObject t(true), f(false);
  EXPECT_EQ(Serialise(t), "true");
  EXPECT_EQ(Serialise(f), "false");
  // The zero byte is added as a separate character, since a plain literal would end at it. It is
  // written raw, while brackets, backslash and the five control characters before it get a
  // backslash.
  TIEPDFStringObject s(std::string("a(b)c\\d\n\r\t\b\f") + '\0' + "z");
  EXPECT_EQ(Serialise(s), std::string("(a\\(b\\)c\\\\d\\n\\r\\t\\b\\f") + '\0' + "z)");
  TIEPDFNameObject n(std::string("A B#/\x01\xFF~!"));
  EXPECT_EQ(Serialise(n), "/A#20B#/#01#FF~!");

  // Each element is followed by a blank, the last one too, which gives "842 ]". Elements made with
  // new are handed over to the container, which deletes them unless they are marked NotOwned.
  TIEPDFArrayObject a;
  for (double v : {0.0, 0.0, 595.0, 842.0}) a.Add(new TIEPDFNumericObject(v));
  EXPECT_EQ(Serialise(a), "[0 0 595 842 ]");
  TIEPDFArrayObject empty;
  EXPECT_EQ(Serialise(empty), "[]");

  TIEPDFDictionaryObject d;
  d.Add("B", new TIEPDFNumericObject(2));
  d.Add("C", new TIEPDFNameObject("X"));
  // Entries are written in list order, not sorted: A comes first only because it is inserted at
  // index 0. The later Set of B replaces the value and keeps its place between A and C.
  d.Insert(0, "A", new TIEPDFRefObject(3));
  EXPECT_EQ(Serialise(d), "<< /A 3 0 R\n/B 2\n/C /X\n>>");
  d.Set("B", new TIEPDFBooleanObject(false));
  EXPECT_EQ(Serialise(d), "<< /A 3 0 R\n/B false\n/C /X\n>>");
  TIEPDFDictionaryObject none;
  EXPECT_EQ(Serialise(none), "<< >>");

  TIEPDFStreamObject st;
  // The Length entry exists from the start and takes its value from Data on writing, here 0 and
  // below 3 for "abc". The line end before "endstream" is not counted.
  EXPECT_EQ(Serialise(st), "<< /Length 0\n>>\nstream\n\nendstream");
  st.Dictionary().Add("Filter", new TIEPDFNameObject("LZWDecode"));
  st.Data = {'a', 'b', 'c'};
  EXPECT_EQ(Serialise(st), "<< /Length 3\n/Filter /LZWDecode\n>>\nstream\nabc\nendstream");
}

TEST(PdfObjects, NumberText) {
  // PDF numbers have no exponent form, so 1e20 and 2e-7 must be written out in plain digits. One
  // third stops after fifteen digits, and whole numbers carry no decimal point.
  const std::pair<double, const char*> cases[] = {
      {595, "595"},   {-1, "-1"},      {0, "0"},          {0.5, "0.5"},           {-2.25, "-2.25"},
      {1.0 / 3, "0.333333333333333"}, {123456789012345.0, "123456789012345"}, {1e20, "100000000000000000000"},
      {2e-7, "0.0000002"}};
  for (const auto& c : cases) EXPECT_EQ(PdfNumberText(c.first), c.second) << c.first;
}

TEST(PdfObjects, RecordsPositionAndOwnership) {
  TMemoryStream s;
  // Three bytes in front of the object make its recorded Position 3. The cross-reference table
  // needs offsets of this kind.
  s.WriteString("xyz");
  TIEPDFNameObject name("N");
  name.Write(s);
  EXPECT_EQ(name.Position, 3);
  // A NotOwned element outlives its container.
  TIEPDFNumericObject kept(7);
  // The object lives on the stack and is put into two containers. Without the flag both
  // destructors would delete it.
  kept.NotOwned = true;
  {
    TIEPDFArrayObject a;
    a.Add(&kept);
    TIEPDFDictionaryObject d;
    d.Add("K", &kept);
  }
  EXPECT_EQ(Serialise(kept), "7");
}

TEST(PdfFitToPage, Cases) {
  struct Case {
    int w, h, pw, ph, sw, sh;
  };
  // The picture takes the full page width if its scaled height fits, otherwise the full height,
  // and the other side is truncated. For 100 x 400 on 595 x 842 the width is 100 * 842 / 400 =
  // 210.5, so 210.
  const Case cases[] = {
      {1190, 842, 595, 842, 595, 421},  // wide picture on A4: full width
      {1, 1, 595, 842, 595, 595},       // x = min(842, 595)
      {100, 400, 595, 842, 210, 842},   // tall picture: full height
      {100000, 1, 595, 842, 595, 1},    // height comes out 0 and is raised to 1
      {1, 100000, 595, 842, 1, 842},
      {595, 842, 595, 842, 595, 842},
  };
  for (const Case& c : cases) {
    // The start value -5 is no valid size, so an output that FitToPage leaves unset shows up as a
    // mismatch.
    int sw = -5, sh = -5;
    EXPECT_TRUE(FitToPage(c.w, c.h, c.pw, c.ph, sw, sh));
    EXPECT_EQ(sw, c.sw) << c.w << "x" << c.h;
    EXPECT_EQ(sh, c.sh) << c.w << "x" << c.h;
  }
  // With an empty picture the function returns false and must leave both outputs alone, which the
  // values 11 and 12 make visible.
  int sw = 11, sh = 12;
  EXPECT_FALSE(FitToPage(0, 10, 595, 842, sw, sh));
  EXPECT_FALSE(FitToPage(10, 0, 595, 842, sw, sh));
  EXPECT_EQ(sw, 11);
  EXPECT_EQ(sh, 12);
}

TEST(PdfWriter, ExampleDocumentObjects) {
  // Object 7 holds the creation date, so the clock is fixed before writing; otherwise the expected
  // text would change with each run.
  FixedClock clock;
  TIEBitmap bitmap(1190, 842, ie24RGB);
  FillPicture(bitmap);
  TIOParamsVals params;
  const Written w = WriteDoc(bitmap, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  const std::string& pdf = w.pdf;

  // The header is 15 bytes long: nine for the version line, then a percent sign, four bytes above
  // 127 and a line end. Object 1 starts directly after it.
  ASSERT_EQ(pdf.compare(0, 15, "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n"), 0);
  EXPECT_EQ(ObjectText(pdf, 1), "<< /Type /Catalog\n/Pages 6 0 R\n>>");
  EXPECT_EQ(ObjectText(pdf, 2), "<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>");
  // Length is the raw size of the picture: 1190 * 842 * 3 = 3005940 bytes. No Filter entry
  // appears, because 24-bit pictures are stored uncompressed by default.
  const std::string head =
      "<< /Type /XObject\n/Subtype /Image\n/Length 3005940\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n"
      "/Width 1190\n/Height 842\n>>\nstream\n";
  const std::string image = ObjectText(pdf, 3);
  // This has to stop the test on a mismatch, because the pixel loop below indexes into the text
  // without further checks.
  ASSERT_EQ(image.size(), head.size() + 3005940 + std::strlen("\nendstream"));
  EXPECT_EQ(image.substr(0, head.size()), head);
  EXPECT_EQ(image.substr(image.size() - 10), "\nendstream");
  // The data: rows top to bottom in red, green, blue order.
  bool same = true;
  // Samples every 97th row and every 13th column, and gathers the result in one flag, so a wrong
  // byte order gives one failure instead of thousands.
  for (int y = 0; y < 842 && same; y += 97)
    for (int x = 0; x < 1190; x += 13) {
      const TRGB c = bitmap.GetPixel24(x, y);
      // Rows follow each other without padding, so pixel (x, y) lies (y * 1190 + x) * 3 bytes
      // after the dictionary text.
      const size_t o = head.size() + (size_t(y) * 1190 + size_t(x)) * 3;
      if (uint8_t(image[o]) != c.r || uint8_t(image[o + 1]) != c.g || uint8_t(image[o + 2]) != c.b) same = false;
    }
  EXPECT_TRUE(same);
  // The matrix scales the unit square of the image to 595 x 421 and moves it up by 842 - 421 =
  // 421. PDF counts y from the bottom, so this puts the picture at the top of the page.
  EXPECT_EQ(ObjectText(pdf, 4), "<< /Length 32\n>>\nstream\nq\n595 0 0 421 0 421 cm\n/lm1 Do\nQ\nendstream");
  EXPECT_EQ(ObjectText(pdf, 5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n/Parent 6 0 R\n>>");
  EXPECT_EQ(ObjectText(pdf, 6), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
  EXPECT_EQ(ObjectText(pdf, 7), "<< /CreationDate (D:20240102030405)\n>>");
  // Seven objects are written. Together with the free entry 0 they give the 8 in the table head
  // and in the trailer's Size.
  EXPECT_EQ(ObjectText(pdf, 8), "<missing>");

  // Cross-reference table: every entry points at its object's obj line.
  const std::string tail = "\n%%EOF\n";
  ASSERT_GE(pdf.size(), tail.size());
  EXPECT_EQ(pdf.substr(pdf.size() - tail.size()), tail);
  // Searches from the end, because the number after the last "startxref" is the one a reader uses.
  // The keyword and its line end take 10 bytes, and the conversion stops at the next line end.
  const size_t sx = pdf.rfind("startxref\n");
  ASSERT_NE(sx, std::string::npos);
  const size_t xref = std::stoull(pdf.substr(sx + 10));
  // The 29 bytes are "xref\n" (5), "0 8\n" (4) and the 20-byte entry for object 0.
  ASSERT_EQ(pdf.compare(xref, 29, "xref\n0 8\n0000000000 65535 f \n"), 0);
  for (int n = 1; n <= 7; ++n) {
    // Entries have a fixed size of 20 bytes: a ten-digit offset and ten characters of generation,
    // type and line end. Object n is therefore found at 29 + (n - 1) * 20 after the table start.
    const std::string entry = pdf.substr(xref + 29 + size_t(n - 1) * 20, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << n;
    const size_t at = std::stoull(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(at, 8, std::to_string(n) + " 0 obj\n"), 0) << n;
  }
  const std::string trailer = pdf.substr(xref + 29 + 7 * 20);
  EXPECT_EQ(trailer, "trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" + std::to_string(xref) +
                         "\n%%EOF\n");
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
}

TEST(PdfWriter, PositionsCountFromTheStreamStart) {
  TIEBitmap bitmap(3, 2, ie24RGB);
  FillPicture(bitmap);
  TIOParamsVals params;
  bool aborted = false;
  TProgressRec progress;
  progress.abortFlag = &aborted;
  TMemoryStream out;
  // Ten bytes already in the stream shift the whole document. Offsets are absolute stream
  // positions, so object 1 is expected at 10 + 15 = 25 and not at 15.
  out.WriteString("0123456789");
  WritePDF(out, &bitmap, params, progress);
  ASSERT_FALSE(aborted);
  const std::string pdf = Text(out);
  const size_t sx = pdf.rfind("startxref\n");
  const size_t xref = std::stoull(pdf.substr(sx + 10));
  EXPECT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
  const size_t first = std::stoull(pdf.substr(xref + 29, 10));
  EXPECT_EQ(first, 10u + 15u);
  EXPECT_EQ(pdf.compare(first, 8, "1 0 obj\n"), 0);
}

TEST(PdfWriter, DefaultOneBitImageIsGroup4) {
  TIEBitmap bitmap(37, 23, ie1g);
  FillPicture(bitmap);
  TIOParamsVals params;
  const Written w = WriteDoc(bitmap, params);
  ASSERT_FALSE(w.aborted) << w.reason;
  const std::string image = ObjectText(w.pdf, 3);
  const std::string expected =
      "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 37\n/Rows 23\n/EndOfLine false\n"
      "/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>\n/ColorSpace /DeviceGray\n"
      "/BitsPerComponent 1\n/Width 37\n/Height 23\n>>\nstream\n";
  // Compares only up to "/Len", since the length depends on the coded data. It is checked further
  // down against the size of the separately coded rows.
  EXPECT_EQ(image.substr(0, 38), "<< /Type /XObject\n/Subtype /Image\n/Len");
  EXPECT_NE(image.find(expected), std::string::npos) << image.substr(0, 400);
  // The data is exactly the Group 4 coder's output for the stored rows.
  TMemoryStream g4;
  // Group 4 codes each row against the one above, so a single state runs through the loop. The
  // final call without a row belongs to the sequence, and whatever it adds is part of the expected
  // data.
  TCcittEncodeState state;
  for (int y = 0; y < 23; ++y) CcittEncodeG4(bitmap.Row(y), 37, g4, 1, state);
  CcittEncodeG4(nullptr, 37, g4, 1, state);
  const std::string data = Text(g4);
  EXPECT_NE(image.find("/Length " + std::to_string(data.size()) + "\n"), std::string::npos);
  EXPECT_NE(image.find("stream\n" + data + "\nendstream"), std::string::npos);
  EXPECT_EQ(params.BitsPerSample, 1);
  EXPECT_EQ(params.SamplesPerPixel, 1);
}

// One row of the coding table, shared by the tests of the dictionary entries, of extreme widths
// and of rendering. The tolerance is used by the rendering test alone: 0 for 1-bit pictures, 24
// for JPEG and 2 for other colour codings.
struct CodingCase {
  bool mono;
  int compression;
  const char* entries;  // what follows Length
  int tolerance;
};

// The same number can mean different codings for 1-bit and colour pictures: 4 gives CCITT data
// with K 1 for the first and JPEG for the second. Where a number has no coding for the picture
// type, such as 9 for 1-bit or 2 for colour, the data goes out without a filter.
const CodingCase kCodings[] = {
    {true, 0, "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 0},
    {true, 1, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 0},
    {true, 2, "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n", 0},
    {true, 3, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", 0},
    {true, 4, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", 0},
    {true, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 0},
    {true, 9, "/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 0},
    {false, 0, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 2},
    {false, 1, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 2},
    {false, 2, "/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 2},
    {false, 4, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 24},
    {false, 5, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", 2},
};

TEST(PdfWriter, ImageCodings) {
  for (const CodingCase& c : kCodings) {
    const std::string what = std::string(c.mono ? "1-bit" : "colour") + " compression " + std::to_string(c.compression);
    TIEBitmap bitmap(37, 23, c.mono ? ie1g : ie24RGB);
    FillPicture(bitmap);
    TIOParamsVals params;
    params.PdfCompression = uint8_t(c.compression);
    const Written w = WriteDoc(bitmap, params);
    ASSERT_FALSE(w.aborted) << what << ": " << w.reason;
    const std::string image = ObjectText(w.pdf, 3);
    // The value of Length varies with the coding, so the comparison starts on the line after it.
    // Only the beginning of the remaining dictionary is compared; what follows the listed entries
    // is free.
    const size_t afterLength = image.find('\n', image.find("/Length ")) + 1;
    EXPECT_EQ(image.compare(afterLength, std::strlen(c.entries), c.entries), 0) << what << "\n" << image.substr(0, 300);
    // For 1-bit pictures 3 and 4 produce the same K 1 coding, and the writer stores 3 back into
    // the parameters. Other values stay as they were set.
    if (c.mono && c.compression == 4) {
      EXPECT_EQ(params.PdfCompression, 3) << what;
    } else {
      EXPECT_EQ(params.PdfCompression, c.compression) << what;
    }
  }
}

TEST(PdfWriter, TinyAndVeryWideImages) {
  for (const CodingCase& c : kCodings) {
    // The widths give 1-bit rows that fill part of a byte, exactly one byte, and 12500 bytes.
    for (int width : {1, 8, 100000}) {
      const std::string what = std::string(c.mono ? "1-bit" : "colour") + " compression " +
                               std::to_string(c.compression) + " width " + std::to_string(width);
      TIEBitmap bitmap(width, width == 100000 ? 2 : 1, c.mono ? ie1g : ie24RGB);
      FillPicture(bitmap);
      TIOParamsVals params;
      params.PdfCompression = uint8_t(c.compression);
      const Written w = WriteDoc(bitmap, params);
      if (!c.mono && c.compression == 4 && width == 100000) {
        EXPECT_TRUE(w.aborted) << what;  // wider than JPEG allows
        continue;
      }
      ASSERT_FALSE(w.aborted) << what << ": " << w.reason;
      EXPECT_NE(ObjectText(w.pdf, 3).find("/Width " + std::to_string(width) + "\n"), std::string::npos) << what;
      EXPECT_NE(w.pdf.find("%%EOF"), std::string::npos) << what;
    }
  }
}

TEST(PdfWriter, UncompressedOneBitRowsArePacked) {
  TIEBitmap bitmap(10, 3, ie1g);
  FillPicture(bitmap);
  TIOParamsVals params;
  params.PdfCompression = 0;
  const Written w = WriteDoc(bitmap, params);
  const std::string image = ObjectText(w.pdf, 3);
  std::string rows;
  // Ten pixels take two bytes, so three rows give the Length of 6. Only those two bytes of each
  // bitmap row are expected, whatever the row's size in memory.
  for (int y = 0; y < 3; ++y) rows.append(reinterpret_cast<const char*>(bitmap.Row(y)), 2);
  EXPECT_NE(image.find("/Length 6\n"), std::string::npos);
  EXPECT_NE(image.find("stream\n" + rows + "\nendstream"), std::string::npos);
}

TEST(PdfWriter, GrayJpegIsDeclaredGray) {
  TIEBitmap bitmap(16, 16, ie24RGB);
  FillPicture(bitmap);
  for (uint8_t space : {1, 3, 4}) {
    TIOParamsVals params;
    params.PdfCompression = 4;
    params.JpegColorSpace = space;
    const Written w = WriteDoc(bitmap, params);
    ASSERT_FALSE(w.aborted) << w.reason;
    const std::string image = ObjectText(w.pdf, 3);
    // The declared colour space has to agree with the number of components in the JPEG data. Value
    // 1 gives a single gray component, while 3 and 4 are both declared as RGB.
    EXPECT_NE(image.find(space == 1 ? "/ColorSpace /DeviceGray\n" : "/ColorSpace /DeviceRGB\n"), std::string::npos)
        << int(space);
    EXPECT_EQ(params.JpegColorSpace, space);
  }
}

TEST(PdfWriter, InformationDictionary) {
  FixedClock clock;
  TIEBitmap bitmap(2, 2, ie24RGB);
  TIOParamsVals params;
  params.PdfTitle = "A (title)";
  params.PdfAuthor = "Au";
  params.PdfSubject = "Su";
  params.PdfKeywords = "K1 K2";
  params.PdfCreator = "Cr";
  params.PdfProducer = "Pr";
  Written w = WriteDoc(bitmap, params);
  EXPECT_EQ(ObjectText(w.pdf, 7),
            "<< /Title (A \\(title\\))\n/Author (Au)\n/Subject (Su)\n/Keywords (K1 K2)\n/Creator (Cr)\n/Producer (Pr)\n"
            "/CreationDate (D:20240102030405)\n>>");

  // Starts from fresh parameters, so only the subject is set. Empty fields must leave no entry at
  // all, while the creation date is still written.
  TIOParamsVals some;
  some.PdfSubject = "only";
  w = WriteDoc(bitmap, some);
  EXPECT_EQ(ObjectText(w.pdf, 7), "<< /Subject (only)\n/CreationDate (D:20240102030405)\n>>");

  // Text beyond ASCII becomes a UTF-16 text string with its byte order mark.
  TIOParamsVals intl;
  intl.PdfTitle = "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";  // "été €"
  w = WriteDoc(bitmap, intl);
  // The 23 bytes are 11 for "<< /Title (", 2 for the byte order mark and 2 for each of the five
  // characters. The length is given explicitly because the text contains zero bytes.
  EXPECT_EQ(ObjectText(w.pdf, 7).substr(0, 23),
            std::string("<< /Title (\xFE\xFF\0\xE9\0t\0\xE9\0 \x20\xAC)", 23));
}

TEST(PdfWriter, TextStrings) {
  EXPECT_EQ(PdfTextString("plain"), "plain");
  EXPECT_EQ(PdfTextString("\xC3\xA9"), std::string("\xFE\xFF\x00\xE9", 4));
  // Beyond U+FFFF a surrogate pair is needed: 1F600 - 10000 = F600 in hex, whose upper ten bits
  // give D83D and lower ten bits DE00.
  EXPECT_EQ(PdfTextString("\xF0\x9F\x98\x80"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));  // U+1F600
  // Bytes that do not form UTF-8 are taken one by one as characters of the same number, so FF
  // becomes 00FF. The literal is split because the hex escape would otherwise swallow the "a".
  EXPECT_EQ(PdfTextString("\xFF" "a"), std::string("\xFE\xFF\x00\xFF\x00" "a", 6));            // no UTF-8
  EXPECT_EQ(PdfTextString("\xC3"), std::string("\xFE\xFF\x00\xC3", 4));                       // cut short
}

TEST(PdfWriter, Failures) {
  TIEBitmap bitmap(40, 30, ie24RGB);
  FillPicture(bitmap);
  // The picture data alone needs 40 * 30 * 3 = 3600 bytes, so each limit fails. Limits 0 and 10
  // already end inside the 15-byte header, the larger ones after it.
  for (int64_t limit : {0, 10, 200, 3000}) {
    ShortStream out(limit);
    TIOParamsVals params;
    bool aborted = false;
    std::string reason;
    TProgressRec progress;
    progress.abortFlag = &aborted;
    progress.abortReason = &reason;
    WritePDF(out, &bitmap, params, progress);
    EXPECT_TRUE(aborted) << limit;
    EXPECT_EQ(reason, "PDF: write failed");
    EXPECT_LE(out.Size(), limit);
  }
  TIEBitmap empty;
  TMemoryStream out;
  TIOParamsVals params;
  bool aborted = false;
  TProgressRec progress;
  progress.abortFlag = &aborted;
  WritePDF(out, &empty, params, progress);
  EXPECT_TRUE(aborted);
  // Both calls use the same stream, so the size of 0 below shows that neither the empty nor the
  // null bitmap left even a header behind.
  WritePDF(out, nullptr, params, progress);
  EXPECT_EQ(out.Size(), 0);

  // Too wide for JPEG: the JPEG coder's reason, nothing written.
  TIEBitmap wide(70000, 1, ie24RGB);
  TIOParamsVals jp;
  jp.PdfCompression = 4;
  const Written w = WriteDoc(wide, jp);
  EXPECT_TRUE(w.aborted);
  EXPECT_NE(w.reason.find("JPEG"), std::string::npos) << w.reason;
  EXPECT_TRUE(w.pdf.empty());
}

TEST(PdfWriter, SavedThroughTheIoObject) {
  iotest::TempDir dir;
  TIEBitmap bitmap(8, 8, ie8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) bitmap.SetPixel8(x, y, uint8_t(x * 30));
  TImageIO io(&bitmap);
  io.SaveToFile(dir.File("gray.pdf"));
  ASSERT_FALSE(io.AbortFlag) << io.AbortReason;
  // Saving changes the caller's bitmap: the 8-bit gray picture is 24-bit RGB afterwards, and the
  // file accordingly declares DeviceRGB.
  EXPECT_EQ(bitmap.PixelFormat(), ie24RGB);  // the save bracket converted it
  const std::string pdf = [&] {
    const Bytes b = iotest::ReadFile(dir.File("gray.pdf"));
    return std::string(b.begin(), b.end());
  }();
  EXPECT_EQ(pdf.compare(0, 8, "%PDF-1.4"), 0);
  EXPECT_NE(ObjectText(pdf, 3).find("/ColorSpace /DeviceRGB"), std::string::npos);
  // PDF cannot be read back.
  TIEBitmap back;
  TImageIO reader(&back);
  reader.LoadFromFile(dir.File("gray.pdf"));
  EXPECT_TRUE(reader.AbortFlag);
}

// ---------------------------------------------------------------- poppler

TEST(PdfWriterTools, PopplerRendersEveryCoding) {
  PDF_REQUIRE_TOOL("pdftoppm");
  PDF_REQUIRE_TOOL("pdfinfo");
  iotest::TempDir dir;
  for (const CodingCase& c : kCodings) {
    const std::string what = std::string(c.mono ? "1-bit" : "colour") + " compression " + std::to_string(c.compression);
    TIEBitmap bitmap(37, 23, c.mono ? ie1g : ie24RGB);
    FillPicture(bitmap);
    TImageIO io(&bitmap);
    // The coding must be set before SaveToFile, which writes with the parameters held by the I/O
    // object.
    io.Params().PdfCompression = uint8_t(c.compression);
    const std::string file = dir.File("page.pdf");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << what << ": " << io.AbortReason;
    bool ok = false;
    const std::string info = RunOutput("pdfinfo '" + file + "'", ok);
    ASSERT_TRUE(ok) << what;
    EXPECT_NE(Squeeze(info).find("Pages: 1\n"), std::string::npos) << info;
    EXPECT_NE(Squeeze(info).find("Page size: 595 x 842 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(Squeeze(info).find("PDF version: 1.4"), std::string::npos) << info;
    Picture page;
    ASSERT_TRUE(RenderPdf(file, dir.Path(), page)) << what;
    // The page is rendered at one pixel per point, so sizes from the page fitting can be used
    // directly as pixel boxes.
    ASSERT_EQ(page.width, 595);
    ASSERT_EQ(page.height, 842);
    // 37 x 23 fits as 595 x trunc(23 * 595 / 37) = 369 points.
    ExpectPicture(page, 37, 23, c.mono, 595, 369, c.tolerance, what, c.tolerance > 2 ? 4 : 0);
  }
}

TEST(PdfWriterTools, SizesAndPaper) {
  PDF_REQUIRE_TOOL("pdftoppm");
  PDF_REQUIRE_TOOL("pdfinfo");
  iotest::TempDir dir;
  struct Case {
    int w, h;
    bool mono;
    int paperW, paperH, sw, sh;
  };
  // The last two numbers are the expected picture size on the page. For 20 x 60 the width is 20 *
  // 842 / 60 = 280, and for 5000 x 3 the height comes out 0 and is raised to 1.
  const Case cases[] = {
      {1, 1, false, 595, 842, 595, 595},  {1, 1, true, 595, 842, 595, 595},
      {20, 60, false, 595, 842, 280, 842}, {30, 20, true, 300, 400, 300, 200},
      {5000, 3, false, 595, 842, 595, 1}, {5000, 3, true, 595, 842, 595, 1},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.mono ? " 1-bit" : " colour");
    TIEBitmap bitmap(c.w, c.h, c.mono ? ie1g : ie24RGB);
    if (c.w == 1)
      bitmap.Fill(0);  // one black (1-bit) or black colour pixel
    else
      FillPicture(bitmap);
    TImageIO io(&bitmap);
    io.Params().PdfPaperWidth = c.paperW;
    io.Params().PdfPaperHeight = c.paperH;
    const std::string file = dir.File("size.pdf");
    io.SaveToFile(file);
    ASSERT_FALSE(io.AbortFlag) << what << ": " << io.AbortReason;
    bool ok = false;
    const std::string info = RunOutput("pdfinfo '" + file + "'", ok);
    ASSERT_TRUE(ok) << what;
    EXPECT_NE(Squeeze(info).find("Page size: " + std::to_string(c.paperW) + " x " + std::to_string(c.paperH) + " pts"),
              std::string::npos)
        << info;
    Picture page;
    ASSERT_TRUE(RenderPdf(file, dir.Path(), page)) << what;
    ASSERT_EQ(page.width, c.paperW);
    ASSERT_EQ(page.height, c.paperH);
    if (c.w == 1) {
      // The one pixel covers the box [0, 595) x [0, 595) and nothing else.
      EXPECT_EQ(page.At(0, 0), MakeRGB(0, 0, 0)) << what;
      EXPECT_EQ(page.At(594, 594), MakeRGB(0, 0, 0)) << what;
      EXPECT_EQ(page.At(300, 300), MakeRGB(0, 0, 0)) << what;
      // Row 597 lies just below the picture's last row, 594. The small gap leaves room for soft
      // edges in the rendering.
      EXPECT_TRUE(NearWhite(page.At(300, 597))) << what;
    } else if (c.sh > 2) {
      ExpectPicture(page, c.w, c.h, c.mono, c.sw, c.sh, c.mono ? 0 : 2, what);
    } else {
      // A strip one point high along the top edge.
      int dark = 0, below = 0;
      // About eight picture columns fall on each page pixel here, so exact colours cannot be
      // compared. It is enough that over a quarter of the top row is dark and that row 3 is blank.
      for (int x = 0; x < page.width; ++x) {
        dark += NearWhite(page.At(x, 0)) ? 0 : 1;
        below += NearWhite(page.At(x, 3)) ? 0 : 1;
      }
      EXPECT_GT(dark, page.width / 4) << what;
      EXPECT_EQ(below, 0) << what;
    }
  }
}

}  // namespace
}  // namespace lumora
