// update --verify's judgement of the settings a restarted detector reports.

#include <gtest/gtest.h>

#include "cli/verify.h"

namespace quorvan::cli {
namespace {

constexpr uint8_t kSpeedList = 1, kRadiusList = 3;

TEST(Verify, SettingsTheDetectorReportsAreComparedWithTheBlockSent) {
  // The reply carries positions for some fields and values for others.
  const std::array<uint8_t, kSettingsCount> reply = {5, 2, 5, 10, 4, 5, 4, 24, 3, 1, 0, 1, 1, 1, 8, 130};
  DeviceSettings same;
  same.AtoRadius = 150;
  same.Zone = 5;
  same.Clock = 24;
  same.Osl = 3;
  same.BandKa = 1;
  same.AtoSpeed = 130;
  struct Case {
    const char* name;
    uint8_t model_code;
    DeviceSettings sent;
    std::vector<std::string> differences;
  };
  DeviceSettings zone = same;
  zone.Zone = 3;
  DeviceSettings two = same;
  two.Ospd = 130;
  two.AtoSpeed = 80;
  DeviceSettings radius = same;
  radius.AtoRadius = 200;
  const Case cases[] = {
      {"as sent", kSpeedList, same, {}},
      {"one field", kSpeedList, zone, {"Zone: sent 3, reports 5"}},
      {"two fields, in field order", kSpeedList, two, {"Ospd: sent 130, reports 120", "AtoSpeed: sent 80, reports 130"}},
      {"a field the model has no list for is not compared", kSpeedList, radius, {}},
      {"but is on a model that has one", kRadiusList, radius, {"AtoRadius: sent 200, reports 150"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SettingsDifferences(reply, c.sent, c.model_code), c.differences);
  }
}

}  // namespace
}  // namespace quorvan::cli
