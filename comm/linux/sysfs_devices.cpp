#include "comm/linux/sysfs_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>


namespace quorvan {
namespace fs = std::filesystem;
namespace {

bool SameHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsDetectorUsbDevice(const fs::path& dir) {
  return SameHex(ReadAttribute(dir / "idVendor"), kDetectorUsbVendor) &&
         SameHex(ReadAttribute(dir / "idProduct"), kDetectorUsbProduct);
}

// Whether the tty at `entry` (a /sys/class/tty member) sits on the detector.
bool OnDetector(const fs::path& entry, const fs::path& sys_root) {
  const std::optional<fs::path> usb = UsbDeviceAbove(entry / "device", sys_root);
  return usb && IsDetectorUsbDevice(*usb);
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

SysfsDeviceList::SysfsDeviceList(PortTable& ports, SystemRoots roots)
    : ports_(ports), roots_(std::move(roots)) {}

SysfsDeviceList::Walk SysfsDeviceList::WalkTtys() {
  Walk walk;
  std::error_code ec;
  const fs::path sys_root = fs::canonical(roots_.sys, ec);
  const fs::path class_tty = fs::path(roots_.sys) / "class" / "tty";
  fs::directory_iterator it(class_tty, ec);
  if (ec) {
    walk.status = DeviceListStatus::kNoList;
    return walk;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    if (!OnDetector(entry, sys_root)) continue;
    PortCandidate port;
    port.tty = entry.filename().string();
    port.device_path = "/dev/" + port.tty;
    // ttyACM255 and above would need a number past 255: the port table would
    // enter them under a free number that a lower ttyACM already claims.
    const std::string_view acm = "ttyACM";
    const bool acm_out_of_range = port.tty.compare(0, acm.size(), acm) == 0 &&
                                  AllDigits(std::string_view(port.tty).substr(acm.size())) &&
                                  (port.tty.size() - acm.size() > 3 || std::stoi(port.tty.substr(acm.size())) > 254);
    if (!acm_out_of_range) {
      if (std::optional<uint8_t> number = ports_.Enter(port.device_path)) port.number = *number;
    }
    walk.ports.push_back(std::move(port));
  }
  if (ec) walk.status = DeviceListStatus::kWalkError;
  // The kernel lists in no particular order; port order is what people expect
  // when two detectors are attached. A port without a number comes last.
  std::stable_sort(walk.ports.begin(), walk.ports.end(), [](const PortCandidate& a, const PortCandidate& b) {
    return static_cast<uint32_t>(a.number - 1) < static_cast<uint32_t>(b.number - 1);
  });
  for (PortCandidate& port : walk.ports) {
    // Without a number the port cannot be named the driver's way; it is still
    // listed as a candidate, but never matched.
    if (port.number > 0) {
      port.friendly_name = DetectorFriendlyName(port.number);
    }
  }
  return walk;
}

DeviceNameList SysfsDeviceList::FriendlyNames() {
  Walk walk = WalkTtys();
  DeviceNameList list;
  list.status = walk.status;
  for (PortCandidate& port : walk.ports) {
    if (!port.friendly_name.empty()) list.names.push_back(std::move(port.friendly_name));
  }
  return list;
}

std::vector<PortCandidate> SysfsDeviceList::Candidates() { return WalkTtys().ports; }

bool UsbDetectorPresent(const SystemRoots& roots) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots.sys) / "bus" / "usb" / "devices", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsDetectorUsbDevice(it->path())) return true;
  }
  return false;
}

}  // namespace quorvan
