#pragma once
// A request to stop an update, made from another thread (quorvan-cli's signal
// watcher) and looked at by the job and the transfer before each thing they
// write. A stream stopped this way ends at a packet boundary: the packet on the
// wire has had its reply, nothing more is written, not even the end frame.
//
// A wait that is not a transfer's (the wait for the detector to start again)
// sleeps on it instead, so that a request ends the sleep at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorvan {

class StopRequest {
 public:
  void Request() {
    {
      // `wake` runs under the lock: once SetOnRequest({}) has returned, it
      // no longer runs, and what it wakes may go.
      std::lock_guard lock(mutex_);
      requested_.store(true, std::memory_order_release);
      if (on_request_) on_request_();
    }
    requested_cv_.notify_all();
  }
  bool Requested() const { return requested_.load(std::memory_order_acquire); }

  // Sleeps for `time`, or until a stop is requested; true when one was.
  bool SleepFor(std::chrono::steady_clock::duration time) const {
    std::unique_lock lock(mutex_);
    return requested_cv_.wait_for(lock, time, [&] { return Requested(); });
  }

  // Runs `wake` on the requesting thread when a stop is requested (at once,
  // when one already was), for a wait that sleeps on something else; an
  // empty `wake` removes it. The caller removes it before what it wakes goes.
  // `wake` must be quick and must not use this object.
  void SetOnRequest(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    on_request_ = std::move(wake);
    if (on_request_ && Requested()) on_request_();
  }

 private:
  std::atomic<bool> requested_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable requested_cv_;
  std::function<void()> on_request_;
};

}  // namespace quorvan
