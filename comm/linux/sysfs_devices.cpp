/*
 * Lists the ttys that sit on the detector's USB device. Candidates walks the tty class folder,
 * keeps each entry whose USB ancestor has the detector's vendor and product ids, and sorts them in
 * natural name order; FirstDetector takes the first of that order. UsbDetectorPresent only asks
 * whether such a USB device is attached at all.
 */
#include "comm/linux/sysfs_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace quorvan {
namespace fs = std::filesystem;
namespace {

bool SameHex(std::string_view a, std::string_view b) {
  // Case-insensitive, so "ABCD" and "abcd" compare equal; different lengths never match.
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
  // The system root bounds the walk, so a tty never matches on ids found above it.
  const std::optional<fs::path> usb = UsbDeviceAbove(entry / "device", sys_root);
  return usb && IsDetectorUsbDevice(*usb);
}

// Kernel names compared with their digit runs read as numbers, so that the
// order is the one people count in: ttyACM2 before ttyACM10.
bool NameBefore(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Leading zeros are skipped, so "ttyS01" and "ttyS1" hold equal numbers and the scan goes on
      // past them.
      size_t ie = i, je = j;
      while (ie < a.size() && a[ie] == '0') ++ie;
      while (je < b.size() && b[je] == '0') ++je;
      size_t id = ie, jd = je;
      while (id < a.size() && digit(a[id])) ++id;
      while (jd < b.size() && digit(b[jd])) ++jd;
      const std::string_view na = a.substr(ie, id - ie), nb = b.substr(je, jd - je);
      // A longer digit run is the larger number: "10" against "2" is decided by length, so ttyACM2
      // sorts first.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = id;
      j = jd;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one name is a prefix of the other, the one with fewer characters left comes first; equal
  // remainders give false, as a strict order needs.
  return a.size() - i < b.size() - j;
}

}  // namespace

SysfsDeviceList::SysfsDeviceList(SystemRoots roots) : roots_(std::move(roots)) {}

std::vector<PortCandidate> SysfsDeviceList::Candidates() {
  std::vector<PortCandidate> ports;
  std::error_code ec;
  const fs::path sys_root = fs::canonical(roots_.sys, ec);
  const fs::path class_tty = fs::path(roots_.sys) / "class" / "tty";
  fs::directory_iterator it(class_tty, ec);
  if (ec) return ports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An increment error ends the listing; the ttys already found are still sorted and returned.
    if (ec) break;
    const fs::path entry = it->path();
    if (!OnDetector(entry, sys_root)) continue;
    PortCandidate port;
    port.tty = entry.filename().string();
    port.device_path = "/dev/" + port.tty;
    ports.push_back(std::move(port));
  }
  // The kernel lists in no particular order; name order is what people
  // expect when two detectors are attached.
  std::sort(ports.begin(), ports.end(),
            [](const PortCandidate& a, const PortCandidate& b) { return NameBefore(a.tty, b.tty); });
  return ports;
}

std::string SysfsDeviceList::FirstDetector() {
  std::vector<PortCandidate> ports = Candidates();
  return ports.empty() ? std::string() : std::move(ports.front().device_path);
}

bool UsbDetectorPresent(const SystemRoots& roots) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots.sys) / "bus" / "usb" / "devices", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsDetectorUsbDevice(it->path())) return true;
  }
  return false;
}

}  // namespace quorvan
