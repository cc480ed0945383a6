/*
 * Tests the conversions between COM port numbers and device names, and the discovery helpers that
 * pick the detector's port from a device list and read a USB serial number from a device's
 * instance ids. Each test is table-driven: an array of inputs with expected results, checked in a
 * loop that streams the case into any failure message. The detector cases pass each device list
 * through DiscoveryNames first, so FindDetectorPort sees both the rewritten names and the walk's
 * status.
 */
#include <gtest/gtest.h>

#include "comm/com_port_name.h"
#include "comm/discovery.h"
#include "comm/port_devices.h"

namespace quorvan {
namespace {

TEST(ComPortName, NumberToDeviceName) {
  // Ports 1 to 4 keep the bare name, 5 and up take the device-namespace prefix; 260 & 0xFF is 4,
  // so after the uint8_t cast that case expects COM4.
  const std::pair<int, const char*> cases[] = {
      {1, "COM1"},          {4, "COM4"},           {5, "\\\\.\\COM5"},
      {12, "\\\\.\\COM12"}, {255, "\\\\.\\COM255"}, {260 & 0xFF, "COM4"},  // only the low 8 bits are kept
  };
  for (const auto& [number, name] : cases) EXPECT_EQ(ComDeviceName(static_cast<uint8_t>(number)), name) << number;
  // The longest name: four prefix characters plus the six of COM255.
  EXPECT_EQ(ComDeviceName(255).size(), 10u);
}

TEST(ComPortName, NameToNumber) {
  // Accepted are either prefix form, any letter case and numbers 1 to 255 with no leading zero;
  // spaces, signs, other prefixes and over-long numbers are refused, and one trailing colon counts
  // only without the prefix.
  const std::pair<const char*, std::optional<uint8_t>> cases[] = {
      {"COM7", 7},          {"\\\\.\\COM7", 7},  {"com7", 7},          {"\\\\.\\com12", 12},
      {"COM1", 1},          {"COM255", 255},     {"COM256", std::nullopt}, {"COM0", std::nullopt},
      {"COM07", std::nullopt}, {"COM", std::nullopt}, {" COM7", std::nullopt},
      {"COM7 ", std::nullopt}, {"COM-7", std::nullopt}, {"COM1000", std::nullopt}, {"/dev/ttyACM0", std::nullopt},
      {"\\\\?\\COM7", std::nullopt}, {"\\\\.\\", std::nullopt}, {"", std::nullopt}, {"LPT1", std::nullopt},
      // The DOS device form names the same port; the device namespace has none.
      {"COM7:", 7}, {"com12:", 12}, {"\\\\.\\COM7:", std::nullopt}, {"COM7::", std::nullopt}, {"COM:", std::nullopt},
      {":", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
  // Every number survives the round trip through its device name.
  for (int n = 1; n <= 255; ++n) EXPECT_EQ(ComPortNumber(ComDeviceName(static_cast<uint8_t>(n))), n);
}

TEST(PortDevices, TheDetectorIsFoundByItsNameOrByItsUsbId) {
  struct Case {
    const char* what;
    std::vector<PortDevice> devices;
    std::vector<std::string> names;
    // The port FindDetectorPort should return; 0 when the list holds no detector.
    int32_t port;
  };
  // The detector's USB id, with and without its revision part; a device carrying either id is
  // renamed to the detector's driver name when its own name has a port.
  const std::vector<std::string> st_ids = {"USB\\VID_0483&PID_5740&REV_0200", "USB\\VID_0483&PID_5740"};
  const Case cases[] = {
      {"the driver's own name",
       {{"Communications Port (COM1)", {"ACPI\\PNP0501"}}, {"STMicroelectronics Virtual COM Port (COM5)", st_ids}},
       {"Communications Port (COM1)", "STMicroelectronics Virtual COM Port (COM5)"},
       5},
      {"Windows' own driver",
       {{"USB Serial Device (COM9)", st_ids}},
       {"STMicroelectronics Virtual COM Port (COM9)"},
       9},
      {"id in another letter case, no revision",
       {{"USB Serial Device (COM12)", {"usb\\vid_0483&pid_5740"}}},
       {"STMicroelectronics Virtual COM Port (COM12)"},
       12},
      {"another product of the same maker",
       {{"USB Serial Device (COM3)", {"USB\\VID_0483&PID_5741&REV_0100"}}},
       {"USB Serial Device (COM3)"},
       0},
      {"an id that only begins like the detector's",
       {{"USB Serial Device (COM3)", {"USB\\VID_0483&PID_57401"}}},
       {"USB Serial Device (COM3)"},
       0},
      {"the detector's id without a port in its name",
       {{"USB Serial Device", st_ids}},
       {"USB Serial Device"},
       0},
      {"the first of two detectors wins",
       {{"USB Serial Device (COM7)", st_ids}, {"STMicroelectronics Virtual COM Port (COM4)", st_ids}},
       {"STMicroelectronics Virtual COM Port (COM7)", "STMicroelectronics Virtual COM Port (COM4)"},
       7},
      {"no friendly name", {{"", st_ids}}, {""}, 0},
      {"none at all", {}, {}, 0},
  };
  for (const Case& c : cases) {
    // With kComplete the result rests on the listed devices alone.
    const DeviceNameList list = DiscoveryNames(c.devices, DeviceListStatus::kComplete);
    EXPECT_EQ(list.names, c.names) << c.what;
    EXPECT_EQ(FindDetectorPort(list), c.port) << c.what;
  }
  // The walk's status goes through unchanged: no list still means port 1.
  EXPECT_EQ(FindDetectorPort(DiscoveryNames({}, DeviceListStatus::kNoList)), 1);
  // Even with a device listed, a failed walk still answers port 1.
  EXPECT_EQ(FindDetectorPort(DiscoveryNames({{"USB Serial Device (COM3)", {}}}, DeviceListStatus::kWalkError)), 1);
}

TEST(PortDevices, TheSerialNumberIsTheLastPartOfTheUsbDevicesInstanceId) {
  struct Case {
    const char* what;
    std::vector<std::string> instance_ids;  // the port's, then those above it
    std::string serial;
  };
  // The serial comes from the part after the last backslash of the first USB id that names no
  // interface; a part holding '&' counts as made up and gives an empty serial.
  const Case cases[] = {
      {"port on an interface of the device",
       {"USB\\VID_0483&PID_5740&MI_00\\6&1A2B3C4D&0&0000", "USB\\VID_0483&PID_5740\\3571A0B1"}, "3571A0B1"},
      {"port on the device itself", {"USB\\VID_0483&PID_5740\\206A39A55741"}, "206A39A55741"},
      {"no serial number: Windows made the part up", {"USB\\VID_0483&PID_5740\\5&2A3B4C5D&0&2"}, ""},
      {"an interface and nothing above it", {"USB\\VID_0483&PID_5740&MI_00\\6&1A2B3C4D&0&0000"}, ""},
      {"letter case of the bus name", {"usb\\vid_0483&pid_5740\\ABC 12"}, "ABC 12"},
      {"not on USB", {"ACPI\\PNP0501\\1", "ROOT\\ACPI_HAL\\0000"}, ""},
      {"a USB id without a part after it", {"USB\\VID_0483&PID_5740"}, ""},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    // Only instance_ids matter to UsbSerialNumberOf here; the other fields stay default.
    PortDevice device;
    device.instance_ids = c.instance_ids;
    EXPECT_EQ(UsbSerialNumberOf(device), c.serial) << c.what;
  }
}

}  // namespace
}  // namespace quorvan
