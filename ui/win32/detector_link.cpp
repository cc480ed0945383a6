#include "ui/win32/detector_link.h"

#include "app/doctor.h"
#include "app/startup.h"
#include "app/win32/driver_installer.h"
#include "comm/discovery.h"

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort() { return platform::ThisSystem().MakeSerialPort(); }

DriverStep InstalledDriverStep() {
  return {PresentDriverInstaller(), StartDriverInstaller, [](std::chrono::milliseconds pause) {
            // The pause is the whole point of the step: nothing else runs yet.
            Sleep(static_cast<DWORD>(pause.count()));
          }};
}

LinkSetup MakeLinkSetup(PortTable& ports, const std::optional<std::string>& given_port, platform::System& system) {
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
  std::shared_ptr<DeviceList> devices = system.MakeDeviceList(ports);
  link.find_port = [devices, &ports] {
    const int32_t com = FindDetectorPort(*devices);
    if (com <= 0) return int32_t{0};
    // Entered as the system names it, the table keeps the COM number and
    // opens the COM port under it.
    const std::optional<uint8_t> number = ports.Enter("COM" + std::to_string(com));
    return number ? int32_t{*number} : int32_t{0};
  };
  return link;
}

LinkSetup StartUp(DetectorSession& session, PortTable& ports, const std::optional<std::string>& given_port,
                  platform::System& system, const DriverStep& driver) {
  LinkSetup link = MakeLinkSetup(ports, given_port, system);
  if (given_port) return link;
  const DriverStartup outcome =
      RunDriverStartup(session, link.find_port, driver.installer_path, driver.start_installer, driver.pause);
  // The one voice on what stands in the way, as `quorvan-cli doctor` words it.
  link.startup_lines = StartupAdvice(system.HostFacts(ports, std::nullopt), outcome.port);
  return link;
}

}  // namespace quorvan::win32
