#pragma once
// Start-up decisions: the program's folder, and on Windows which driver
// installer to start and how long to wait for it. On Linux the kernel's
// cdc_acm driver serves the detector and nothing is installed; what stands in
// the way of a detector is the doctor's to say (app/doctor.h).

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/timing.h"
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


struct DriverStartup {
  int32_t port = 0;                // what discovery returned (0: none)
  bool installer_started = false;  // the start was asked for and accepted
  Error installer_error;           // why it was not; nothing waits on it
};

// The start-up step with the driver installer: discovery (which sets the
// session's port settings when it finds the detector); when it finds none,
// `start_installer(installer_path)`, then `pause(kDriverInstallPause)`, also
// when the installer could not be started. An empty `installer_path` (none
// beside the program) skips both.
DriverStartup RunDriverStartup(DetectorSession& session, const std::function<std::string()>& find_port,
                               const std::string& installer_path,
                               const std::function<Error(const std::string&)>& start_installer,
                               const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace quorvan
