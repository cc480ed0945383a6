/*
 * Windows start-up helpers: the program folder from a backslash path, the installer path chosen by
 * architecture, and the driver step that runs discovery and then the installer.
 */
#include "app/startup.h"

#include "device/opening.h"

namespace quorvan {
std::string ProgramFolder(std::string_view exe_path) {
  // "C:\Q\q.exe" gives "C:\Q"; a path with only forward slashes gives an empty folder.
  const size_t slash = exe_path.rfind('\\');
  if (slash == std::string_view::npos) return {};
  return std::string(exe_path.substr(0, slash));
}

std::string InstallerPath(std::string_view exe_path, uint16_t native_architecture) {
  // With an empty folder the result is just "\dpinst_x86.exe" or "\dpinst_amd64.exe".
  return ProgramFolder(exe_path) +
         std::string(native_architecture == kArchitectureAmd64 ? kInstallerAmd64 : kInstallerX86);
}

DriverStartup RunDriverStartup(DetectorSession& session, const std::function<std::string()>& find_port,
                               const std::string& installer_path,
                               const std::function<Error(const std::string&)>& start_installer,
                               const std::function<void(std::chrono::milliseconds)>& pause) {
  DriverStartup outcome;
  outcome.port = DiscoverDetectorPort(session, find_port);
  // Without an installer nothing is being installed, and nothing to wait for.
  if (outcome.port != 0 || installer_path.empty()) return outcome;
  outcome.installer_error = start_installer(installer_path);
  outcome.installer_started = outcome.installer_error.ok();
  // The pause happens even when the installer failed to start.
  pause(kDriverInstallPause);
  return outcome;
}

}  // namespace quorvan
