// The program's start, its console and its stop signals on Windows.
//
// Windows hands a console program its arguments in the ANSI code page, which
// cannot hold every name a user types: they are read again as UTF-16 and
// made UTF-8. The console is told to take UTF-8, so Cyrillic and Korean
// texts show as they are. The code pages belong to the console, not to the
// program: left at UTF-8, the next program in it (one that writes Cyrillic
// in the OEM code page, say) shows garbage, so they are put back on every
// way out. Windows sleeps in steps of 15.6 ms unless asked for finer ones:
// the transfer pauses 1 ms before every packet.
//
// The console's control events stand for the stop signals: Ctrl-C for
// SIGINT, Ctrl-Break for SIGTERM, and the console closing (or the user
// logging off, the system shutting down) for SIGHUP. Windows calls the
// handler on a thread of its own; it only queues the event for the watcher
// thread, which hands it on as ordinary code. For a console that closes,
// Windows ends the process as soon as the handler returns, so the handler
// waits, bounded, for the program to finish.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <mmsystem.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/win32/wide_text.h"
#include "platform/system.h"
#include "platform/win32/win32_system.h"

namespace quorvan::platform {
namespace {

// The numbers the signals have on Linux, so exit codes are the same.
constexpr int kSignalInterrupt = 2;   // SIGINT
constexpr int kSignalTerminate = 15;  // SIGTERM
constexpr int kSignalHangUp = 1;      // SIGHUP
// Windows gives a closing console's programs 5 s before it ends them.
constexpr DWORD kCloseGraceMs = 4500;
// The finest timer step asked for, in ms.
constexpr UINT kTimerStepMs = 1;

struct Watch {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<int> pending;
  bool ending = false;
  std::function<void(int)> on_signal;
  std::thread watcher;
};

// The watch in force. A watch that ends is never destroyed: a handler thread
// of Windows may still hold it (it then finds it ending).
std::atomic<Watch*> g_watch{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) { return HandleConsoleEvent(event) ? TRUE : FALSE; }

}  // namespace

bool HandleConsoleEvent(unsigned long event) {
  int signo = 0;
  switch (event) {
    case CTRL_C_EVENT: signo = kSignalInterrupt; break;
    case CTRL_BREAK_EVENT: signo = kSignalTerminate; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: signo = kSignalHangUp; break;
    default: return false;
  }
  Watch* watch = g_watch.load();
  if (!watch) return false;
  {
    std::lock_guard lock(watch->mutex);
    if (watch->ending) return false;
    watch->pending.push_back(signo);
  }
  watch->wake.notify_one();
  if (signo == kSignalHangUp) Sleep(kCloseGraceMs);
  return TRUE;
}

namespace {

void RunWatcher(Watch* watch) {
  std::unique_lock lock(watch->mutex);
  for (;;) {
    watch->wake.wait(lock, [&] { return watch->ending || !watch->pending.empty(); });
    if (watch->ending) return;
    const int signo = watch->pending.front();
    watch->pending.pop_front();
    lock.unlock();
    watch->on_signal(signo);
    lock.lock();
  }
}

bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// The progress line is redrawn with the terminal's escape sequences, which a
// Windows console acts on only when asked to (Windows 10 and later); a
// console that cannot be asked gets plain lines, as a file would.
bool AskForEscapeSequences() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool g_escape_sequences = false;

// The console's code pages as the program found them; 0 while it has not
// changed them.
std::atomic<UINT> g_found_input_cp{0};
std::atomic<UINT> g_found_output_cp{0};

void PutBackCodePages() {
  const UINT input = g_found_input_cp.load();
  const UINT output = g_found_output_cp.load();
  if (output != 0 && GetConsoleOutputCP() != output) SetConsoleOutputCP(output);
  if (input != 0 && GetConsoleCP() != input) SetConsoleCP(input);
}

// Called for a console event that no watch takes (before one is made, or
// after it ends): Windows' own handler, next in line, then ends the program
// without exit handlers.
BOOL WINAPI PutBackOnConsoleEvent(DWORD) {
  PutBackCodePages();
  return FALSE;
}

}  // namespace

std::vector<std::string> StartProgram(int argc, char** argv) {
  if (IsConsole(STD_OUTPUT_HANDLE) || IsConsole(STD_ERROR_HANDLE)) {
    g_found_input_cp = GetConsoleCP();
    g_found_output_cp = GetConsoleOutputCP();
    std::atexit(PutBackCodePages);
    SetConsoleCtrlHandler(PutBackOnConsoleEvent, TRUE);
    SetConsoleOutputCP(CP_UTF8);
  }
  g_escape_sequences = AskForEscapeSequences();
  timeBeginPeriod(kTimerStepMs);  // for the whole run; Windows undoes it when the process ends
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
  }
  // Without the wide command line, the arguments as they came.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void EndProgramNow(int code) {
  PutBackCodePages();
  std::_Exit(code);
}

bool StandardOutputIsTerminal() { return g_escape_sequences && IsConsole(STD_OUTPUT_HANDLE); }

const char* SignalName(int signo) {
  switch (signo) {
    case kSignalInterrupt: return "Ctrl-C";
    case kSignalTerminate: return "Ctrl-Break";
    case kSignalHangUp: return "the console closing";
  }
  return "a signal";
}

StopSignalNames StopSignalsForHelp() { return {"Ctrl-C", "Ctrl-Break or the console closing"}; }

StopSignalWatch::StopSignalWatch(std::function<void(int signo)> on_signal) {
  if (g_watch.load()) return;  // one at a time
  auto* watch = new Watch;
  watch->on_signal = std::move(on_signal);
  watch->watcher = std::thread(RunWatcher, watch);
  g_watch = watch;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignalWatch::~StopSignalWatch() {
  Watch* watch = g_watch.load();
  if (!watch) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  {
    std::lock_guard lock(watch->mutex);
    watch->ending = true;
  }
  watch->wake.notify_one();
  if (watch->watcher.joinable()) watch->watcher.join();
  g_watch.store(nullptr);
}

bool HoldStandardStreams(std::chrono::milliseconds bound) {
  // The C library has no try-lock for a stream. A helper thread finds out
  // whether both can be had within the bound; only then does this thread
  // take them, so a writer stuck in a write never holds it past the bound.
  struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    bool free = false;
  };
  auto probe = std::make_shared<Probe>();
  std::thread([probe] {
    for (FILE* stream : {stdout, stderr}) {
      _lock_file(stream);
      _unlock_file(stream);
    }
    std::lock_guard lock(probe->mutex);
    probe->free = true;
    probe->done.notify_one();
  }).detach();
  std::unique_lock lock(probe->mutex);
  if (!probe->done.wait_for(lock, bound, [&] { return probe->free; })) return false;
  for (FILE* stream : {stdout, stderr}) _lock_file(stream);
  return true;
}

}  // namespace quorvan::platform
