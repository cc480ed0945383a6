#pragma once
// Reading sysfs and /proc: a device's attributes, the USB device above a
// device, the processes that hold a device open or go by a name. Discovery
// and the doctor both read through these. The roots are injectable so tests
// can build a small tree in a temp folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

struct SystemRoots {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
};

// The first line of a sysfs or /proc file, without trailing carriage
// returns and spaces; empty when it cannot be read.
std::string ReadAttribute(const std::filesystem::path& file);

// The USB device (the folder with idVendor and idProduct) at or above the
// sysfs device `device` (a link is followed); nothing when there is none
// within a few levels, or when the walk would go above `stop_at`.
std::optional<std::filesystem::path> UsbDeviceAbove(const std::filesystem::path& device,
                                                    const std::filesystem::path& stop_at = {});

// "vvvv:pppp" of a USB device folder, in lower case.
std::string UsbIds(const std::filesystem::path& usb_device);

// The USB serial number of the device behind the tty at `device_path`
// (links followed: "/dev/ttyACM0", a link to it); empty when there is no USB
// device behind it (a pseudo-terminal) or it gives no serial number.
std::string UsbSerialOfTty(const SystemRoots& roots, const std::string& device_path);

// Processes (other than this one) that hold `device_path` open, as
// "name (pid N)". Only processes whose descriptors we may read are seen.
std::vector<std::string> ProcessesHolding(const SystemRoots& roots, const std::string& device_path);

// True when a process named `name` (its comm, e.g. "ModemManager") runs.
bool ProcessRunning(const SystemRoots& roots, std::string_view name);

}  // namespace quorvan
