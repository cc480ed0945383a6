#include "comm/port_devices.h"

#include "comm/com_port_name.h"

namespace quorvan {

bool HasDetectorHardwareId(const PortDevice& device) {
  for (std::string_view id : device.hardware_ids) {
    if (!StartsWithNoCase(id, kDetectorHardwareId)) continue;
    id.remove_prefix(kDetectorHardwareId.size());
    if (id.empty() || id.front() == '&') return true;
  }
  return false;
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
