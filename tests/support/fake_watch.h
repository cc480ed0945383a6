#pragma once
// A watch for a detector that wakes when the test says so, and ends its
// wait when cancelled, as the real ones do. What every watch made on one
// log has seen stays in the log, for the test to read.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/system.h"

namespace quorvan::testing {

struct WatchLog {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  int waits = 0;    // WaitForChange calls begun
  int waiting = 0;  // in WaitForChange now
  int wakes = 0;    // wakes given and not yet taken
  int cancels = 0;

  // Something changed: the next wait (or the one under way) wakes.
  void Wake() {
    {
      std::lock_guard lock(mutex);
      ++wakes;
    }
    changed.notify_all();
  }
};

class FakeWatch final : public DetectorWatch {
 public:
  explicit FakeWatch(WatchLog& log) : log_(log) {
    std::lock_guard lock(log_.mutex);
    ++log_.made;
  }
  Wake WaitForChange(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(log_.mutex);
    ++log_.waits;
    ++log_.waiting;
    log_.changed.wait_until(lock, deadline, [&] { return cancelled_ || log_.wakes > 0; });
    --log_.waiting;
    if (cancelled_) return Wake::Cancelled;
    if (log_.wakes == 0) return Wake::Deadline;
    --log_.wakes;
    return Wake::Changed;
  }
  void Cancel() override {
    {
      std::lock_guard lock(log_.mutex);
      cancelled_ = true;
      ++log_.cancels;
    }
    log_.changed.notify_all();
  }
  Error error() const override { return Ok(); }

 private:
  WatchLog& log_;
  bool cancelled_ = false;  // guarded by log_.mutex
};

}  // namespace quorvan::testing
