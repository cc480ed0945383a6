#pragma once
// --wait: when no detector is there yet (none plugged in, or nothing at the
// path given with --port), the commands that talk to one wait for it to
// come, asleep on the system's device events, up to a bound.

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "cli/port_choice.h"

namespace quorvan::cli {

// How long --wait waits when it is given without a number.
inline constexpr std::chrono::seconds kDefaultWait{120};
// The longest --wait takes: a day, so that any deadline stays well in range.
inline constexpr std::chrono::seconds kLongestWait{86400};
// A node that has just appeared may not be ours to open until udev (or
// logind) has set its owner and mode: it gets this long, looked at again
// at least every kPermissionRetry, before the open is left to report it.
inline constexpr std::chrono::milliseconds kPermissionSettle{3000};
inline constexpr std::chrono::milliseconds kPermissionRetry{250};

// The words shown while waiting.
inline constexpr const char* kWaitingText = "Waiting for a detector: connect it by USB\u2026";

struct PortWait {
  std::chrono::seconds bound = kDefaultWait;
  bool json = false;                // a JSON event line instead of the words
  std::FILE* notices = stderr;      // where the words (or events) go
};

// What the command line asked for: with a wait, ChoosePort waits.
void SetPortWait(std::optional<PortWait> wait);
const std::optional<PortWait>& RequestedPortWait();

// The port as `look` chooses it (for `given`: the path, once something is
// there), waiting up to the bound while there is none. A wait that runs out
// is NotFound, as a look that finds nothing.
PortChoice WaitForPort(const std::string& given, const PortWait& wait, const std::function<PortChoice()>& look);

}  // namespace quorvan::cli
