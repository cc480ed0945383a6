#include "comm/linux/sysfs_devices.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "comm/posix/errno_error.h"

namespace quorvan {
namespace fs = std::filesystem;
namespace {

// A tty's device link points at its USB interface; the USB device with the
// ids is that interface's parent. Three levels cover a hub-less and a hubbed
// layout alike without wandering up to the host controller's own ids.
constexpr int kUsbParentSearchDepth = 3;

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool SameHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsDetectorUsbDevice(const fs::path& dir) {
  return SameHex(ReadFirstLine(dir / "idVendor"), kDetectorUsbVendor) &&
         SameHex(ReadFirstLine(dir / "idProduct"), kDetectorUsbProduct);
}

// Whether the tty at `entry` (a /sys/class/tty member) sits on the detector.
bool OnDetector(const fs::path& entry, const fs::path& sys_root) {
  std::error_code ec;
  const fs::path device = fs::canonical(entry / "device", ec);
  if (ec) return false;  // virtual terminals, ptys: no device behind them
  fs::path dir = device;
  for (int level = 0; level <= kUsbParentSearchDepth; ++level) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) {
      return IsDetectorUsbDevice(dir);
    }
    if (dir == sys_root || !dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return false;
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
      port.friendly_name = std::string(kDetectorMatchText) + " (COM" + std::to_string(port.number) + ")";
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

std::vector<PortCandidate> SysfsDeviceList::Candidates() {
  std::vector<PortCandidate> ports = WalkTtys().ports;
  for (PortCandidate& port : ports) {
    const std::string context = "open " + port.device_path;
    const std::string node = (fs::path(roots_.dev) / port.tty).string();
    if (port.number == 0) {
      port.problem = MakeError(ErrorCode::Io, "number for " + port.device_path + ": all port numbers taken");
      continue;
    }
    if (access(node.c_str(), R_OK | W_OK) != 0) {
      port.problem = ErrorFromErrno(errno, context, OsOperation::kOpening);
      continue;
    }
    std::vector<std::string> holders = ProcessesHolding(roots_, node);
    if (!holders.empty()) {
      port.problem = MakeError(ErrorCode::Busy, context);
      port.holder = holders.front();
    }
  }
  return ports;
}

bool UsbDetectorPresent(const SystemRoots& roots) {
  std::error_code ec;
  for (fs::directory_iterator it(fs::path(roots.sys) / "bus" / "usb" / "devices", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsDetectorUsbDevice(it->path())) return true;
  }
  return false;
}

std::vector<std::string> ProcessesHolding(const SystemRoots& roots, const std::string& device_path) {
  std::vector<std::string> holders;
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (fs::directory_iterator proc(roots.proc, ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    if (!AllDigits(pid) || pid == self) continue;
    std::error_code fd_ec;  // other users' descriptors are not ours to read
    for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd->path(), link_ec);
      if (!link_ec && target == device_path) {
        holders.push_back(ReadFirstLine(proc->path() / "comm") + " (pid " + pid + ")");
        break;
      }
    }
  }
  return holders;
}

bool ProcessRunning(const SystemRoots& roots, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator proc(roots.proc, ec), end; !ec && proc != end; proc.increment(ec)) {
    if (AllDigits(proc->path().filename().string()) && ReadFirstLine(proc->path() / "comm") == name) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvan
