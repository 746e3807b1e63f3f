// The field table of TIOParamsVals: names map to the right members, text
// forms parse and print, ranges and unknown names are refused.
#include "image/ioparams_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace lumora {
namespace {

// A failed lookup is recorded as a non-fatal failure and gives an empty string, so the calling
// test goes on to its next check instead of dereferencing null.
std::string Text(const TIOParamsVals& p, const char* name) {
  const TIOParamsField* f = FindIOParamsField(name);
  EXPECT_NE(f, nullptr) << name;
  return f ? IOParamsFieldText(p, *f) : std::string();
}

// The error pointer may be left out when only the result matters. The result is returned rather
// than asserted here, so a caller can expect success or refusal.
bool Set(TIOParamsVals& p, const char* name, const char* text, std::string* error = nullptr) {
  return SetIOParamsField(p, name, text, error);
}

// Each type is checked in both directions where it can be: text goes in through Set and is read
// from the member, or the member is assigned and read through Text. A table entry bound to the
// wrong member then shows up on one side.
TEST(IOParamsFields, SamplesOfEveryTypeReachTheirMembers) {
  TIOParamsVals p;
  // int
  ASSERT_TRUE(Set(p, "Width", "640"));
  // A negative quality is accepted, because this field takes a plain int and the table does not
  // narrow it to a sensible quality range.
  ASSERT_TRUE(Set(p, "JpegQuality", "-7"));
  EXPECT_EQ(p.Width, 640);
  // Height must keep its initial 0 after Width is set, which catches an entry that points at a
  // neighbouring member.
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.JpegQuality, -7);
  p.TiffPageCount = 12;
  EXPECT_EQ(Text(p, "TiffPageCount"), "12");
  // byte
  ASSERT_TRUE(Set(p, "BmpCompression", "1"));
  // Integer text may be hexadecimal with a 0x prefix: 0x0A is stored as 10.
  ASSERT_TRUE(Set(p, "TiffCompression", "0x0A"));
  EXPECT_EQ(p.BmpCompression, 1);
  EXPECT_EQ(p.TiffCompression, 10);
  p.PngFilter = 2;
  EXPECT_EQ(Text(p, "PngFilter"), "2");
  // bool
  ASSERT_TRUE(Set(p, "GifInterlaced", "1"));
  EXPECT_TRUE(p.GifInterlaced);
  ASSERT_TRUE(Set(p, "GifInterlaced", "no"));
  EXPECT_FALSE(p.GifInterlaced);
  // The words for bool ignore case, but printing uses one form, so "TRUE" reads back as "1".
  ASSERT_TRUE(Set(p, "NativePixelFormat", "TRUE"));
  EXPECT_TRUE(p.NativePixelFormat);
  EXPECT_EQ(Text(p, "NativePixelFormat"), "1");
  // double
  ASSERT_TRUE(Set(p, "J2kRate", "0.25"));
  EXPECT_DOUBLE_EQ(p.J2kRate, 0.25);
  // TgaGamma has not been set here, so this reads the initial value and also pins that 2.2 prints
  // without trailing digits.
  EXPECT_EQ(Text(p, "TgaGamma"), "2.2");
  ASSERT_TRUE(Set(p, "GpsAltitude", "-12.5"));
  EXPECT_DOUBLE_EQ(p.GpsAltitude, -12.5);
  // string (kept as given, spaces included)
  ASSERT_TRUE(Set(p, "PdfTitle", " A title, with = signs "));
  EXPECT_EQ(p.PdfTitle, " A title, with = signs ");
  EXPECT_EQ(Text(p, "GifVersion"), "GIF89a");
  ASSERT_TRUE(Set(p, "ExifMake", "Maker"));
  EXPECT_EQ(p.ExifMake, "Maker");
  // colour: text red first, TRGB stores blue, green, red
  ASSERT_TRUE(Set(p, "GifBackground", "#FF8001"));
  EXPECT_EQ(p.GifBackground, (TRGB{0x01, 0x80, 0xFF}));
  // The leading # is optional and lower-case hex digits are accepted; printing, checked below,
  // adds the # and uses capitals.
  ASSERT_TRUE(Set(p, "PngBackground", "10203a"));
  EXPECT_EQ(p.PngBackground, (TRGB{0x3A, 0x20, 0x10}));
  EXPECT_EQ(Text(p, "IcoBackground"), "#FFFFFF");
  EXPECT_EQ(Text(p, "GifBackground"), "#FF8001");
  // date
  ASSERT_TRUE(Set(p, "TgaDate", "2024-02-29 23:05:09"));
  EXPECT_EQ(p.TgaDate, (TIEDateTime{2024, 2, 29, 23, 5, 9}));
  EXPECT_EQ(Text(p, "TgaDate"), "2024-02-29 23:05:09");
}

