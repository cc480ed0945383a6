/*
 * Runs other threads' calls on the dialog's thread. Calls queue under one mutex, and at most one
 * kMsgRunQueued is outstanding at a time. RunQueued drains the queue, while Call blocks on its
 * HandOver until the call is done or StopServing releases it.
 */
#include "ui/win32/thread_bridge.h"

namespace quorvan::win32 {

ThreadBridge::ThreadBridge() : thread_(GetCurrentThreadId()) {}

void ThreadBridge::Attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
  // Calls made before the window existed are waiting for it.
  if (!queue_.empty() && !message_posted_ && PostMessageW(window_, kMsgRunQueued, 0, 0)) message_posted_ = true;
}

// Caller holds mutex_.
bool ThreadBridge::EnqueueLocked(Queued queued) {
  if (!serving_) return false;
  queue_.push_back(std::move(queued));
  if (window_ != nullptr && !message_posted_) {
    // A full message queue loses the message; the next call posts again.
    message_posted_ = PostMessageW(window_, kMsgRunQueued, 0, 0) != 0;
  }
  return true;
}

void ThreadBridge::Post(std::function<void()> work) {
  if (OnOwnThread()) {
    work();
    return;
  }
  std::lock_guard lock(mutex_);
  EnqueueLocked(Queued{std::move(work), nullptr});
}

// Queues even on the dialog's thread, so `work` runs only once the message loop reaches
// kMsgRunQueued.
void ThreadBridge::Later(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  EnqueueLocked(Queued{std::move(work), nullptr});
}

void ThreadBridge::Call(const std::function<void()>& work) {
  if (OnOwnThread()) {
    work();
    return;
  }
  auto hand_over = std::make_shared<HandOver>();
  std::unique_lock lock(mutex_);
  // Capturing `work` by reference holds because Call does not return before the entry has run or
  // been released, and released entries are skipped unrun.
  if (!EnqueueLocked(Queued{[&work] { work(); }, hand_over})) return;
  ++waiting_;
  changed_.wait(lock, [&] { return hand_over->done || hand_over->released; });
  --waiting_;
}

void ThreadBridge::RunQueued() {
  std::unique_lock lock(mutex_);
  // Cleared first, so a call queued while this drains posts a fresh message.
  message_posted_ = false;
  while (serving_ && !queue_.empty()) {
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    if (next.hand_over && next.hand_over->released) continue;
    // Unlocked during `work`, so other threads can keep queueing.
    lock.unlock();
    next.work();
    lock.lock();
    if (next.hand_over) {
      next.hand_over->done = true;
      changed_.notify_all();
    }
  }
}

void ThreadBridge::StopServing() {
  std::lock_guard lock(mutex_);
  serving_ = false;
  for (Queued& queued : queue_) {
    if (queued.hand_over) queued.hand_over->released = true;
  }
  queue_.clear();
  changed_.notify_all();
}

size_t ThreadBridge::WaitingCalls() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace quorvan::win32
