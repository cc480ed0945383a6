#include "ui/win32/detector_link.h"

#include "comm/discovery.h"
#include "comm/win32/setupapi_devices.h"
#include "comm/win32/win32_serial_port.h"

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort() { return std::make_unique<Win32SerialPort>(); }

LinkSetup MakeLinkSetup(PortTable& ports, const std::optional<std::string>& given_port) {
  LinkSetup link;
  if (given_port) {
    const std::optional<uint8_t> number = ports.Enter(*given_port);
    if (!number) {
      link.find_port = [] { return int32_t{0}; };
      link.startup_lines.push_back("open " + *given_port + ": no free port number");
      return link;
    }
    link.find_port = [n = int32_t{*number}] { return n; };
    return link;
  }
  link.find_port = [&ports] {
    SetupApiDeviceList devices;
    const int32_t com = FindDetectorPort(devices);
    if (com <= 0) return int32_t{0};
    // The table knows the device by the name the system gave it.
    const std::optional<uint8_t> number = ports.Enter("COM" + std::to_string(com));
    return number ? int32_t{*number} : int32_t{0};
  };
  return link;
}

}  // namespace quorvan::win32