TEST(IOParamsFields, AccessorsGoThroughTheSetters) {
  TIOParamsVals p;
  // DpiX is reached through a setter that also writes ExifXResolution, so 72 must appear in both.
  // DpiY stays at its initial 300, which shows that the two axes are independent.
  ASSERT_TRUE(Set(p, "DpiX", "72"));
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_DOUBLE_EQ(p.ExifXResolution, 72);
  EXPECT_EQ(p.DpiY(), 300);
  ASSERT_TRUE(Set(p, "ImageIndex", "3"));
  EXPECT_EQ(p.ImageIndex(), 3);
  EXPECT_EQ(p.TiffPageIndex, 3);
  EXPECT_EQ(p.GifFrameIndex, 3);
  EXPECT_EQ(p.CurImageIndex, 3);
  ASSERT_TRUE(Set(p, "AutoOrient", "1"));
  EXPECT_TRUE(p.JpegAutoOrient);
  // Tracked EXIF values keep ExifTags.
  ASSERT_TRUE(Set(p, "ExifFNumber", "2.8"));
  EXPECT_DOUBLE_EQ(p.ExifFNumber(), 2.8);
  EXPECT_TRUE(p.HasExifTag(kExifTagFNumber));
  // A negative number clears the tag that 2.8 had just set, so the same field can both add and
  // remove an EXIF entry.
  ASSERT_TRUE(Set(p, "ExifFNumber", "-1"));
  EXPECT_FALSE(p.HasExifTag(kExifTagFNumber));
  ASSERT_TRUE(Set(p, "ExifFlash", "16"));
  EXPECT_EQ(p.ExifFlash(), 16);
  EXPECT_TRUE(p.HasExifTag(kExifTagFlash));
  p.SetImageCount(4);
  EXPECT_EQ(Text(p, "ImageCount"), "4");
}

