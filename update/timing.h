#pragma once
// Every wait and repeat count of the transfer. The handshake's counts and the
// fixed pauses are the times the detector's loader has always been given:
// they are counts and pauses before writes, not waits for an answer, so they
// stay as they are. The bounds on an answer are ours: the original waited for
// ever.

#include <chrono>

namespace quorvan {

// --- the 'C' handshake, in polls ---

// The handshake gives up when its poll count passes kHandshakePollLimit
// (10,002 polls in all; a 'C' read in the last one is not looked at) and
// repeats the command line every kHandshakeRepeatPolls polls: about ten
// seconds and 34 command lines for a detector that stays silent.
inline constexpr int kHandshakePollLimit = 10001;
inline constexpr int kHandshakeRepeatPolls = 300;
// The sound handshake tells the job at every tenth poll, which moves its
// waiting animation on a step.
inline constexpr int kHandshakeHookPolls = 10;
// One handshake poll: a read, then this pause (the 1 ms the original slept),
// cut short when a byte arrives.
inline constexpr std::chrono::microseconds kHandshakePollUs{1000};

// --- the fixed pauses ---

// After 'C' is seen, before the handshake reports the detector ready.
inline constexpr std::chrono::milliseconds kReadyPauseMs{100};
// Before the header packet.
inline constexpr std::chrono::milliseconds kHeaderPauseMs{700};
// Before each first or repeated write of a header or data packet.
inline constexpr std::chrono::milliseconds kPacketPauseMs{1};
// Fill and settings packets, first or repeated, go without a pause.
inline constexpr std::chrono::milliseconds kNoPauseMs{0};
// Between the end frame and "q".
inline constexpr std::chrono::milliseconds kClosePauseMs{500};

// --- the bounds on an answer ---

// The wait for a packet's ACK or NAK: long enough for a real detector's
// flash erase and write of one block.
inline constexpr std::chrono::milliseconds kReplyBoundMs{10000};
// A detector that refuses the same packet this often in a row will not take
// it; a noisy line costs one or two repeats.
inline constexpr int kMaxNaksPerPacket = 10;
// While the detector is silent a waiting sender wakes this often, ten times
// a second, to look at the clock and the port: the wait for a byte blocks,
// and ends the moment one arrives.
inline constexpr std::chrono::milliseconds kQuietWakeMs{100};

}  // namespace quorvan
