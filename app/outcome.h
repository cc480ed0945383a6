#pragma once
// How a session's work ends, in the words every front end uses: the exit
// codes (one per kind of outcome, so that scripts can tell them apart; the
// history keeps them for the windows' updates too), the statuses the result
// events and the history name, and an update's outcome.

#include <string>

#include "comm/error.h"
#include "update/update_job.h"

namespace quorvan {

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

// A stop asked from outside (a signal, a console event): the exit code it
// ends with and what sent it ("SIGINT").
struct StopCause {
  ExitCode exit_code = kExitInterrupted;
  std::string by;
};

// How one detector's update ended.
struct UpdateOutcome {
  ExitCode exit_code = kExitOk;
  std::string status;         // "done", "device_lost", "firmware_transfer", ...
  std::string message;        // the cause; empty for done
  std::string loader{};       // what became of the loader ("sent", "missing", ...); empty: the job never ran
  std::string without_loader{};  // done, but without the loader: why ("VRGpsBOOT.bin missing")
};

// A front end that shows how an update ended, told it as a value (a window
// has shown it already, in the job's own dialogs).
class OutcomeView {
 public:
  virtual ~OutcomeView() = default;
  virtual void ShowOutcome(const UpdateOutcome& outcome) = 0;
};

// The job's status as the result events and the history name it ("done", ...).
const char* StatusName(JobStatus status);
// The exit code an update ends with for `result`.
ExitCode ExitFor(const JobResult& result);
// How an update ends whose job ended with `result`; `stop` when a stop
// from outside ended it.
UpdateOutcome OutcomeOf(const JobResult& result, const StopCause* stop = nullptr);
// "Update complete." or "Update complete (without a loader: ...)."
std::string CompleteText(const UpdateOutcome& outcome);
// Why a port that did not answer the identity request was not updated.
std::string NoIdentityText(const std::string& path);

}  // namespace quorvan
