#pragma once
// The system the programs run on, as the front ends (cli/, ui/) see it: its
// serial ports, the detectors it lists, what the doctor reads of it, the
// programs it starts, its terminal and its stop signals. The front ends name
// only this header; each platform implements it in its own folder
// (platform/linux and platform/posix, or platform/win32), and a front end never learns
// which one it got.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/doctor.h"
#include "comm/discovery.h"
#include "comm/error.h"
#include "comm/port_table.h"
#include "comm/serial_port.h"

namespace quorvan::platform {

// A detector the system lists, and what may keep us from using it.
struct DetectorPort {
  int32_t number = 0;         // its port number; 0 when the port table has no room
  std::string path;           // what a serial port opens: "/dev/ttyACM0"
  std::string friendly_name;  // "STMicroelectronics Virtual COM Port (COM1)"
  // None, NotFound (no device node), PermissionDenied or Busy, with the
  // context "open <path>".
  Error problem;
  std::string holder;  // for Busy: "ModemManager (pid 812)"
};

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
  // The present devices' friendly names, for discovery. Numbers go into `ports`.
  virtual std::unique_ptr<DeviceList> MakeDeviceList(PortTable& ports) = 0;
  // The detectors present, in port-number order. Numbers go into `ports`.
  virtual std::vector<DetectorPort> DetectorPorts(PortTable& ports) = 0;
  // What the doctor decides on: every detector port found, and `given_port`
  // when set. Writes to no device. (Windows can only tell that another
  // program holds a port by opening it: each is opened for a moment, unshared,
  // and closed at once.)
  virtual DoctorFacts HostFacts(PortTable& ports, const std::optional<std::string>& given_port) = 0;
  // The sound-update tool, started as the main window closes.
  virtual ProgramStart StartSoundTool() = 0;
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
};

// The system this program runs on.
System& ThisSystem();

// Whether two port names given by the user reach one device, which would
// then be written twice at once: a link and its target, "a/../b" and "b";
// on Windows "COM7", "com7", "\\.\COM7" and "COM7:".
bool SamePort(const std::string& a, const std::string& b);

// The program's arguments (argv without the program's name) in UTF-8, with
// the terminal made ready for UTF-8 text and the timers for short pauses.
// Called once, first thing in main(). The terminal is put back as it was
// found on every way out: a return from main(), exit(), EndProgramNow(), and
// a stop signal that ends the program.
std::vector<std::string> StartProgram(int argc, char** argv);

// Ends the program at once with `code`, running no destructors and no exit
// handlers, with the terminal put back as StartProgram found it.
[[noreturn]] void EndProgramNow(int code);

// Standard output goes to a terminal (and not to a file or a pipe).
bool StandardOutputIsTerminal();

// The signals that ask a program to stop (SIGINT, SIGTERM and SIGHUP here),
// handled from the moment one of these is made until it goes: each that
// arrives is handed to `on_signal` on the watcher thread the object runs. A
// signal that was ignored when the program started stays ignored. Writing
// to a reader that went away fails instead of ending the program. One at a
// time, made before any other thread starts.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void(int signo)> on_signal);
  ~StopSignalWatch();  // the old handlers back, the watcher ended
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char* SignalName(int signo);

// The stop signals as this system's users send them, for the help's exit
// codes.
struct StopSignalNames {
  const char* interrupt;  // what ends a program with 130: "SIGINT (Ctrl-C)"
  const char* terminate;  // what ends it with 143: "SIGTERM or SIGHUP"
};
StopSignalNames StopSignalsForHelp();

// Takes standard output and error from whoever writes to them, so that
// nothing appears after the program's last words. False when a writer kept
// them past `bound`.
bool HoldStandardStreams(std::chrono::milliseconds bound);

}  // namespace quorvan::platform
