#include "platform/linux/linux_system.h"

#include "app/sound_tool.h"
#include "comm/linux/sysfs_devices.h"
#include "comm/posix/posix_serial_port.h"
#include "platform/files.h"
#include "platform/linux/detector_watch.h"

#include <errno.h>
#include <unistd.h>

#include <filesystem>

namespace quorvan::platform {

LinuxSystem::LinuxSystem(DoctorSystem where) : where_(std::move(where)) {}

std::unique_ptr<SerialPort> LinuxSystem::MakeSerialPort() { return std::make_unique<PosixSerialPort>(); }

std::string LinuxSystem::FindDetector() { return SysfsDeviceList(where_.roots).FirstDetector(); }

std::vector<DetectorPort> LinuxSystem::DetectorPorts() {
  // What may keep a port from use is the doctor's finding, said once.
  std::vector<DetectorPort> found;
  for (PortCheckFacts& port : HostFacts(std::nullopt).ports) {
    DetectorPort detector;
    detector.usb_ids = port.usb_ids;
    detector.usb_serial = port.usb_serial;
    detector.problem = PortProblem(port);
    if (detector.problem.code == ErrorCode::Busy) detector.holder = port.holders.front();
    detector.path = std::move(port.path);
    found.push_back(std::move(detector));
  }
  return found;
}

DoctorFacts LinuxSystem::HostFacts(const std::optional<std::string>& given_port) {
  return GatherDoctorFacts(where_, DoctorUser::Current(), given_port);
}

ProgramStart LinuxSystem::StartSoundTool(const std::string& update_folder) {
  SoundToolStart start = quorvan::StartSoundTool(update_folder);
  return {start.started, std::move(start.path), std::move(start.error)};
}

std::unique_ptr<DetectorWatch> LinuxSystem::WatchForDetector(const std::string& path) {
  if (!path.empty()) return LinuxDetectorWatch::ForPath(path);
  // Without udev, the names created in /dev: any tty wakes the waiter, who
  // looks again in sysfs.
  return LinuxDetectorWatch::ForAnyDetector(MakeUdevEventSource(nullptr));
}

std::string LinuxSystem::UsbSerialNumber(const std::string& path) { return UsbSerialOfTty(where_.roots, path); }

Error LinuxSystem::AppendRecord(const std::string& path, std::string_view record) {
  return platform::AppendRecord(path, record);
}

Error LinuxSystem::PortPresence(const std::string& path) {
  if (access(path.c_str(), R_OK | W_OK) == 0) return Ok();
  const int err = errno;
  if (err == ENOENT || err == ENOTDIR) return MakeError(ErrorCode::NotFound, "open " + path, err);
  if (err == EACCES) return MakeError(ErrorCode::PermissionDenied, "open " + path, err);
  return Ok();
}

System& ThisSystem() {
  static LinuxSystem system;
  return system;
}

// The file system's own test does not compare device nodes (it reports them
// as unsupported), so the paths are also compared with every link resolved.
bool SamePort(const std::string& a, const std::string& b) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::equivalent(a, b, error)) return true;
  const auto resolved = [](const std::string& path) {
    std::error_code ignored;
    fs::path full = fs::weakly_canonical(path, ignored);
    return full.empty() ? fs::absolute(path, ignored).lexically_normal() : full;
  };
  return resolved(a) == resolved(b);
}

}  // namespace quorvan::platform
