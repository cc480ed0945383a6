// The stop signals through a self-pipe: the handler only writes the signal's
// number to it, and a watcher thread reads it and hands it on, so that what
// is done about a signal runs as ordinary code, not in a handler.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <thread>

#include "comm/posix/self_pipe.h"
#include "platform/system.h"

namespace quorvan::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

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

void Watch(const std::function<void(int)>& on_signal) {
  for (;;) {
    pollfd p{g_pipe[0], POLLIN, 0};
    // Waits for a signal or for the end of the watch (a zero byte), both of
    // which write to the pipe.
    if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
    unsigned char byte = 0;
    const ssize_t n = read(g_pipe[0], &byte, 1);
    if (n == 1 && byte == 0) return;
    if (n == 1) on_signal(byte);
  }
}

}  // namespace

const char* SignalName(int signo) {
  switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "a signal";
}

StopSignalNames StopSignalsForHelp() { return {"SIGINT (Ctrl-C)", "SIGTERM or SIGHUP"}; }

StopSignalWatch::StopSignalWatch(std::function<void(int signo)> on_signal) {
  if (!OpenSelfPipe(g_pipe)) return;  // no watcher: signals end the program as by default
  g_watcher = std::thread(Watch, std::move(on_signal));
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
  // `quorvan-cli update --json |`) must not end the program mid-packet: the
  // write fails instead, and the signals above decide.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  g_pipe_ignored = sigaction(SIGPIPE, &ignore, &g_old_pipe) == 0;
}

StopSignalWatch::~StopSignalWatch() {
  if (g_pipe[1] < 0) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) sigaction(kSignals[i], &g_old[i], nullptr);
    g_installed[i] = false;
  }
  if (g_pipe_ignored) sigaction(SIGPIPE, &g_old_pipe, nullptr);
  const unsigned char end = 0;
  [[maybe_unused]] ssize_t n = write(g_pipe[1], &end, 1);
  if (g_watcher.joinable()) g_watcher.join();
  close(g_pipe[0]);
  close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace quorvan::platform
