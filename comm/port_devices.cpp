/*
 * Decides from a Windows port device's ids whether it is the detector, and reads its USB serial
 * number from the instance ids. It also gives a detector the name discovery matches it by.
 * DiscoveryNames applies DiscoveryName to each device in turn and keeps the walk's status.
 */
#include "comm/port_devices.h"

#include "comm/com_port_name.h"

namespace quorvan {

bool HasDetectorHardwareId(const PortDevice& device) {
  for (std::string_view id : device.hardware_ids) {
    if (!StartsWithNoCase(id, kDetectorHardwareId)) continue;
    id.remove_prefix(kDetectorHardwareId.size());
    // The prefix must end the id or be followed by '&', so "USB\VID_0483&PID_57401" does not
    // count.
    if (id.empty() || id.front() == '&') return true;
  }
  return false;
}

std::string UsbSerialNumberOf(const PortDevice& device) {
  for (std::string_view id : device.instance_ids) {
    if (!StartsWithNoCase(id, "USB\\")) continue;
    const size_t first = id.find('\\');
    const size_t last = id.rfind('\\');
    // An id with only one backslash has no instance part after the hardware part.
    if (last == first) continue;
    const std::string_view hardware = id.substr(first + 1, last - first - 1);
    bool interface = false;
    // Any "&MI_" part marks an interface rather than the whole device, so
    // "VID_0483&PID_5740&MI_00" is skipped and the search goes on to the next, outer id.
    for (size_t at = hardware.find('&'); at != std::string_view::npos; at = hardware.find('&', at + 1)) {
      interface |= StartsWithNoCase(hardware.substr(at), "&MI_");
    }
    if (interface) continue;
    const std::string_view serial = id.substr(last + 1);
    return serial.find('&') == std::string_view::npos ? std::string(serial) : std::string();
  }
  return {};
}

std::string DiscoveryName(const PortDevice& device) {
  const std::string& name = device.friendly_name;
  if (name.find(kDetectorMatchText) != std::string::npos || !HasDetectorHardwareId(device)) return name;
  // Without a "(COMn)" part there is no port to name: left as it is, the
  // device does not match, as a name without the port would not either.
  const size_t marker = name.find(kPortMarker);
  if (marker == std::string::npos) return name;
  return std::string(kDetectorMatchText) + " " + name.substr(marker);
}

DeviceNameList DiscoveryNames(const std::vector<PortDevice>& devices, DeviceListStatus status) {
  DeviceNameList list;
  list.status = status;
  list.names.reserve(devices.size());
  for (const PortDevice& device : devices) list.names.push_back(DiscoveryName(device));
  return list;
}

}  // namespace quorvan
