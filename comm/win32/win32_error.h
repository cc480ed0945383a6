#pragma once
// The one place where a Windows error code (GetLastError) becomes an Error:
// its code in the link's vocabulary, the Windows code itself, the context,
// the words for what a file or a program met, and the hint for a port that
// another program holds.

#include <cstdint>
#include <string>

#include "comm/error.h"

namespace quorvan {

// `code` is a DWORD from GetLastError (0 gives success).
Error ErrorFromWin32(uint32_t code, std::string context, OsOperation operation);

}  // namespace quorvan
