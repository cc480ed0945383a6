/*
 * Reads the Linux device tree and process table under injectable roots. ReadAttribute takes the
 * first line of a file, UsbDeviceAbove climbs from a device to the first folder carrying USB ids,
 * and the tty and process queries build on these two. Each failure becomes an empty or absent
 * result rather than an error.
 */
#include "comm/linux/sysfs.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace quorvan {
namespace fs = std::filesystem;
namespace {

// A tty's device link points at its USB interface; the USB device with the
// ids is that interface's parent. A few levels cover a hub-less, a hubbed and
// a composite layout alike without wandering up to the host controller's own
// ids.
constexpr int kUsbParentSearchDepth = 3;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  // getline drops the newline and the loop below trims trailing carriage returns and spaces, so
  // "0483 \r" becomes "0483"; an unreadable file gives empty.
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

std::optional<fs::path> UsbDeviceAbove(const fs::path& device, const fs::path& stop_at) {
  std::error_code ec;
  fs::path dir = fs::canonical(device, ec);
  if (ec) return std::nullopt;  // virtual terminals, ptys: no device behind them
  // Levels 0 through the depth are checked, so the starting folder and up to three parents.
  for (int level = 0; level <= kUsbParentSearchDepth; ++level) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
    // The walk stops at stop_at itself after checking it, or at the filesystem root; an empty
    // stop_at never equals a canonical path, so then only depth and root limit it.
    if (dir == stop_at || !dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

std::string UsbIds(const fs::path& usb_device) {
  return Lower(ReadAttribute(usb_device / "idVendor")) + ":" + Lower(ReadAttribute(usb_device / "idProduct"));
}

std::string UsbSerialOfTty(const SystemRoots& roots, const std::string& device_path) {
  std::error_code ec;
  const fs::path node = fs::canonical(device_path, ec);
  if (ec || !node.has_filename()) return {};
  const fs::path tty = fs::path(roots.sys) / "class" / "tty" / node.filename();
  const std::optional<fs::path> usb = UsbDeviceAbove(tty / "device");
  return usb ? ReadAttribute(*usb / "serial") : std::string();
}

std::vector<std::string> ProcessesHolding(const SystemRoots& roots, const std::string& device_path) {
  std::vector<std::string> holders;
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (fs::directory_iterator proc(roots.proc, ec), end; !ec && proc != end; proc.increment(ec)) {
    const std::string pid = proc->path().filename().string();
    // Pids are the all-digit entries; this process is skipped so its own open port is not
    // reported.
    if (!AllDigits(pid) || pid == self) continue;
    std::error_code fd_ec;  // other users' descriptors are not ours to read
    for (fs::directory_iterator fd(proc->path() / "fd", fd_ec); !fd_ec && fd != end; fd.increment(fd_ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(fd->path(), link_ec);
      // Compared with the link target as written, so device_path must be spelled as the kernel
      // reports it; one match per process is enough.
      if (!link_ec && target == device_path) {
        holders.push_back(ReadAttribute(proc->path() / "comm") + " (pid " + pid + ")");
        break;
      }
    }
  }
  return holders;
}

bool ProcessRunning(const SystemRoots& roots, std::string_view name) {
  std::error_code ec;
  for (fs::directory_iterator proc(roots.proc, ec), end; !ec && proc != end; proc.increment(ec)) {
    if (AllDigits(proc->path().filename().string()) && ReadAttribute(proc->path() / "comm") == name) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvan
