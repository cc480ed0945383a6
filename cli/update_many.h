#pragma once
// quorvan-cli update for several detectors at once (--all, or --port given
// more than once): each detector on a controller of its own (its own port,
// session, job and threads), one live line per detector, a table of outcomes
// at the end. One detector's failure never stops or slows the others.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "device/session.h"
#include "update/update_job.h"

namespace quorvan {
class View;
}

namespace quorvan::cli {

class DetectorLink;
struct UpdateRecord;

// How one detector's update ended.
struct DetectorOutcome {
  int exit_code = 0;       // what a single update of it would have ended with
  std::string status;      // "done", "device_lost", "firmware_transfer", ...
  std::string message;     // the cause; empty for done
  std::string loader{};    // what became of the loader ("sent", "missing", ...); empty: the job never ran
  std::string without_loader{};  // done, but without the loader: why ("VRGpsBOOT.bin missing")
};
// "Update complete." or "Update complete (without a loader: ...)."
std::string CompleteText(const DetectorOutcome& outcome);

// Runs `args` on every detector it names; exit 0 when every one was updated,
// kExitSomeFailed when any was not, the signal's status when one stopped them.
// Refused before anything is sent: two ports that are the same device, --all
// with no detector found.
int RunUpdateMany(const UpdateArgs& args);

// The steps of a single update that each detector goes through too
// (update.cpp).

// Applies one --set "NAME=VALUE" to the session; why it cannot, if it cannot.
std::optional<std::string> ApplySet(DetectorSession& session, const std::string& set);
// The job's status as the JSON events and the summary name it ("done", ...).
const char* StatusName(JobStatus status);
// The exit code a single update ends with for `result`.
ExitCode ExitFor(const JobResult& result);
// Enters `path` in the link's port table and runs the opening sequence on
// `view`, as the main window does; the identity it finds goes to `history`.
// What ends the update there, if anything: the port did not open, the
// detector is another model, or it did not answer the identity request and
// `recover` (update --recover) was not given.
std::optional<DetectorOutcome> OpenForUpdate(DetectorLink& link, const std::string& path, View& view,
                                             UpdateRecord& history, bool recover);
// Why a port that did not answer the identity request was not updated.
std::string NoIdentityText(const std::string& path);
// How an update ends whose job ended with `result`; `stop_signal` is the
// signal that stopped it, when one did.
DetectorOutcome OutcomeOf(const JobResult& result, int stop_signal);

}  // namespace quorvan::cli
