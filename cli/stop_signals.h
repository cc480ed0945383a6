#pragma once
// How quorvan-cli ends on SIGINT, SIGTERM and SIGHUP.
//
// The handlers only note the signal; a watcher thread acts on it:
// - During a transfer the first SIGINT prints a warning (stopping can leave
//   the detector without working firmware) and the update goes on. A second
//   SIGINT, or a SIGTERM or SIGHUP, asks the update job to stop at the next
//   packet boundary; the job ends as Stopped and the command reports how far
//   it got, then ends with the signal's exit status.
// - While the tool waits for the detector to start again after a complete
//   update, any of them ends the wait; the update is recorded and the tool
//   ends with the signal's exit status.
// - At any other time the tool ends at once: the screen is finished (no
//   half-drawn progress line, nothing drawn after the last words), each
//   watched controller ends its port (exclusive flag cleared, line settings
//   restored) and the process exits 130 for SIGINT, 143 for SIGTERM and
//   SIGHUP.
// A signal that was ignored when the tool started (nohup) stays ignored.
// SIGPIPE is ignored: a reader of the output that goes away makes writes
// fail, it does not end the tool mid-packet.

#include <memory>
#include <string_view>

namespace quorvan {
class DetectorController;
class StopRequest;
}  // namespace quorvan

namespace quorvan::platform {
class StopSignalWatch;
}  // namespace quorvan::platform

namespace quorvan::cli {

int ExitCodeForSignal(int signo);  // 130 for SIGINT, 143 for SIGTERM and SIGHUP
const char* SignalName(int signo);  // "SIGINT", ...

// What the screen shows when a signal arrives. The update command's view
// implements it; without one, a line goes to standard error.
class StopScreen {
 public:
  virtual ~StopScreen() = default;
  // A line for the user in the middle of a transfer (the first SIGINT's
  // warning, the stop request's notice); the progress line goes on below it.
  virtual void Notice(int signo, std::string_view action, std::string_view text) = 0;
  // The tool ends now: ends the progress line, shows `text` as the outcome
  // with its exit status, and draws nothing after it.
  virtual void Seal(std::string_view text, int exit_code) = 0;
};

// Installs the handlers and starts the watcher; the destructor puts the old
// handlers back and ends it. One object, in main(), before any other thread.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::unique_ptr<platform::StopSignalWatch> watch_;
};

// While one lives, a signal that ends the tool has `controller` end its port
// first (DetectorController::EndPortNow; every watched controller's, when
// several detectors are updated at once).
class WatchedController {
 public:
  explicit WatchedController(DetectorController* controller);
  ~WatchedController();
  WatchedController(const WatchedController&) = delete;
  WatchedController& operator=(const WatchedController&) = delete;

 private:
  DetectorController* controller_;
};

// While one lives, signals are shown on `screen`.
class WatchedScreen {
 public:
  explicit WatchedScreen(StopScreen* screen);
  ~WatchedScreen();
  WatchedScreen(const WatchedScreen&) = delete;
  WatchedScreen& operator=(const WatchedScreen&) = delete;
};

// While one lives, signals ask `stop` instead of ending the tool:
// - kTransfer, while a transfer runs: the first SIGINT only warns, as above;
// - kWait, while the tool waits after a complete update (for the detector
//   to start again): any signal ends the wait, and the update is recorded.
class WatchedStop {
 public:
  enum class Kind { kTransfer, kWait };
  WatchedStop(StopRequest* stop, Kind kind);
  ~WatchedStop();
  WatchedStop(const WatchedStop&) = delete;
  WatchedStop& operator=(const WatchedStop&) = delete;
  // The signal that asked the stop, 0 while none did.
  int StopSignal() const;
};

}  // namespace quorvan::cli
