#pragma once
// The one place where a Windows error code (GetLastError) becomes an Error.

#include <cstdint>
#include <string>

#include "comm/error.h"

namespace quorvan {

// The same code means different things before and after a port is open:
// access denied at open is another program holding the port, while on an
// open port the USB serial driver answers that way once the device has been
// pulled out.
enum class Win32Stage {
  kOpening,  // opening a port or a file, starting a program
  kInUse,    // an operation on a port we hold
};

// `code` is a DWORD from GetLastError (0 gives success).
Error ErrorFromWin32(uint32_t code, std::string context, Win32Stage stage);

}  // namespace quorvan
