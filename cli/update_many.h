#pragma once
// quorvan-cli update for several detectors at once (--all, or --port given
// more than once): each detector on a controller of its own (its own port,
// session, job and threads), one live line per detector, a table of outcomes
// at the end. One detector's failure never stops or slows the others.

#include <cstdint>
#include <optional>
#include <string>

#include "app/outcome.h"
#include "cli/commands.h"

namespace quorvan::cli {

// Runs `args` on every detector it names; exit 0 when every one was updated,
// kExitSomeFailed when any was not, the signal's status when one stopped them.
// Refused before anything is sent: two ports that are the same device, --all
// with no detector found.
int RunUpdateMany(const UpdateArgs& args);

}  // namespace quorvan::cli
