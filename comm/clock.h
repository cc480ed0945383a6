#pragma once
// Fixed pauses go through a Clock so tests can run them instantly and count
// them. Waits for bytes do not: they end when the byte arrives.

#include <chrono>

namespace quorvan {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual void Pause(std::chrono::milliseconds duration) = 0;
};

// The real clock: std::this_thread::sleep_for.
Clock& SystemClock();

}  // namespace quorvan
