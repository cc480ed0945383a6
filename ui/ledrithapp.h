#pragma once
// CLedrithApp: where the desktop program starts. It builds the main window,
// runs the start-up step (port discovery and, on Linux, advice in place of a
// driver installer), runs the window modally and ends when it closes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/posix/doctor_probe.h"
#include "comm/linux/sysfs_devices.h"
#include "ui/ledrithdlg.h"

namespace quorvan {

struct AppArgs {
  // --port PATH: the detector's device (a simulator's pty, say); discovery is
  // skipped and the path is entered in the window's port table.
  std::string port;
  bool help = false;
};

inline constexpr std::string_view kAppUsage =
    "usage: quorvan [--port PATH]\n"
    "  --port PATH  use the detector on PATH instead of looking for it\n"
    "The update files VRGpsFW.bin, VRGpsBOOT.bin and VRSound.bin are read from the current folder.\n";

// Our own options; by the time this runs Qt has taken its own (-platform ...).
std::optional<AppArgs> ParseAppArgs(const std::vector<std::string>& args, std::string* error);

// The start-up step for `dialog`: how its opening sequence finds the port, and
// the advice for its status log. Without --port, discovery over sysfs runs
// here once (RunStartup, which also sets the port settings) and again in the
// opening sequence, as the original did. When it finds no detector, the
// doctor's problems and notes are the advice. `system` for tests: where
// discovery and the doctor look.
DetectorLinkSetup StartUp(CLedrithDlg& dialog, const AppArgs& args, const DoctorSystem& system = {});

class CLedrithApp {
 public:
  // The whole program; returns the exit status.
  int Run(int argc, char** argv);
};

}  // namespace quorvan
