#include "comm/port_devices.h"

namespace quorvan {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

}  // namespace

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
