#pragma once
// Every wait of the session: for a detector to come, to start again after
// an update, and at start-up. The wire's own waits are the lower layers'
// (comm/timing.h, device/timing.h, update/timing.h).

#include <chrono>

namespace quorvan {

// --- waiting for a detector to come (--wait) ---

// How long a wait lasts when it is asked for without a bound.
inline constexpr std::chrono::seconds kDefaultWait{120};
// The longest wait: a day, so that any deadline stays well in range.
inline constexpr std::chrono::seconds kLongestWait{86400};
// A node that has just appeared may not be ours to open until udev (or
// logind) has set its owner and mode: it gets this long, looked at again
// at least every kPermissionRetry, before the open is left to report it.
inline constexpr std::chrono::milliseconds kPermissionSettle{3000};
inline constexpr std::chrono::milliseconds kPermissionRetry{250};

// --- a window waiting for its detector ---

// A window's watch that broke (or a system without one): it looks again this
// often.
inline constexpr std::chrono::seconds kSessionLookWithoutWatch{1};
// The thread of DetectorWatcher::Start() sleeps at most this long at a
// time; it renews its wait then, without a look.
inline constexpr std::chrono::minutes kWatcherSleepBound{10};

// --- the check after an update (--verify) ---

// How long a detector may take to start again after an update. Generous: a
// detector writes what it took to its memory before it starts.
inline constexpr std::chrono::seconds kVerifyBoundS{30};
// Between two looks for it: a few wake-ups a second at most while waiting.
inline constexpr std::chrono::milliseconds kReturnCheckIntervalMs{250};
// The first look comes this long after the final "q". Opening the port
// purges it, and on a line that hands bytes straight to the other side (a
// pseudo-terminal) that would throw away a "q" the detector has not read
// yet; a detector takes longer than this to start again anyway.
inline constexpr std::chrono::milliseconds kFirstLookAfterMs{1000};

// --- start-up ---

// Where a driver installer exists (Windows): when discovery finds no
// detector, the installer is started (silent, hidden, not waited for) and
// start-up pauses this long, so that a driver being installed has a chance to
// present the port before the window looks for it.
inline constexpr std::chrono::milliseconds kDriverInstallPause{5000};

}  // namespace quorvan
