#pragma once
// The system the programs run on, as the front ends (cli/, ui/) see it: the
// one they run on (the session's System, app/system.h, implemented in this
// platform's folder: platform/linux and platform/posix, or platform/win32),
// its terminal and its stop signals. A front end never learns which
// platform it got.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/system.h"
#include "comm/error.h"

namespace quorvan::platform {

// The session's names for what the system lists and does.
using quorvan::DetectorPort;
using quorvan::DetectorWatch;
using quorvan::ProgramStart;
using quorvan::System;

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
