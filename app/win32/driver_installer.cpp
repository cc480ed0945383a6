/*
 * Finds and starts the driver installer: its path comes from the running program's path and the
 * machine's native architecture, is checked for presence, then started hidden through the shell.
 */
#include "app/win32/driver_installer.h"

#include <windows.h>

#include "app/win32/programs.h"
#include "comm/win32/wide_text.h"

namespace quorvan {

Error StartDriverInstaller(const std::string& installer_path) {
  return ShellStart({installer_path, nullptr, std::string(kInstallerParameters), SW_HIDE});
}

std::string DriverInstallerPath() {
  const std::string exe = RunningExecutablePath();
  if (exe.empty()) return {};
  return InstallerPath(exe, NativeArchitecture());
}

std::string PresentDriverInstaller() {
  const std::string installer = DriverInstallerPath();
  // Any failure of GetFileAttributesW, not only a missing file, counts as no installer.
  if (installer.empty() || GetFileAttributesW(WideFromUtf8(installer).c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return installer;
}

}  // namespace quorvan
