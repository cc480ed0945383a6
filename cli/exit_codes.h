#pragma once
// How quorvan-cli's commands end (the exit codes are the session's, app/outcome.h).

#include <optional>
#include <string>

#include "app/outcome.h"

namespace quorvan::cli {

// How `quorvan-cli COMMAND` that failed with `code` says so: the message on
// standard error, and with `json` a result object on standard output too,
// so that a script reading the output gets an answer either way:
//   {"event":"result","status":"no_identity","exit":3,"message":"..."}
// Returns `code`.
int CommandFailed(const char* command, bool json, ExitCode code, const std::string& message);

// What a stop by the signal `signo` ends an update with.
StopCause StopCauseOf(int signo);
// The history's warning, when it could not be kept, as an update's output
// words it (a JSON event with `json`), for one detector or several.
void ShowHistoryWarning(const std::optional<std::string>& warning, bool json);

}  // namespace quorvan::cli
