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
};

// One of the ids is the detector's: kDetectorHardwareId in any letter case,
// alone or followed by further "&..." parts.
bool HasDetectorHardwareId(const PortDevice& device);

// The name discovery matches `device` by (see above).
std::string DiscoveryName(const PortDevice& device);

// The names of `devices` in their order, with the walk's status.
DeviceNameList DiscoveryNames(const std::vector<PortDevice>& devices, DeviceListStatus status);

}  // namespace quorvan
