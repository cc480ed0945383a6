#pragma once
// The one place where an errno becomes an Error.

#include <string>

#include "comm/error.h"

namespace quorvan {

Error ErrorFromErrno(int err, std::string context);

}  // namespace quorvan
