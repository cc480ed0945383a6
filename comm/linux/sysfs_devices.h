#pragma once
// The Linux list of present detectors: tty devices whose USB parent is
// 0483:5740, found in sysfs and presented under the driver's friendly name
// "STMicroelectronics Virtual COM Port (COMn)", n from the port table
// (/dev/ttyACMk is number k+1). The name matching and number parsing of
// comm/discovery.h then work on them unchanged.
//
// The roots are injectable so tests can build a small tree in a temp folder.
// Nothing here opens a device: checking must not disturb the detector.

#include <cstdint>
#include <string>
#include <vector>

#include "comm/discovery.h"
#include "comm/error.h"
#include "comm/linux/sysfs.h"
#include "comm/port_table.h"

namespace quorvan {

inline constexpr std::string_view kDetectorUsbVendor = "0483";
inline constexpr std::string_view kDetectorUsbProduct = "5740";

struct PortCandidate {
  std::string tty;            // kernel name, "ttyACM0"
  std::string device_path;    // "/dev/ttyACM0", the path the port table knows
  int32_t number = 0;         // port number; 0 when the port table has no room
  std::string friendly_name;  // "STMicroelectronics Virtual COM Port (COM1)"
};

class SysfsDeviceList final : public DeviceList {
 public:
  explicit SysfsDeviceList(PortTable& ports, SystemRoots roots = {});

  // Friendly names of the detectors' ttys, in port-number order. kNoList when
  // <sys>/class/tty cannot be read, kWalkError when reading it fails midway.
  DeviceNameList FriendlyNames() override;

  // The same ports, those without a number included (last). Whether one can
  // be used is the doctor's to tell (app/linux/doctor_probe.h).
  std::vector<PortCandidate> Candidates();

 private:
  struct Walk {
    DeviceListStatus status = DeviceListStatus::kComplete;
    std::vector<PortCandidate> ports;
  };
  Walk WalkTtys();

  PortTable& ports_;
  SystemRoots roots_;
};

// True when a USB device 0483:5740 is present, with or without a tty
// (without one, the cdc_acm driver has not taken it).
bool UsbDetectorPresent(const SystemRoots& roots);

}  // namespace quorvan
