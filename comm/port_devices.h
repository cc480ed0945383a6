#pragma once
// The devices of Windows' Ports class, as SetupAPI lists them, and the names
// discovery matches them by. The detector is the device whose friendly name
// holds the driver's name, as everywhere. Windows 10 and later also serve it
// with their own USB serial driver, under a name like "USB Serial Device
// (COM5)": a device with the detector's USB id is then named as the driver
// would name it, with its own "(COMn)" part, so that the same matching and
// port-number reading find it and no driver installer is started for a
// detector that works.

#include <string>
#include <string_view>
#include <vector>

#include "comm/discovery.h"

namespace quorvan {

inline constexpr std::string_view kDetectorHardwareId = "USB\\VID_0483&PID_5740";

struct PortDevice {
  std::string friendly_name;              // UTF-8; empty when the device has none
  std::vector<std::string> hardware_ids;  // "USB\VID_0483&PID_5740&REV_0200", ...
  // The device instance ids of the port and of the devices above it, nearest
  // first: "USB\VID_0483&PID_5740&MI_00\6&1a2b3c&0&0000",
  // "USB\VID_0483&PID_5740\3571A0B1".
  std::vector<std::string> instance_ids = {};
};

// One of the ids is the detector's: kDetectorHardwareId in any letter case,
// alone or followed by further "&..." parts.
bool HasDetectorHardwareId(const PortDevice& device);

// The USB serial number of the USB device the port is on: the last part of
// the nearest instance id that names a whole USB device
// ("USB\VID_0483&PID_5740\<serial>"), not one of its interfaces ("&MI_nn").
// Empty when there is none, or when Windows made that part up for a device
// without a serial number (such a part holds '&').
std::string UsbSerialNumberOf(const PortDevice& device);

// The name discovery matches `device` by (see above).
std::string DiscoveryName(const PortDevice& device);

// The names of `devices` in their order, with the walk's status.
DeviceNameList DiscoveryNames(const std::vector<PortDevice>& devices, DeviceListStatus status);

}  // namespace quorvan
