#pragma once
// Start-up decisions: on Windows, which driver installer to start and when;
// on Linux, where the kernel's cdc_acm driver serves the detector and nothing
// is installed, what to tell the user when the detector cannot be used.
//
// The facts about the host come through HostProbe so the decisions stay
// pure and testable; app/posix/host_probe.h reads them from the system.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"

namespace quorvan {

struct DetectorSession;

inline constexpr uint16_t kArchitectureAmd64 = 9;
inline constexpr std::string_view kInstallerAmd64 = "\\dpinst_amd64.exe";
inline constexpr std::string_view kInstallerX86 = "\\dpinst_x86.exe";
inline constexpr std::string_view kInstallerParameters = "/S";

// Everything before the path's last backslash; empty when it has none.
std::string ProgramFolder(std::string_view exe_path);
// The installer beside the executable: the 64-bit one for architecture 9,
// the 32-bit one for any other value.
std::string InstallerPath(std::string_view exe_path, uint16_t native_architecture);

// A detector port the host offers, and what may keep us from using it.
struct DetectorPortFacts {
  int32_t number = 0;
  std::string path;    // "/dev/ttyACM0"
  Error problem;       // None, NotFound, PermissionDenied or Busy
  std::string holder;  // for Busy: "ModemManager (pid 812)"
};

struct HostFacts {
  bool usb_detector_present = false;       // 0483:5740 on the bus, tty or not
  std::vector<DetectorPortFacts> ports;    // the detector's ttys
  // The group that owns serial ports when the user is not in it ("dialout").
  std::optional<std::string> missing_serial_group;
  bool modem_manager_running = false;
};

class HostProbe {
 public:
  virtual ~HostProbe() = default;
  virtual HostFacts Probe() = 0;
};

// Lines when a detector port was found (number `port`) but may be unusable;
// empty when nothing stands in the way.
std::vector<std::string> FoundPortAdvice(const HostFacts& facts, int32_t port);

struct StartupOutcome {
  int32_t port = 0;                    // what discovery returned (0: none)
  std::vector<std::string> log_lines;  // for the status log once the window is up
};

// The start-up step: discovery (which sets the session's port settings when it
// finds the detector), then, in place of the driver installer and its pause,
// FoundPortAdvice. No pause: nothing is being installed that one could wait
// for. With no detector there are no lines here: the doctor (app/doctor.h)
// looks into that, and its findings are the advice.
StartupOutcome RunStartup(DetectorSession& session, const std::function<int32_t()>& find_port,
                          HostProbe& probe);

// Where a driver installer exists (Windows): when discovery finds no
// detector, the installer is started (silent, hidden, not waited for) and
// start-up pauses this long, so that a driver being installed has a chance to
// present the port before the window looks for it.
inline constexpr std::chrono::milliseconds kDriverInstallPause{5000};

struct DriverStartup {
  int32_t port = 0;                // what discovery returned (0: none)
  bool installer_started = false;  // the start was asked for and accepted
  Error installer_error;           // why it was not; nothing waits on it
};

// The start-up step with the driver installer: discovery (which sets the
// session's port settings when it finds the detector); when it finds none,
// `start_installer(installer_path)`, then `pause(kDriverInstallPause)`, also
// when the installer could not be started.
DriverStartup RunDriverStartup(DetectorSession& session, const std::function<int32_t()>& find_port,
                               const std::string& installer_path,
                               const std::function<Error(const std::string&)>& start_installer,
                               const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace quorvan
