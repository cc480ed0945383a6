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
  // What may keep a port from use is the doctor's finding, said once.
  std::vector<DetectorPort> found;
  for (PortCheckFacts& port : HostFacts(ports, std::nullopt).ports) {
    DetectorPort detector;
    detector.number = port.number;
    detector.friendly_name = port.number > 0 ? DetectorFriendlyName(port.number) : std::string();
    detector.problem = PortProblem(port);
    if (detector.problem.code == ErrorCode::Busy) detector.holder = port.holders.front();
    detector.path = std::move(port.path);
    found.push_back(std::move(detector));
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
