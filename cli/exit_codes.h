#pragma once
// quorvan-cli's exit codes, one per kind of outcome, so scripts can tell them apart.

#include <string>

#include "comm/error.h"

namespace quorvan::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitPortOpen = 2,     // the port cannot be opened
  kExitNoReply = 3,      // no valid identity reply
  kExitOtherModel = 4,   // another model: download blocked
  kExitTransfer = 5,     // transfer failed (no 'C', no reply within the bound, refused)
  kExitDeviceLost = 6,   // the port went away
  kExitUpdateFile = 7,   // firmware or sound file missing, unreadable, unusable; an update file changed while sent
  kExitSettingsRefused = 8,  // written, but the detector refused the settings block
  kExitNotConfirmed = 9,     // --verify: the detector did not come back, or reports other settings
  kExitSomeFailed = 10,  // several detectors: at least one was not updated (the summary says which)
  kExitInterrupted = 130,  // stopped by SIGINT (Ctrl-C), at a packet boundary during a transfer
  kExitTerminated = 143,   // stopped by SIGTERM or SIGHUP, likewise
};

// Exit code for a port error met while opening.
ExitCode ExitForOpenError(const Error& error);

// How `quorvan-cli COMMAND` that failed with `code` says so: the message on
// standard error, and with `json` a result object on standard output too,
// so that a script reading the output gets an answer either way:
//   {"event":"result","status":"no_identity","exit":3,"message":"..."}
// Returns `code`.
int CommandFailed(const char* command, bool json, ExitCode code, const std::string& message);

}  // namespace quorvan::cli
