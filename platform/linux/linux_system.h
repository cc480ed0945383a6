#pragma once
// The system seam on Linux: termios serial ports, the detectors found in
// sysfs, the doctor's facts from sysfs, /dev, /proc and the udev files. Where
// it looks is injectable, so tests can give it a small tree in a temp folder.

#include "app/linux/doctor_probe.h"
#include "platform/system.h"

namespace quorvan::platform {

class LinuxSystem final : public System {
 public:
  explicit LinuxSystem(DoctorSystem where = {});

  std::unique_ptr<SerialPort> MakeSerialPort() override;
  std::string FindDetector() override;
  std::vector<DetectorPort> DetectorPorts() override;
  DoctorFacts HostFacts(const std::optional<std::string>& given_port) override;
  ProgramStart StartSoundTool(const std::string& update_folder) override;
  std::unique_ptr<DetectorWatch> WatchForDetector(const std::string& path) override;
  std::string UsbSerialNumber(const std::string& path) override;
  Error PortPresence(const std::string& path) override;
  Error AppendRecord(const std::string& path, std::string_view record) override;

 private:
  DoctorSystem where_;
};

}  // namespace quorvan::platform
