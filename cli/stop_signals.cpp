#include "cli/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "cli/exit_codes.h"
#include "comm/serial_port.h"
#include "update/stop_request.h"

namespace quorvan::cli {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

// A thread in the middle of a line on standard output or error gets this long
// to finish it before the tool ends without its last words: a reader that
// stopped reading must not keep the port held.
constexpr std::chrono::milliseconds kOutputHoldBoundMs{500};

constexpr const char* kWarning =
    "stopping now can leave the detector without working firmware; press Ctrl-C again to stop anyway";
constexpr const char* kStopping = "stopping at the next packet boundary";

struct Shared {
  std::mutex mutex;
  SerialPort* port = nullptr;
  StopScreen* screen = nullptr;
  StopRequest* transfer = nullptr;
  bool warned = false;
  int stop_signal = 0;
};

Shared& State() {
  // Never destroyed: the watcher may still use it while the program ends.
  static Shared* shared = new Shared;
  return *shared;
}

int g_pipe[2] = {-1, -1};
struct sigaction g_old[kSignalCount];
bool g_installed[kSignalCount] = {};
struct sigaction g_old_pipe;
bool g_pipe_ignored = false;
std::thread g_watcher;

void OnSignal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

// Takes standard output and error from whoever writes to them, so nothing
// appears after the last words. False when a writer kept them past the bound.
bool HoldOutput() {
  const auto deadline = std::chrono::steady_clock::now() + kOutputHoldBoundMs;
  bool held = true;
  for (std::FILE* stream : {stdout, stderr}) {
    while (ftrylockfile(stream) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        held = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return held;
}

// Outside a transfer: the tool ends now. Never returns; called with the
// shared state locked, so no registration changes under it.
[[noreturn]] void EndNow(Shared& state, int signo) {
  const int code = ExitCodeForSignal(signo);
  const std::string text = std::string("quorvan-cli: stopped by ") + SignalName(signo);
  if (state.screen) state.screen->Seal(text, code);
  const bool held = HoldOutput();
  // Closing puts the line settings back and clears the exclusive flag; the
  // kernel would drop our lock anyway, but not those.
  if (state.port) state.port->Close();
  if (held && !state.screen) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }
  if (held) std::fflush(stdout);
  _exit(code);
}

void Handle(int signo) {
  Shared& state = State();
  std::lock_guard lock(state.mutex);
  if (!state.transfer) EndNow(state, signo);
  if (state.stop_signal != 0) return;  // already stopping
  if (signo == SIGINT && !state.warned) {
    state.warned = true;
    if (state.screen) {
      state.screen->Notice(signo, "warned", kWarning);
    } else {
      std::fprintf(stderr, "quorvan-cli: %s\n", kWarning);
    }
    return;
  }
  state.stop_signal = signo;
  state.transfer->Request();
  if (state.screen) {
    state.screen->Notice(signo, "stopping", kStopping);
  } else {
    std::fprintf(stderr, "quorvan-cli: %s: %s\n", SignalName(signo), kStopping);
  }
}

void Watch() {
  for (;;) {
    pollfd p{g_pipe[0], POLLIN, 0};
    // Waits for a signal or for the end of the program (a zero byte), both
    // of which write to the pipe.
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    unsigned char byte = 0;
    const ssize_t n = read(g_pipe[0], &byte, 1);
    if (n == 1 && byte == 0) return;
    if (n == 1) Handle(byte);
  }
}

}  // namespace

int ExitCodeForSignal(int signo) { return signo == SIGINT ? kExitInterrupted : kExitTerminated; }

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

StopSignals::StopSignals() {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no watcher: signals end the tool as by default
  g_watcher = std::thread(Watch);
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    sigaction(kSignals[i], nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    g_installed[i] = sigaction(kSignals[i], &action, &g_old[i]) == 0;
  }
  // A reader of our output that goes away (Ctrl-C also ends the `jq` after
  // `quorvan-cli update --json |`) must not end the tool mid-packet: the
  // write fails instead, and the signals above decide.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  g_pipe_ignored = sigaction(SIGPIPE, &ignore, &g_old_pipe) == 0;
}

StopSignals::~StopSignals() {
  if (g_pipe[1] < 0) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_old[i], nullptr);
  }
  if (g_pipe_ignored) sigaction(SIGPIPE, &g_old_pipe, nullptr);
  const unsigned char end = 0;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &end, 1);
  if (g_watcher.joinable()) g_watcher.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

WatchedPort::WatchedPort(SerialPort* port) {
  std::lock_guard lock(State().mutex);
  State().port = port;
}

WatchedPort::~WatchedPort() {
  std::lock_guard lock(State().mutex);
  State().port = nullptr;
}

WatchedScreen::WatchedScreen(StopScreen* screen) {
  std::lock_guard lock(State().mutex);
  State().screen = screen;
}

WatchedScreen::~WatchedScreen() {
  std::lock_guard lock(State().mutex);
  State().screen = nullptr;
}

WatchedTransfer::WatchedTransfer(StopRequest* stop) {
  std::lock_guard lock(State().mutex);
  State().transfer = stop;
  State().warned = false;
  State().stop_signal = 0;
}

WatchedTransfer::~WatchedTransfer() {
  std::lock_guard lock(State().mutex);
  State().transfer = nullptr;
}

int WatchedTransfer::StopSignal() const {
  std::lock_guard lock(State().mutex);
  return State().stop_signal;
}

}  // namespace quorvan::cli
