#pragma once
// The one place where an errno becomes an Error: its code in the link's
// vocabulary, the errno itself, the context, the words for what a file or a
// program met, and the hint for a port the user may not open.

#include <string>

#include "comm/error.h"

namespace quorvan {

// What to do when the system refuses a serial port to the user: where the
// port's own group cannot be looked up, the group most systems give them.
inline constexpr const char* kSerialGroupHint = "add yourself to group dialout, then log in again";

Error ErrorFromErrno(int err, std::string context, OsOperation operation);

}  // namespace quorvan
