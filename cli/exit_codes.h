#pragma once
// How quorvan-cli's commands end (the exit codes are the session's, app/outcome.h).

#include <string>

#include "app/outcome.h"

namespace quorvan::cli {

// How `quorvan-cli COMMAND` that failed with `code` says so: the message on
// standard error, and with `json` a result object on standard output too,
// so that a script reading the output gets an answer either way:
//   {"event":"result","status":"no_identity","exit":3,"message":"..."}
// Returns `code`.
int CommandFailed(const char* command, bool json, ExitCode code, const std::string& message);

}  // namespace quorvan::cli
