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

namespace quorvan::cli {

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

}  // namespace quorvan::cli
