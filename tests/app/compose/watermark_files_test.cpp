// "Wobj.w" and "Wmsg.w": round trips, the byte layout's leading offset, and
// hostile files that must be refused without touching the view.
#include "app/compose/watermark_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/app/app_test_util.h"

namespace lumora {
namespace {

using apptest::TempFolder;

// A holder as the editor leaves it: a 5 x 3 background with alpha, opacity
// 128, display size 10 x 6, two text objects.
void MakeHolder(TImageVect& v) {
  // A fresh holder must already have layer 0, because nothing here adds one before its bitmap is
  // filled.
  TIEBitmap* b = v.Layers(0).Bitmap();
  b->Allocate(5, 3, ie24RGB);
  // The colours give each pixel its own value, so a shifted row or a lost column shows up in the
  // round trip. Pixel (4, 2), for instance, becomes 4 * 10 = 40 and 2 * 20 = 40.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b->SetPixel24(x, y, TRGB{uint8_t(x * 10), uint8_t(y * 20), 7});
  // One alpha value differs from the rest, so the plane has to be stored value by value. This is
  // also the only place in the helper that asks for an alpha channel.
  b->AlphaChannel()->SetPixel8(2, 1, 99);
  // The display size is twice the 5 x 3 bitmap, so a reader that took it from the pixels would be
  // caught.
  v.Layers(0).Width = 10;
  v.Layers(0).Height = 6;
  v.Layers(0).Opacity = 128;
  TIEVObject o = TImageVect::TextWatermarkTemplate();
  o.Text = "Lumora";
  o.Font.FaceName = "Liberation Sans";
  o.Font.Height = -20;
  o.Font.Weight = kFontWeightBold;
  o.Font.Escapement = 450;
  o.Color = RGBColor(200, 10, 20);
  o.SoftShadow.Enabled = true;
  // The same variable is changed and added again below, so the holder must keep its own copy of
  // this first object. The tests still find "Lumora" and the shadow in object 0.
  v.AddObject(o);
  o.Text = "水印";
  o.Font.FaceName = "宋体";
  o.Move(30, 40);
  // Without this reset the second object would carry over the shadow switched on for the first.
  // Weight, escapement and colour do carry over.
  o.SoftShadow = TIEVSoftShadow();
  v.AddObject(o);
}

TEST(WatermarkObjectsFile, RoundTripKeepsLayerAndObjects) {
  TImageVect a;
  MakeHolder(a);
  std::vector<uint8_t> bytes = SerializeWatermarkObjects(a);
  TImageVect b;
  std::string error;
  ASSERT_TRUE(ParseWatermarkObjects(bytes.data(), bytes.size(), b, error)) << error;
  ASSERT_EQ(b.LayersCount(), 1);
  TIELayer& l = b.Layers(0);
  EXPECT_EQ(l.Width, 10);
  EXPECT_EQ(l.Height, 6);
  EXPECT_EQ(l.Opacity, 128);
  ASSERT_EQ(l.Bitmap()->Width(), 5);
  ASSERT_EQ(l.Bitmap()->Height(), 3);
  EXPECT_EQ(l.Bitmap()->GetPixel24(4, 2), (TRGB{40, 40, 7}));
  ASSERT_TRUE(l.Bitmap()->HasAlphaChannel());
  EXPECT_EQ(l.Bitmap()->AlphaChannel()->GetPixel8(2, 1), 99);
  // This pixel was never given an alpha value, so the expected 255 shows that the default survives
  // next to the edited 99.
  EXPECT_EQ(l.Bitmap()->AlphaChannel()->GetPixel8(0, 0), 255);
  ASSERT_EQ(b.ObjectsCount(), 2);
  // SameAs covers whole objects; the checks after it name single fields with literal values, so
  // they do not depend on what SameAs compares.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(b.Objects(i).SameAs(a.Objects(i))) << i;
  EXPECT_EQ(b.Objects(1).Font.FaceName, "宋体");
  EXPECT_EQ(b.Objects(1).Left, 30);
  EXPECT_TRUE(b.Objects(0).SoftShadow.Enabled);
  EXPECT_EQ(b.Objects(0).Font.Escapement, 450);
}

TEST(WatermarkObjectsFile, LeadingOffsetPointsAtTheObjectPart) {
  TImageVect a;
  MakeHolder(a);
  std::vector<uint8_t> bytes = SerializeWatermarkObjects(a);
  // The offset is little-endian. The top byte is widened before its shift, because a byte of 128
  // or more shifted by 24 as an int would reach the sign bit.
  uint32_t offset = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
  // Stops the test before the comparison below could read four bytes past the end.
  ASSERT_LT(offset + 4, bytes.size());
  EXPECT_EQ(std::memcmp(bytes.data() + 4, "LWLY", 4), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + offset, "LWOB", 4), 0);
  // 4 + magic/version/count 12 + one layer: 34 fixed bytes, 45 pixel bytes, 15 alpha.
  EXPECT_EQ(offset, 4u + 12 + 34 + 45 + 15);
}

TEST(WatermarkObjectsFile, FileRoundTripAndMissingFile) {
  TempFolder dir;
  TImageVect a;
  MakeHolder(a);
  std::string error;
  ASSERT_TRUE(WriteWatermarkObjects(dir.File("Wobj.w"), a, error)) << error;
  TImageVect b;
  ASSERT_TRUE(ReadWatermarkObjects(dir.File("Wobj.w"), b, error)) << error;
  EXPECT_EQ(b.ObjectsCount(), 2);
  EXPECT_FALSE(ReadWatermarkObjects(dir.File("none.w"), b, error));
  EXPECT_FALSE(error.empty());
}

// Hostile variants of a good file: each is refused with a reason and leaves
// the view as it was.
TEST(WatermarkObjectsFile, HostileFilesAreRefusedAndLeaveTheViewAlone) {
  TImageVect a;
  MakeHolder(a);
  const std::vector<uint8_t> good = SerializeWatermarkObjects(a);
  const uint32_t offset = good[0] | good[1] << 8 | good[2] << 16 | uint32_t(good[3]) << 24;
  // Overwrites four bytes in little-endian order without a bounds check, so the position must lie
  // at least four bytes before the end.
  auto put32 = [](std::vector<uint8_t>& d, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  // The layer count follows the 4-byte offset, the magic and the version, hence 12. Layers start
  // at 16, with the bitmap width 25 bytes in and the height right after it. The object part has
  // its own 12-byte head, whose last field is the count. These positions must move with the
  // layout, or the cases damage other fields than their names say.
  const size_t layerCountAt = 12, bitmapWidthAt = 16 + 25, firstObject = offset + 12;
  const size_t textLenAt = firstObject + 17;
  const uint32_t textLen = uint32_t(a.Objects(0).Text.size());
  // The font name length follows the text bytes. With the offset at 110 the first object starts at
  // 122, the text length is at 139, and "Lumora" puts this field at 139 + 4 + 6 = 149.
  const size_t faceLenAt = textLenAt + 4 + textLen;

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  // The values aim at sums and products that overflow as well as at plain limits. 60000 x 60000
  // pixels of 3 bytes need 10.8 GB, beyond 32 bits, and a text length of 0xFFFFFFF0 added to
  // position 143 in 32 bits would wrap to 127. Offset 20 falls between the layer magic and the
  // object part.
  const Case cases[] = {
      {"empty", [](auto& d) { d.clear(); }},
      {"offset past the end", [&](auto& d) { put32(d, 0, uint32_t(d.size()) + 10); }},
      {"offset inside the layer part", [&](auto& d) { put32(d, 0, 20); }},
      {"offset of 0", [&](auto& d) { put32(d, 0, 0); }},
      {"huge layer count", [&](auto& d) { put32(d, layerCountAt, 0xFFFFFFFFu); }},
      {"no layers", [&](auto& d) { put32(d, layerCountAt, 0); }},
      {"huge bitmap", [&](auto& d) { put32(d, bitmapWidthAt, 60000); put32(d, bitmapWidthAt + 4, 60000); }},
      {"bitmap side above the limit", [&](auto& d) { put32(d, bitmapWidthAt, 70000); }},
      {"huge object count", [&](auto& d) { put32(d, offset + 8, 0x7FFFFFFFu); }},
      {"object count the file cannot hold", [&](auto& d) { put32(d, offset + 8, 4000); }},
      {"text without an end", [&](auto& d) { put32(d, textLenAt, 60000); }},
      {"text of 4 GB", [&](auto& d) { put32(d, textLenAt, 0xFFFFFFF0u); }},
      {"font name of 10 MB", [&](auto& d) { put32(d, faceLenAt, 10u << 20); }},
      {"cut inside the last object", [&](auto& d) { d.resize(d.size() - 5); }},
      {"cut inside the layer pixels", [&](auto& d) { d.resize(60); }},
      {"bad magic", [&](auto& d) { d[4] = 'X'; }},
      {"box right beyond 2^24", [&](auto& d) { put32(d, firstObject + 8, (1u << 24) + 1); }},
      {"box left at the integer minimum", [&](auto& d) { put32(d, firstObject, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = good;
    c.damage(d);
    TImageVect v;
    // The view starts with a 2 pixel wide layer and one object, unlike the 5 pixels and two
    // objects of the good file. Cases whose layer part is intact therefore show whether layers
    // were replaced before the objects had been checked.
    v.Layers(0).Bitmap()->Allocate(2, 2, ie24RGB);
    v.AddNewObject();
    std::string error;
    EXPECT_FALSE(ParseWatermarkObjects(d.data(), d.size(), v, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(v.ObjectsCount(), 1) << c.name;
    EXPECT_EQ(v.Layers(0).Bitmap()->Width(), 2) << c.name;
  }
}

TEST(WatermarkMessageFile, TwoLinesAndTheirReading) {
  TempFolder dir;
  TImageVect v;
  MakeHolder(v);
  // A space follows each text, the last one included, and the file keeps it.
  EXPECT_EQ(WatermarkSummary(v), "Lumora 水印 ");
  std::string error;
  const TColor colour = RGBColor(1, 2, 3);
  ASSERT_TRUE(WriteWatermarkMessage(dir.File("Wmsg.w"), colour, WatermarkSummary(v), error)) << error;
  EXPECT_EQ(apptest::ReadFile(dir.File("Wmsg.w")), std::to_string(colour) + "\nLumora 水印 \n");
  TColor c = 0;
  std::string summary;
  ASSERT_TRUE(ReadWatermarkMessage(dir.File("Wmsg.w"), c, summary));
  EXPECT_EQ(c, colour);
  EXPECT_EQ(summary, "Lumora 水印 ");

  struct Case {
    const char* text;
    bool ok;
    TColor colour;
    const char* summary;
  };
  // The reading drops a carriage return but keeps the summary's trailing space, allows spaces
  // around the number, and takes a missing second line as an empty summary. Negative, non-numeric,
  // absent and overflowing colours are refused.
  const Case cases[] = {
      {"16777215\r\nA B \r\n", true, 0xFFFFFF, "A B "},
      {" 42 \n", true, 42, ""},
      {"-1\nA \n", false, 0, ""},
      {"white\nA \n", false, 0, ""},
      {"", false, 0, ""},
      {"99999999999\n", false, 0, ""},
  };
  for (const Case& k : cases) {
    apptest::WriteFile(dir.File("m.w"), k.text);
    // Both outputs start with wrong values, so a successful read has to set them; for " 42 " the
    // "x" must become empty. After a refusal they are not checked.
    c = -5;
    summary = "x";
    EXPECT_EQ(ReadWatermarkMessage(dir.File("m.w"), c, summary), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(c, k.colour) << k.text;
      EXPECT_EQ(summary, k.summary) << k.text;
    }
  }
}

}  // namespace
}  // namespace lumora
