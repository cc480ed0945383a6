#pragma once
// Waiting for a detector to come, the one way every front end waits for one:
// quorvan-cli's --wait, the check after an update, and both windows while
// they have no detector. A look at what is there, then asleep on the
// system's watch until something changes (or until the look asked to be
// made again), then another look, until a look finds what it wants.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/timing.h"
#include "app/system.h"
#include "comm/error.h"

namespace quorvan {


// What one look found.
struct WatchLook {
  bool done = false;  // what was looked for is there: the wait ends
  // Nothing yet, but look again by then though nothing changes: a node
  // still getting its permissions, a detector there that may answer soon.
  std::optional<std::chrono::steady_clock::time_point> again_by;

  static WatchLook Done() { return {true, std::nullopt}; }
  static WatchLook AgainBy(std::chrono::steady_clock::time_point time) { return {false, time}; }
};

enum class WatchEnd {
  Done,       // a look was done
  Deadline,   // the deadline passed first
  Cancelled,  // Cancel() was called
  Failed,     // the watch broke and the rules say not to go on without it (error() says how)
};

struct WatchRules {
  // False when the caller has just looked: the first look waits for a change.
  bool look_first = true;
  // Without a watch, or once it broke, look this often instead. Zero: a
  // broken watch ends the wait (Failed), and without one only again_by and
  // the deadline wake the waiter.
  std::chrono::milliseconds poll_without_watch{0};
};

class DetectorWatcher {
 public:
  // `watch` may be null: nothing tells of a change, so the looks are made at
  // the rules' intervals.
  explicit DetectorWatcher(std::unique_ptr<DetectorWatch> watch);
  // Stops the thread of Start().
  ~DetectorWatcher();
  DetectorWatcher(const DetectorWatcher&) = delete;
  DetectorWatcher& operator=(const DetectorWatcher&) = delete;

  // Blocks: looks, sleeps until a change, looks again, until a look is done,
  // `deadline` passes, Cancel() is called, or the watch breaks (see the
  // rules). Each sleep ends at the deadline at the latest.
  WatchEnd Run(std::chrono::steady_clock::time_point deadline, const std::function<WatchLook()>& look,
               const WatchRules& rules = {});
  // Any thread: a running Run returns Cancelled promptly, and every later one
  // at once.
  void Cancel();
  // Why the watch broke, after Failed.
  Error error() const;

  // For a window: Run on a thread of its own, with no deadline, until
  // Stop(). `look` runs on that thread; a window posts the real look to its
  // own thread and returns at once.
  void Start(std::function<WatchLook()> look, WatchRules rules);
  // Cancels and waits for the thread of Start(). Idempotent; the watcher
  // stays cancelled.
  void Stop();

 private:
  // Sleeps until `until` or a cancel; true when cancelled.
  bool SleepUntil(std::chrono::steady_clock::time_point until);
  bool Cancelled() const;

  std::unique_ptr<DetectorWatch> watch_;
  bool broken_ = false;  // the watch failed: looks at intervals from now on
  mutable std::mutex mutex_;
  std::condition_variable cancelled_cv_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace quorvan
