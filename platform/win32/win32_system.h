#pragma once
// The system seam on Windows: the Windows serial port, the detectors that
// SetupAPI lists (on Windows the COM number is the port: no table in
// between), and the doctor's facts from the device tree and a trial open.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quorvan::platform {

// A present device that carries the detector's USB id, whatever its class.
struct AttachedDetector {
  bool ports_class = false;   // the driver made it a serial port
  int32_t number = 0;         // its COM number; 0 when it has none
  uint32_t problem_code = 0;  // Device Manager's problem code; 0 when it works
};

// What a trial open of a port says.
enum class PortOpenTrial { kOpens, kMissing, kHeld, kNotSerial, kOther };

// The doctor's facts from what the device walk and trial opens found:
// `detector_ports` the Ports-class devices matched as the detector (number,
// friendly name), `attached` every device with the detector's id.
struct DetectorPortName {
  int32_t number = 0;
  std::string friendly_name;
  std::string usb_serial;  // empty when the device gives none
};
DoctorFacts WindowsDoctorFacts(const std::vector<DetectorPortName>& detector_ports,
                               const std::vector<AttachedDetector>& attached,
                               const std::optional<std::string>& given_port,
                               const std::function<PortOpenTrial(const std::string& path)>& try_open,
                               const std::string& driver_installer);

// "\\.\COMn", the name every COM number opens by.
std::string ComPortPath(int32_t number);

// What Windows calls on a console control event (CTRL_C_EVENT, ...): hands
// it to the StopSignalWatch as its signal; false when none watches. For a
// console that closes it returns only when the program has had its time to
// end. Named here so tests can raise an event without a console.
bool HandleConsoleEvent(unsigned long event);

class Win32System final : public System {
 public:
  std::unique_ptr<SerialPort> MakeSerialPort() override;
  std::string FindDetector() override;
  std::vector<DetectorPort> DetectorPorts() override;
  DoctorFacts HostFacts(const std::optional<std::string>& given_port) override;
  ProgramStart StartSoundTool(const std::string& update_folder) override;
  std::unique_ptr<DetectorWatch> WatchForDetector(const std::string& path) override;
  Error PortPresence(const std::string& path) override;
  std::string UsbSerialNumber(const std::string& path) override;
  Error AppendRecord(const std::string& path, std::string_view record) override;
};

}  // namespace quorvan::platform
