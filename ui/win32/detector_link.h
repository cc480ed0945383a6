#pragma once
// How quorvan.exe finds its detector: through the system the programs share
// (platform/system.h), so that the window and quorvan-cli.exe find it the
// same way, and with the driver step of a Windows start-up.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/error.h"
#include "comm/port_table.h"
#include "comm/serial_port.h"
#include "platform/system.h"
#include "ui/win32/ledrith_window.h"

namespace quorvan {
struct DetectorSession;
}

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort();

// What start-up does when it finds no detector: starts the driver installer
// and pauses, so that a driver being installed can present the port.
struct DriverStep {
  std::string installer_path;
  std::function<Error(const std::string&)> start_installer;
  std::function<void(std::chrono::milliseconds)> pause;
};
// The installer beside the program, started for real, and a real pause;
// none of them when no installer is there.
DriverStep InstalledDriverStep();

// How the window finds its detector: the port given (`--port COM7`), entered
// in `ports`, or discovery by the driver's friendly name, the port entered
// under its COM number.
LinkSetup MakeLinkSetup(PortTable& ports, const std::optional<std::string>& given_port,
                        platform::System& system = platform::ThisSystem());

// The start-up of the window: with a port given, that port and nothing else.
// Otherwise discovery (which sets the session's port settings when it finds
// the detector); when it finds none, the driver step; and the doctor's
// findings as the status log's advice.
LinkSetup StartUp(DetectorSession& session, PortTable& ports, const std::optional<std::string>& given_port,
                  platform::System& system, const DriverStep& driver);

}  // namespace quorvan::win32
