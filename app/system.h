#pragma once
// The system the session runs on, as the controller sees it: its serial
// ports, the detectors it lists, what the doctor reads of it, the programs it
// starts, and a watch for a detector to come. The core declares it; each
// platform implements it in its own folder (platform/linux with
// platform/posix, or platform/win32), and the programs hand the one they run
// on (platform::ThisSystem()) to the controller. Tests put in their own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/doctor.h"
#include "comm/error.h"
#include "comm/serial_port.h"

namespace quorvan {

// A detector the system lists, and what may keep us from using it.
struct DetectorPort {
  std::string path;           // what a serial port opens: "/dev/ttyACM0", "\\.\COM5"
  int32_t number = 0;         // the COM number where the system numbers its ports; else 0
  std::string friendly_name;  // the system's own name for it, where it gives one
  std::string usb_ids;        // "0483:5740"
  // The USB serial number, which tells two detectors apart wherever they
  // are plugged in; empty when the device gives none. Any bytes: shown escaped.
  std::string usb_serial;
  // None, NotFound (no device node), PermissionDenied or Busy, with the
  // context "open <path>".
  Error problem;
  std::string holder;  // for Busy: "ModemManager (pid 812)"
};

// What a detector's port is, in words: the system's own name for it where
// it gives one ("STMicroelectronics Virtual COM Port (COM5)"), else its USB
// identity ("USB 0483:5740").
inline std::string PortDescription(const DetectorPort& port) {
  if (!port.friendly_name.empty()) return port.friendly_name;
  return port.usb_ids.empty() ? std::string() : "USB " + port.usb_ids;
}

// A program started and not waited for.
struct ProgramStart {
  bool started = false;  // false and no error: there was nothing to start
  std::string path;
  Error error;
};

// Waits for a detector to come: one plugged in (a port with the detector's
// USB identity), or a given path to appear. Made before the caller first
// looks, so that nothing which happens in between is missed.
class DetectorWatch {
 public:
  enum class Wake {
    Changed,   // something that may bring the detector happened: look again
    Deadline,  // nothing did before the deadline
    Failed,    // the watch broke (error() says how): looking again is all that is left
    Cancelled, // Cancel() was called: the waiter is to stop
  };
  virtual ~DetectorWatch() = default;
  // Blocks until something happens or `deadline` passes. Asleep in the
  // meantime: no polling.
  virtual Wake WaitForChange(std::chrono::steady_clock::time_point deadline) = 0;
  // Any thread: a waiting WaitForChange returns Cancelled promptly, and every
  // later one at once. For a window that closes while its watcher waits.
  virtual void Cancel() = 0;
  virtual Error error() const = 0;
};

class System {
 public:
  virtual ~System() = default;

  // A serial port of this system, not yet open.
  virtual std::unique_ptr<SerialPort> MakeSerialPort() = 0;
  // Discovery: the port of the first detector present, named as a serial
  // port opens it ("/dev/ttyACM0", "COM5"); empty when none. Opens nothing.
  virtual std::string FindDetector() = 0;
  // The detectors present, in port order.
  virtual std::vector<DetectorPort> DetectorPorts() = 0;
  // What the doctor decides on: every detector port found, and `given_port`
  // when set. Writes to no device. (Windows can only tell that another
  // program holds a port by opening it: each is opened for a moment, unshared,
  // and closed at once.)
  virtual DoctorFacts HostFacts(const std::optional<std::string>& given_port) = 0;
  // The sound-update tool, started as the main window closes: looked for
  // beside the update files in `update_folder` (empty: the current folder).
  virtual ProgramStart StartSoundTool(const std::string& update_folder) = 0;
  // A watch for a detector at `path`, or for any detector when `path` is empty.
  virtual std::unique_ptr<DetectorWatch> WatchForDetector(const std::string& path) = 0;
  // Whether a device is at `path` to be opened, without opening it: None;
  // NotFound when nothing is there; PermissionDenied when it is there but
  // not (yet) ours to open. Other troubles are left for the open to report.
  virtual Error PortPresence(const std::string& path) = 0;
  // The USB serial number of the device at `path`, which tells two detectors
  // of one model apart; empty where the system gives none (a pseudo-terminal,
  // a device without one, a system that does not say).
  virtual std::string UsbSerialNumber(const std::string& path) {
    (void)path;
    return {};
  }
  // Appends `record` to the file at `path` in one write, making the file and
  // its folders when missing (platform/files.h's AppendRecord): the history.
  virtual Error AppendRecord(const std::string& path, std::string_view record) = 0;
};

}  // namespace quorvan
