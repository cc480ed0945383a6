#pragma once
// The driver step of start-up on Windows: when no detector is found, the
// driver package installer beside the program is started silently ("/S"),
// hidden and not waited for, and start-up pauses 5 seconds.

#include <functional>
#include <string>

#include "app/startup.h"
#include "comm/error.h"

namespace quorvan {

struct DetectorSession;

// Starts `installer_path` with "/S", hidden, without waiting.
Error StartDriverInstaller(const std::string& installer_path);

// The installer beside the running program, for this machine's architecture;
// "" when the program's own path cannot be read.
std::string DriverInstallerPath();
// The same when that file is there; "" when it is not (the zip has none).
std::string PresentDriverInstaller();

}  // namespace quorvan
