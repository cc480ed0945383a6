#pragma once
// HostProbe for Linux: reads sysfs, /dev and /proc (roots injectable for
// tests) and the process's groups. Opens no device.

#include "app/startup.h"
#include "comm/linux/sysfs_devices.h"
#include "comm/port_table.h"

namespace quorvan {

class LinuxHostProbe final : public HostProbe {
 public:
  explicit LinuxHostProbe(PortTable& ports, SystemRoots roots = {});
  HostFacts Probe() override;

 private:
  PortTable& ports_;
  SystemRoots roots_;
};

// The group that owns serial ports on this system ("dialout", or "uucp" where
// that is the custom) when this process is not in it and not root; nothing
// when it is, or when no such group exists.
std::optional<std::string> MissingSerialGroup();

}  // namespace quorvan
