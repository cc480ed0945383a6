/*
 * Runs the wait for a detector: Run alternates the caller's look with sleeping on the system
 * watch, or on a timed wait once the watch is missing or broken, until a look is done, the
 * deadline passes or Cancel is called. Cancel sets a flag under the mutex, wakes that sleep and
 * cancels the watch; Start repeats Run on a thread and Stop cancels, then joins.
 */
#include "app/detector_watcher.h"

#include <algorithm>

namespace quorvan {

using Clock = std::chrono::steady_clock;

DetectorWatcher::DetectorWatcher(std::unique_ptr<DetectorWatch> watch) : watch_(std::move(watch)) {}

DetectorWatcher::~DetectorWatcher() { Stop(); }

WatchEnd DetectorWatcher::Run(Clock::time_point deadline, const std::function<WatchLook()>& look,
                              const WatchRules& rules) {
  // Set only by a look; each wait ends at the earlier of it and the deadline.
  std::optional<Clock::time_point> again_by;
  if (rules.look_first) {
    if (Cancelled()) return WatchEnd::Cancelled;
    const WatchLook first = look();
    if (first.done) return WatchEnd::Done;
    again_by = first.again_by;
  }
  for (;;) {
    if (Cancelled()) return WatchEnd::Cancelled;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return WatchEnd::Deadline;
    Clock::time_point wake_by = again_by ? std::min(deadline, *again_by) : deadline;
    if (watch_ && !broken_) {
      switch (watch_->WaitForChange(wake_by)) {
        case DetectorWatch::Wake::Cancelled:
          return WatchEnd::Cancelled;
        case DetectorWatch::Wake::Failed:
          // With a zero poll a broken watch ends the wait; otherwise the watch is never waited on
          // again.
          if (rules.poll_without_watch.count() == 0) return WatchEnd::Failed;
          // Looking again at intervals is all that is left.
          broken_ = true;
          break;
        case DetectorWatch::Wake::Deadline:
          // The wait's own deadline: nothing to look at.
          if (Clock::now() >= deadline) return WatchEnd::Deadline;
          break;
        case DetectorWatch::Wake::Changed:
          break;
      }
    } else {
      // E.g. a 500 ms poll and again_by 2 s away: the look comes after 500 ms.
      if (rules.poll_without_watch.count() > 0) wake_by = std::min(wake_by, now + rules.poll_without_watch);
      if (SleepUntil(wake_by)) return WatchEnd::Cancelled;
      if (Clock::now() >= deadline) return WatchEnd::Deadline;
    }
    if (Cancelled()) return WatchEnd::Cancelled;
    const WatchLook seen = look();
    if (seen.done) return WatchEnd::Done;
    again_by = seen.again_by;
  }
}

void DetectorWatcher::Cancel() {
  {
    std::lock_guard lock(mutex_);
    // A second Cancel neither notifies nor cancels the watch again.
    if (cancelled_) return;
    cancelled_ = true;
  }
  cancelled_cv_.notify_all();
  if (watch_) watch_->Cancel();
}

Error DetectorWatcher::error() const { return watch_ ? watch_->error() : Ok(); }

void DetectorWatcher::Start(std::function<WatchLook()> look, WatchRules rules) {
  if (thread_.joinable()) return;
  thread_ = std::thread([this, look = std::move(look), rules]() mutable {
    // Only a Deadline round starts another; later rounds wait for a change before looking.
    while (Run(Clock::now() + kWatcherSleepBound, look, rules) == WatchEnd::Deadline) {
      rules.look_first = false;
    }
  });
}

void DetectorWatcher::Stop() {
  Cancel();
  if (thread_.joinable()) thread_.join();
}

bool DetectorWatcher::SleepUntil(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  // The predicate's value is returned: true when cancelled, false on timeout.
  return cancelled_cv_.wait_until(lock, until, [this] { return cancelled_; });
}

bool DetectorWatcher::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace quorvan
