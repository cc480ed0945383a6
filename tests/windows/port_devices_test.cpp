// The real SetupAPI walk. Under wine the Ports class is usually empty; what
// matters is that the walk ends, with the list complete, and that whatever it
// lists goes through discovery's naming.

#include <gtest/gtest.h>

#include "comm/discovery.h"
#include "comm/win32/setupapi_devices.h"

namespace quorvan {
namespace {

TEST(SetupApiDevices, TheWalkEndsAndGivesWhatThePlatformHas) {
  DeviceListStatus status = DeviceListStatus::kNoList;
  const std::vector<PortDevice> devices = PresentPortDevices(&status);
  EXPECT_EQ(status, DeviceListStatus::kComplete);
  for (const PortDevice& device : devices) {
    std::string ids;
    for (const std::string& id : device.hardware_ids) ids += " " + id;
    RecordProperty("device", device.friendly_name + " |" + ids);
  }

  SetupApiDeviceList list;
  const DeviceNameList names = list.FriendlyNames();
  EXPECT_EQ(names.status, status);
  ASSERT_EQ(names.names.size(), devices.size());
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(names.names[i], DiscoveryName(devices[i]));
  // No detector here, and no made-up port either.
  EXPECT_EQ(FindDetectorPort(list), 0);
}

}  // namespace
}  // namespace quorvan
