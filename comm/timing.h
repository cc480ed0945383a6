#pragma once
// Every wait of the serial link, the platform backends' included: how long
// each may last, and why.

#include <chrono>

namespace quorvan {

// --- the serial port object ---

// A suspension request is acknowledged by the monitor as soon as its wait is
// woken; this bound only guards against a monitor stuck in the owner's
// OnCommText (the GUI thread must keep serving it).
inline constexpr std::chrono::milliseconds kMonitorSuspendBound{2000};
// ClosePort waits this long for the monitor to leave the port alone before it
// closes the device under it; the monitor's wait is woken, so it takes micro-
// seconds unless the owner is still busy with a text.
inline constexpr std::chrono::milliseconds kMonitorStopBound{2000};
// Before closing, what was written gets this long to leave: a full 4 KiB
// output queue takes about 360 ms at 115200 bit/s.
inline constexpr std::chrono::milliseconds kCloseDrainBound{1000};
// While it drains, the output queue is looked at this often: a healthy port
// empties about 11 bytes a millisecond, so the looks are few.
inline constexpr std::chrono::milliseconds kDrainLookMs{1};

// --- the ports ---

// A write that makes no progress for this long fails with Timeout: the
// original set a 1000 ms write timeout on the port, and a detector whose
// input stalls that long is not coming back.
inline constexpr std::chrono::milliseconds kWriteStallBoundMs{1000};

// Windows: the port's own timeouts, set at every open as the original set
// them: a read returns what it asked for or what came within 1000 ms; a write
// gives up after 1000 ms.
inline constexpr std::chrono::milliseconds kReadTotalTimeoutMs{1000};
inline constexpr std::chrono::milliseconds kWriteTotalTimeoutMs{1000};
// Windows: bytes the driver reports as queued are handed over at once; this
// bound only guards against a driver that does not.
inline constexpr std::chrono::milliseconds kQueuedReadBoundMs{1000};
// Windows: cancelled I/O completes at once; this bound only keeps a broken
// driver from holding Close() for ever.
inline constexpr std::chrono::milliseconds kCancelBoundMs{1000};
// Windows: a driver that answers a read at once with nothing (no read timeout
// in force) would turn the readiness loop into a spin; it waits this long
// between such answers instead.
inline constexpr std::chrono::milliseconds kEmptyReadPauseMs{1};

}  // namespace quorvan
