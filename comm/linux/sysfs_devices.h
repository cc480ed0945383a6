#pragma once
// The Linux list of present detectors: tty devices whose USB parent is
// 0483:5740, found in sysfs. A port is its device path; Linux gives it no
// other name, and none is made up for it.
//
// The roots are injectable so tests can build a small tree in a temp folder.
// Nothing here opens a device: checking must not disturb the detector.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/error.h"
#include "comm/linux/sysfs.h"

namespace quorvan {

inline constexpr std::string_view kDetectorUsbVendor = "0483";
inline constexpr std::string_view kDetectorUsbProduct = "5740";

struct PortCandidate {
  std::string tty;          // kernel name, "ttyACM0"
  std::string device_path;  // "/dev/ttyACM0", what the port opens by
};

class SysfsDeviceList {
 public:
  explicit SysfsDeviceList(SystemRoots roots = {});

  // The detectors' ttys in the order of their names, numbers by value
  // (ttyACM2 before ttyACM10). Empty when <sys>/class/tty cannot be read;
  // when reading it fails midway, those found before. Whether one can be
  // used is the doctor's to tell (app/linux/doctor_probe.h).
  std::vector<PortCandidate> Candidates();

  // The first candidate's device path; empty when there is none.
  std::string FirstDetector();

 private:
  SystemRoots roots_;
};

// True when a USB device 0483:5740 is present, with or without a tty
// (without one, the cdc_acm driver has not taken it).
bool UsbDetectorPresent(const SystemRoots& roots);

}  // namespace quorvan
