#include "app/session_start.h"

#include "app/controller.h"
#include "app/doctor.h"
#include "app/messages.h"
#include "app/startup.h"
#include "app/system.h"
#include "comm/discovery.h"
#include "update/messages.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;

SessionLink StartSession(System& system, DetectorController& controller, const std::optional<std::string>& given_port,
                         const DriverStep* driver) {
  SessionLink link;
  PortTable& ports = controller.Ports();
  if (given_port) {
    const std::optional<uint8_t> number = ports.Enter(*given_port);
    if (!number) {
      link.find_port = [] { return int32_t{0}; };
      link.startup_lines.push_back(FillSlots(msg::kNoFreePortNumber, {{"{port}", *given_port}}));
      return link;
    }
    link.find_port = [n = int32_t{*number}] { return n; };
    // Once the detector is gone (or was never there), the path is watched,
    // and opened again when something there is ours to open.
    link.make_watch = [&system, path = *given_port] { return system.WatchForDetector(path); };
    link.find_arrived_port = [&system, path = *given_port, n = int32_t{*number}] {
      return system.PortPresence(path).ok() ? n : 0;
    };
    return link;
  }
  std::shared_ptr<DeviceList> devices = system.MakeDeviceList(ports);
  link.find_port = [devices] { return FindDetectorPort(*devices); };
  // The driver step does the discovery too (and nothing more without an
  // installer).
  const int32_t port = driver ? RunDriverStartup(controller.Session(), link.find_port, driver->installer_path,
                                                 driver->start_installer, driver->pause)
                                    .port
                              : DiscoverDetectorPort(controller.Session(), link.find_port);
  // The one voice on what stands in the way, as `quorvan-cli doctor` words it.
  link.startup_lines = StartupAdvice(system.HostFacts(ports, std::nullopt), port);
  // Without a detector now, the session waits for one to be plugged in.
  link.make_watch = [&system] { return system.WatchForDetector(""); };
  return link;
}

std::string DetectorConnectedLine(int32_t port_number) {
  return FillSlots(msg::kDetectorConnected, {{"{number}", std::to_string(port_number)}});
}

}  // namespace quorvan
