#include "cli/stop_signals.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "platform/system.h"
#include "update/stop_request.h"

namespace quorvan::cli {
namespace {

namespace msg = cli_messages;
using cli_messages::FillSlots;

// A thread in the middle of a line on standard output or error gets this long
// to finish it before the tool ends without its last words: a reader that
// stopped reading must not keep the port held.
constexpr std::chrono::milliseconds kOutputHoldBoundMs{500};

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
  const std::string text = FillSlots(msg::kStoppedBy, {{"{signal}", SignalName(signo)}});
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

void Handle(int signo) {
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.stop) EndNow(state, signo);
  if (state.stop_signal != 0) return;  // already stopping
  if (state.warn_first && signo == SIGINT && !state.warned) {
    state.warned = true;
    if (state.screen) {
      state.screen->Notice(signo, "warned", msg::kStopWarning);
    } else {
      std::fprintf(stderr, "quorvan-cli: %.*s\n", static_cast<int>(msg::kStopWarning.size()), msg::kStopWarning.data());
    }
    return;
  }
  state.stop_signal = signo;
  state.stop->Request();
  // Nothing is written while waiting: stopping costs nothing but the check.
  const std::string_view notice = state.warn_first ? msg::kStopping : msg::kWaitStopped;
  if (state.screen) {
    state.screen->Notice(signo, "stopping", notice);
  } else {
    std::fprintf(stderr, "quorvan-cli: %s: %.*s\n", SignalName(signo), static_cast<int>(notice.size()), notice.data());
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
