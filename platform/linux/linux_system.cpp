#include "platform/linux/linux_system.h"

#include "app/posix/sound_tool.h"
#include "comm/linux/sysfs_devices.h"
#include "comm/posix/posix_serial_port.h"

namespace quorvan::platform {

LinuxSystem::LinuxSystem(DoctorSystem where) : where_(std::move(where)) {}

std::unique_ptr<SerialPort> LinuxSystem::MakeSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::unique_ptr<DeviceList> LinuxSystem::MakeDeviceList(PortTable& ports) {
  return std::make_unique<SysfsDeviceList>(ports, where_.roots);
}

std::vector<DetectorPort> LinuxSystem::DetectorPorts(PortTable& ports) {
  std::vector<DetectorPort> found;
  for (PortCandidate& c : SysfsDeviceList(ports, where_.roots).Candidates()) {
    found.push_back({c.number, std::move(c.device_path), std::move(c.friendly_name), std::move(c.problem),
                     std::move(c.holder)});
  }
  return found;
}

DoctorFacts LinuxSystem::HostFacts(PortTable& ports, const std::optional<std::string>& given_port) {
  return GatherDoctorFacts(ports, where_, DoctorUser::Current(), given_port);
}

ProgramStart LinuxSystem::StartSoundTool() {
  SoundToolStart start = quorvan::StartSoundTool();
  return {start.started, std::move(start.path), std::move(start.error)};
}

System& ThisSystem() {
  static LinuxSystem system;
  return system;
}

}  // namespace quorvan::platform
