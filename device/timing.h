#pragma once
// Every wait of the identity exchange and the opening. The query's are
// counts of polls, not clock times: the detector has always been asked at
// this pace, so they stay as they are.

#include <chrono>

namespace quorvan {

// The identity query polls 302 times (polls 0 to kIdentityLastPoll + 1) and
// writes "in" again at polls 0, 100, 200 and 300: a detector still starting,
// or one that lost the first request in a line's noise, is asked five times
// in about 0.3 s before the query gives up.
inline constexpr int kIdentityLastPoll = 300;
inline constexpr int kIdentityRepeatPolls = 100;
// One poll waits at most this long for the reply: the 1 ms the original
// slept, ended early the moment a frame is complete.
inline constexpr std::chrono::microseconds kIdentityPollBound{1000};

// After a query that got no reply, the pause before "Old Boot" is logged, as
// the original made it: the opening takes the time it always took.
inline constexpr std::chrono::milliseconds kNoReplyPauseMs{10};

}  // namespace quorvan
