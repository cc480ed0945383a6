/*
 * POSIX program start and end: arguments pass through as given, exit skips handlers, and
 * HoldStandardStreams takes stdout then stderr, polling each lock until one shared deadline.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace quorvan::platform {

// Arguments and terminal are UTF-8 already; sleeps are as fine as asked.
std::vector<std::string> StartProgram(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

void EndProgramNow(int code) { std::_Exit(code); }

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool HoldStandardStreams(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool held = true;
  for (std::FILE* stream : {stdout, stderr}) {
    // Nonzero means another thread holds the stream; a lock once taken is kept. After the deadline
    // has passed, stderr gets one try only.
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

}  // namespace quorvan::platform
