/*
 * Carries reply frames from the monitor thread to a reader under one mutex, so Take copies either
 * a whole stored frame or nothing; Reset also leaves a one-shot request for the parser.
 */
#include "comm/device_reply.h"

namespace quorvan {

void DeviceReply::Store(const ReplyFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    frame_ = frame;
    ready_.store(1, std::memory_order_release);
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  changed_.notify_all();
}

void DeviceReply::Reset() {
  std::lock_guard lock(mutex_);
  ready_.store(0, std::memory_order_release);
  reset_collecting_.store(true, std::memory_order_release);
}

bool DeviceReply::Take(ReplyFrame& out) {
  std::lock_guard lock(mutex_);
  if (ready_.load(std::memory_order_acquire) == 0) return false;
  ready_.store(0, std::memory_order_release);
  out = frame_;
  return true;
}

bool DeviceReply::WaitReady(std::chrono::microseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return ready_.load(std::memory_order_acquire) != 0; });
}

bool DeviceReply::ConsumeCollectingReset() {
  // Several Reset calls before the monitor checks collapse into a single true.
  return reset_collecting_.exchange(false, std::memory_order_acq_rel);
}

}  // namespace quorvan
