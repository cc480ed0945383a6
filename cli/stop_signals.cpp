#include "cli/stop_signals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "app/controller.h"
#include "cli/exit_codes.h"
#include "platform/system.h"
#include "update/stop_request.h"

namespace quorvan::cli {
namespace {

// A thread in the middle of a line on standard output or error gets this long
// to finish it before the tool ends without its last words: a reader that
// stopped reading must not keep the port held.
constexpr std::chrono::milliseconds kOutputHoldBoundMs{500};

constexpr const char* kWarning =
    "stopping now can leave the detector without working firmware; press Ctrl-C again to stop anyway";
constexpr const char* kStopping = "stopping at the next packet boundary";

struct Shared {
  std::mutex mutex;
  // Several when several detectors are updated at once.
  std::vector<DetectorController*> controllers;
  StopScreen* screen = nullptr;
  StopRequest* stop = nullptr;  // while a WatchedStop lives
  bool warn_first = false;       // its kind is kTransfer
  bool warned = false;
  int stop_signal = 0;
};

Shared& State() {
  // Never destroyed: the watcher may still use it while the program ends.
  static Shared* shared = new Shared;
  return *shared;
}

// Outside a transfer: the tool ends now. Never returns; called with the
// shared state locked, so no registration changes under it.
[[noreturn]] void EndNow(Shared& state, int signo) {
  const int code = ExitCodeForSignal(signo);
  const std::string text = std::string("quorvan-cli: stopped by ") + SignalName(signo);
  if (state.screen) state.screen->Seal(text, code);
  const bool held = platform::HoldStandardStreams(kOutputHoldBoundMs);
  // Ending the port puts the line settings back and clears the exclusive
  // flag; the kernel would drop our lock anyway, but not those.
  for (DetectorController* controller : state.controllers) controller->EndPortNow();
  if (held && !state.screen) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  if (held) std::fflush(stdout);
  platform::EndProgramNow(code);
}

constexpr const char* kWaitStopped = "no longer waiting; the update itself was written complete";

void Handle(int signo) {
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.stop) EndNow(state, signo);
  if (state.stop_signal != 0) return;  // already stopping
  if (state.warn_first && signo == SIGINT && !state.warned) {
    state.warned = true;
    if (state.screen) {
      state.screen->Notice(signo, "warned", kWarning);
    } else {
      std::fprintf(stderr, "quorvan-cli: %s\n", kWarning);
    }
    return;
  }
  state.stop_signal = signo;
  state.stop->Request();
  // Nothing is written while waiting: stopping costs nothing but the check.
  const char* notice = state.warn_first ? kStopping : kWaitStopped;
  if (state.screen) {
    state.screen->Notice(signo, "stopping", notice);
  } else {
    std::fprintf(stderr, "quorvan-cli: %s: %s\n", SignalName(signo), notice);
  }
}

}  // namespace

int ExitCodeForSignal(int signo) { return signo == SIGINT ? kExitInterrupted : kExitTerminated; }

const char* SignalName(int signo) { return platform::SignalName(signo); }

StopSignals::StopSignals() : watch_(std::make_unique<platform::StopSignalWatch>(Handle)) {}

StopSignals::~StopSignals() = default;

WatchedController::WatchedController(DetectorController* controller) : controller_(controller) {
  std::lock_guard lock(State().mutex);
  State().controllers.push_back(controller);
}

WatchedController::~WatchedController() {
  std::lock_guard lock(State().mutex);
  std::vector<DetectorController*>& controllers = State().controllers;
  controllers.erase(std::find(controllers.begin(), controllers.end(), controller_));
}

WatchedScreen::WatchedScreen(StopScreen* screen) {
  std::lock_guard lock(State().mutex);
  State().screen = screen;
}

WatchedScreen::~WatchedScreen() {
  std::lock_guard lock(State().mutex);
  State().screen = nullptr;
}

WatchedStop::WatchedStop(StopRequest* stop, Kind kind) {
  std::lock_guard lock(State().mutex);
  State().stop = stop;
  State().warn_first = kind == Kind::kTransfer;
  State().warned = false;
  State().stop_signal = 0;
}

WatchedStop::~WatchedStop() {
  std::lock_guard lock(State().mutex);
  State().stop = nullptr;
}

int WatchedStop::StopSignal() const {
  std::lock_guard lock(State().mutex);
  return State().stop_signal;
}

}  // namespace quorvan::cli
