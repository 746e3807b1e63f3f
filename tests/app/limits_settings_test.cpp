// The "Limits" key of Convert.ini: read, written back, put in force; a text
// that does not parse leaves the defaults in force.
#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "app_test_util.h"
#include "image/limits.h"

namespace lumora {
namespace {

TEST(LimitsSetting, ReadWrittenAndApplied) {
  apptest::TempFolder dir;
  const std::string ini = dir.File("Convert.ini");
  apptest::WriteFile(ini, "[CONVERT]\r\nType=4\r\nLimits=pixels=5M,frames=7\r\n");
  TConvertSettings s;
  ReadConvertIni(ini, s, 0, dir.Dir());
  EXPECT_EQ(s.Limits, "pixels=5M,frames=7");
  const TIELimits saved = IELimits();
  std::string error;
  ASSERT_TRUE(ApplySettingsLimits(s, error)) << error;
  EXPECT_EQ(IELimits().Pixels, 5000000);
  EXPECT_EQ(IELimits().Frames, 7);
  EXPECT_EQ(IELimits().Width, TIELimits().Width) << "limits not named keep their defaults";

  ASSERT_TRUE(WriteConvertIni(ini, s));
  TConvertSettings again;
  ReadConvertIni(ini, again, 0, dir.Dir());
  EXPECT_EQ(again.Limits, "pixels=5M,frames=7");

  again.Limits = "pixels=lots";
  EXPECT_FALSE(ApplySettingsLimits(again, error));
  EXPECT_NE(error.find("pixels"), std::string::npos);
  EXPECT_EQ(IELimits().Pixels, TIELimits().Pixels);
  IESetLimits(saved);
}

}  // namespace
}  // namespace lumora
