#include "app/session_start.h"

#include "app/controller.h"
#include "app/doctor.h"
#include "app/messages.h"
#include "app/startup.h"
#include "app/system.h"
#include "update/messages.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;

SessionLink StartSession(System& system, DetectorController& controller, const std::optional<std::string>& given_port,
                         const DriverStep* driver) {
  SessionLink link;
  PortTable& ports = controller.Ports();
  if (given_port) {
    if (!ports.Enter(*given_port)) {
      link.find_port = [] { return std::string(); };
      link.startup_lines.push_back(FillSlots(msg::kNoFreePortNumber, {{"{port}", *given_port}}));
      return link;
    }
    link.find_port = [path = *given_port] { return path; };
    // Once the detector is gone (or was never there), the path is watched,
    // and opened again when something there is ours to open.
    link.make_watch = [&system, path = *given_port] { return system.WatchForDetector(path); };
    link.find_arrived_port = [&system, path = *given_port] {
      return system.PortPresence(path).ok() ? path : std::string();
    };
    return link;
  }
  link.find_port = [&system] { return system.FindDetector(); };
  // The driver step does the discovery too (and nothing more without an
  // installer).
  const int32_t port = driver ? RunDriverStartup(controller.Session(), link.find_port, driver->installer_path,
                                                 driver->start_installer, driver->pause)
                                    .port
                              : DiscoverDetectorPort(controller.Session(), link.find_port);
  // The one voice on what stands in the way, as `quorvan-cli doctor` words it.
  const std::string found = port > 0 ? ports.PathOf(static_cast<uint8_t>(port)).value_or("") : std::string();
  link.startup_lines = StartupAdvice(system.HostFacts(std::nullopt), found);
  // Without a detector now, the session waits for one to be plugged in.
  link.make_watch = [&system] { return system.WatchForDetector(""); };
  return link;
}

std::string DetectorConnectedLine(const std::string& port) {
  return FillSlots(msg::kDetectorConnected, {{"{port}", port}});
}

}  // namespace quorvan
