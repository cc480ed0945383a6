#pragma once
// The doctor: what stands between this computer and the detector, in plain
// words, each with the command that mends it. The one voice on it: used by
// `quorvan-cli doctor` and by the window's log at start-up.
//
// The facts come from the platform (app/linux/doctor_probe.h reads sysfs,
// /dev, /proc, the udev database and rules, and the user's groups); the
// verdicts are decided here, from the facts alone, so they can be tested
// with tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comm/error.h"

namespace quorvan {

inline constexpr std::string_view kDetectorUsbIds = "0483:5740";

// One port to check: a detector port found on the bus, or the one given
// with --port.
struct PortCheckFacts {
  std::string path;             // "/dev/ttyACM0", or the path as given
  int32_t number = 0;           // its COM number where the system numbers ports; else 0
  bool given = false;           // named by the user (--port)
  bool exists = false;
  bool is_tty = false;          // a terminal device (a serial port or a pty)
  bool is_pty = false;          // a pseudo-terminal, such as quorvan-sim's
  std::string usb_ids;          // "0483:5740" of the USB device it hangs on; empty when none
  std::string usb_serial;       // that device's serial number; empty when it gives none
  bool can_open = true;         // this user may read and write it
  std::string group;            // the group that owns the device node
  bool user_in_group = false;   // the group database lists the user in it
  bool session_in_group = false;  // this login session already carries it
  std::vector<std::string> holders;  // other processes with it open: "name (pid N)"
  // The udev database says ModemManager should leave it alone; nothing when
  // the database cannot be read.
  std::optional<bool> modem_manager_ignores;
};

// Whose facts they are: the findings name that system's own tools (udev and
// groups on Linux; Device Manager and the driver installer on Windows).
enum class HostSystem { Linux, Windows };

struct DoctorFacts {
  HostSystem host = HostSystem::Linux;
  std::vector<PortCheckFacts> ports;
  bool usb_detector_present = false;  // a 0483:5740 device on the bus, tty or not
  bool running_as_root = false;
  bool modem_manager_running = false;
  std::string udev_rule;              // an installed rule for 0483:5740; empty when none
  // Windows: the device manager's problem code of an attached detector that
  // has no working port (28: no driver installed); 0 when none is known.
  uint32_t detector_problem_code = 0;
  // Windows: the driver installer beside the program; empty when there is none.
  std::string driver_installer;
};

enum class Verdict {
  Ok,       // checked, nothing to do
  Note,     // worth knowing, stands in nobody's way
  Problem,  // stands in the way until it is mended
};

struct Finding {
  Verdict verdict = Verdict::Ok;
  std::string subject;  // "COM 1 (/dev/ttyACM0)", or "system"
  std::string text;     // what was found and, for a problem, the fix
};

struct DoctorReport {
  std::vector<Finding> findings;
  // Nothing stands in the way.
  bool Clear() const;
};

DoctorReport Diagnose(const DoctorFacts& facts);

// The findings as lines for a terminal or the status log, in the order they
// were found (the system first, then each port, the udev rule last):
// "COM 1 (/dev/ttyACM0): problem: ...".
std::vector<std::string> DoctorLines(const DoctorReport& report);

// Only the problems and notes, for a log that should stay short; empty when
// everything is fine.
std::vector<std::string> DoctorProblemLines(const DoctorReport& report);

// Why a port cannot be used, in the error vocabulary, from the same facts:
// NotFound (no device node), PermissionDenied, Busy (held by another
// program), Io for a detector port the port table had no number for; None
// when nothing of these stands in the way. Context "open <path>".
Error PortProblem(const PortCheckFacts& port);

// "ok", "note" or "problem".
const char* VerdictName(Verdict verdict);

// What the window's log says at start-up, the doctor's findings alone: when
// discovery found no detector (`found_port` empty), the problems and notes;
// when it found one, the problems that stand in the way of that port, and
// nothing when none do.
std::vector<std::string> StartupAdvice(const DoctorFacts& facts, const std::string& found_port);

}  // namespace quorvan