TEST(IOParamsFields, ReadOnlyFieldsShowButRefuseValues) {
  TIOParamsVals p;
  // The count is taken from the size of ColorMap, so resizing the vector is enough to make the
  // field report 16.
  p.ColorMap.resize(16);
  EXPECT_EQ(Text(p, "ColorMapCount"), "16");
  std::string error;
  EXPECT_FALSE(Set(p, "ColorMapCount", "3", &error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(p.ColorMapCount(), 16);
  EXPECT_TRUE(FindIOParamsField("ColorMapCount")->ReadOnly());
  // Passing true limits the list to settable names, so a read-only field must be missing from it.
  const auto settable = IOParamsFieldNames(true);
  EXPECT_EQ(std::count(settable.begin(), settable.end(), "ColorMapCount"), 0);
}

TEST(IOParamsFields, BadValuesAreRefusedAndChangeNothing) {
  struct Case {
    const char* field;
    const char* text;
  };
  // Numeric cases sit just outside a limit: 2147483648 is one above the largest int, 256 one above
  // a byte, and 1e999 overflows a double. Others are only partly valid, such as "12px" or a date
  // followed by x, and show that the whole text must parse.
  const Case cases[] = {
      {"Width", ""},          {"Width", "12px"},         {"Width", "1.5"},
      {"Width", "2147483648"}, {"Width", "-2147483649"},  {"BmpCompression", "256"},
      {"BmpCompression", "-1"}, {"GifInterlaced", "2"},   {"GifInterlaced", "maybe"},
      {"J2kRate", "abc"},     {"J2kRate", "inf"},        {"J2kRate", "nan"},
      {"J2kRate", "1e999"},   {"GifBackground", "#GG0000"}, {"GifBackground", "#FFF"},
      {"TgaDate", "2024-13-01 00:00:00"}, {"TgaDate", "2024-01-01"}, {"TgaDate", "2024-01-01 10:00:00x"},
  };
  for (const Case& c : cases) {
    // Each case gets a new object, so a value wrongly stored by one case cannot affect the next.
    TIOParamsVals p;
    const std::string before = Text(p, c.field);
    std::string error;
    EXPECT_FALSE(Set(p, c.field, c.text, &error)) << c.field << "=" << c.text;
    EXPECT_FALSE(error.empty()) << c.field << "=" << c.text;
    EXPECT_EQ(Text(p, c.field), before) << c.field << "=" << c.text;
  }
  // The edges of the ranges are accepted.
  TIOParamsVals p;
  EXPECT_TRUE(Set(p, "Width", "-2147483648"));
  EXPECT_EQ(p.Width, std::numeric_limits<int>::min());
  EXPECT_TRUE(Set(p, "BmpVersion", "255"));
  EXPECT_EQ(p.BmpVersion, 255);
}

TEST(IOParamsFields, UnknownNamesFail) {
  TIOParamsVals p;
  std::string error;
  EXPECT_FALSE(Set(p, "NoSuchField", "1", &error));
  EXPECT_NE(error.find("unknown field \"NoSuchField\""), std::string::npos) << error;
  EXPECT_EQ(FindIOParamsField(""), nullptr);
  // A bare prefix is not a match, and the trailing space in the next check is not trimmed.
  EXPECT_EQ(FindIOParamsField("Bmp"), nullptr);
  EXPECT_EQ(FindIOParamsField("BmpCompression "), nullptr);
  // Lists, blobs and objects are not in the table.
  for (const char* name : {"JpegMarkers", "IcoSizes", "IcoBitCounts", "GifComments", "PngTextKeys", "ColorMap",
                           "IptcRecords", "ExifThumbnail", "ExifMakerNote", "TiffLzwCompress", "GpsLatitude",
                           "ExifISOSpeedRatings", "DicomTags"})
    EXPECT_EQ(FindIOParamsField(name), nullptr) << name;
  // Case does not matter when the name is otherwise exact.
  const TIOParamsField* f = FindIOParamsField("bmpcompression");
  ASSERT_NE(f, nullptr);
  // The entry carries the table's own spelling, not the one used in the lookup.
  EXPECT_STREQ(f->Name, "BmpCompression");
}

// Lookup ignores case, so two names differing only in case would leave one entry unreachable or
// ambiguous.
TEST(IOParamsFields, NamesAreUniqueIgnoringCase) {
  std::set<std::string> seen;
  for (const TIOParamsField& f : IOParamsFields()) {
    std::string lower = f.Name;
    // The cast matters because std::tolower is undefined for negative values other than EOF, which
    // a plain char can hold.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(seen.insert(lower).second) << f.Name;
  }
  // Without a lower bound, an empty table would pass the loop above unnoticed.
  EXPECT_GT(IOParamsFields().size(), 200u);
}

// Setting any field through the table changes that field (and only the
// fields its setter is documented to change).
TEST(IOParamsFields, EachSettableFieldChangesItselfOnly) {
  // These are permitted changes, not required ones, and they run one way: setting DpiX may alter
  // ExifXResolution, but setting ExifXResolution must leave DpiX alone. A setter that gains
  // another side effect needs an entry here.
  const std::map<std::string, std::set<std::string>> sideEffects = {
      {"DpiX", {"ExifXResolution"}},
      {"DpiY", {"ExifYResolution"}},
      {"ImageIndex", {"TiffPageIndex", "DcxPageIndex", "GifFrameIndex", "IcoImageIndex", "CurImageIndex"}},
      {"ImageCount", {"TiffImageCount", "GifFrameCount", "DcxPageCount", "IcoImageCount"}},
      {"LoadThumbnail", {"JpegLoadExifThumbnail"}},
      {"AutoOrient", {"TiffAutoOrient", "JpegAutoOrient"}},
  };
  for (const TIOParamsField& field : IOParamsFields()) {
    if (field.ReadOnly()) continue;
    TIOParamsVals p;
    std::map<std::string, std::string> before;
    // All fields are captured as text before the change, so the later comparison works the same
    // way for every type.
    for (const TIOParamsField& f : IOParamsFields()) before[f.Name] = IOParamsFieldText(p, f);
    TIEFieldValue v = field.Get(p);
    // Each branch picks a value that differs from the current one and stays valid. An integer
    // already at its Max steps down instead of up, so a byte at 255 becomes 254, and the XOR with
    // 0x55 always alters the red channel.
    if (auto* i = std::get_if<int64_t>(&v))
      *i = *i < field.Max ? *i + 1 : *i - 1;
    else if (auto* b = std::get_if<bool>(&v))
      *b = !*b;
    else if (auto* d = std::get_if<double>(&v))
      *d += 1.5;
    else if (auto* s = std::get_if<std::string>(&v))
      *s += "x";
    else if (auto* c = std::get_if<TRGB>(&v))
      c->r = uint8_t(c->r ^ 0x55);
    else if (auto* t = std::get_if<TIEDateTime>(&v))
      t->Year = t->Year == 2000 ? 2001 : 2000;
    // The new value travels as text, so this also checks that printed text parses and prints back
    // unchanged.
    const std::string text = IOParamsValueText(v);
    std::string error;
    ASSERT_TRUE(SetIOParamsField(p, field.Name, text, &error)) << field.Name << "=" << text << ": " << error;
    EXPECT_EQ(IOParamsFieldText(p, field), text) << field.Name;
    std::set<std::string> allowed = {field.Name};
    if (auto it = sideEffects.find(field.Name); it != sideEffects.end())
      allowed.insert(it->second.begin(), it->second.end());
    for (const TIOParamsField& f : IOParamsFields()) {
      if (!allowed.count(f.Name)) {
        EXPECT_EQ(IOParamsFieldText(p, f), before[f.Name]) << "setting " << field.Name << " changed " << f.Name;
      }
    }
  }
}

TEST(IOParamsFields, FormatGroupsByPrefix) {
  auto names = [](int fileType) {
    std::vector<std::string> out;
    for (const TIOParamsField* f : IOParamsFormatFields(fileType)) out.push_back(f->Name);
    return out;
  };
  // The whole list is compared, so the order of the two names counts as well.
  EXPECT_EQ(names(5), (std::vector<std::string>{"BmpVersion", "BmpCompression"}));
  const auto tiff = names(1);
  EXPECT_NE(std::find(tiff.begin(), tiff.end(), "TiffCompression"), tiff.end());
  EXPECT_NE(std::find(tiff.begin(), tiff.end(), "TiffPhotometric"), tiff.end());
  EXPECT_EQ(std::find(tiff.begin(), tiff.end(), "TiffPageIndex"), tiff.end());    // a load option
  EXPECT_EQ(std::find(tiff.begin(), tiff.end(), "TiffJpegQuality"), tiff.end());  // a save option
  const auto jpeg = names(3);
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "JpegColorSpace"), jpeg.end());
  EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), "JpegProgressive"), jpeg.end());
  EXPECT_EQ(std::find(jpeg.begin(), jpeg.end(), "JpegQuality"), jpeg.end());
  // This type draws on two prefixes, Cur and Ico, while CurBackground is still left out.
  const auto cur = names(7);
  EXPECT_NE(std::find(cur.begin(), cur.end(), "CurHotSpotX"), cur.end());
  EXPECT_NE(std::find(cur.begin(), cur.end(), "IcoImageCount"), cur.end());
  EXPECT_EQ(std::find(cur.begin(), cur.end(), "CurBackground"), cur.end());
  // Types 13 and 14 share one group.
  EXPECT_EQ(names(13), names(14));
  EXPECT_EQ(names(13), (std::vector<std::string>{"J2kColorSpace"}));
  EXPECT_TRUE(names(17).empty());  // PostScript is written only
  EXPECT_TRUE(names(16).empty());  // WBMP has no group
  EXPECT_TRUE(names(0).empty());
  EXPECT_TRUE(IOParamsFieldHasPrefix("BmpVersion", "Bmp"));
  // The name does begin with "Ps", but a lower-case d follows, so the prefix ends inside a word
  // and is refused. This keeps Psd fields out of a Ps group.
  EXPECT_FALSE(IOParamsFieldHasPrefix("PsdLoadLayers", "Ps"));
  // A name equal to the prefix, with nothing after it, does not count either.
  EXPECT_FALSE(IOParamsFieldHasPrefix("Bmp", "Bmp"));
}

}  // namespace
}  // namespace lumora
