#pragma once
#include <mutex>
#include <vector>

#include "comm/clock.h"

namespace quorvan::testing {

// Records every fixed pause instead of sleeping, so tests run at full speed
// and can check the pauses themselves.
class FakeClock final : public Clock {
 public:
  void Pause(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
  }
  std::vector<std::chrono::milliseconds> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace quorvan::testing
