#pragma once
// This program's own place, and starting other programs the way Windows
// users expect: through the shell, which brings up the elevation prompt a
// driver installer needs (CreateProcess would fail for it). Always a full
// path and separate parameters, never a command line to be parsed.

#include <cstdint>
#include <string>

#include "comm/error.h"

namespace quorvan {

// The running executable's full path (UTF-8), read into a buffer of 2048
// wide characters; "" when it does not fit or cannot be read, so that
// nothing is started from a cut path.
std::string RunningExecutablePath();

// The processor architecture of the machine itself (GetNativeSystemInfo),
// also for a 32-bit program on a 64-bit system: 9 for x64.
uint16_t NativeArchitecture();

struct ShellStartRequest {
  std::string program;      // full path, UTF-8
  const wchar_t* verb;      // nullptr: the default verb
  std::string parameters;   // "" for none
  int show;                 // SW_HIDE, SW_SHOW, ...
};

// Starts the program and returns without waiting for it to run or end.
// NotFound when the file is not there; any failure is returned, not shown.
Error ShellStart(const ShellStartRequest& request);

}  // namespace quorvan
