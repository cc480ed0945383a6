#pragma once
// How other threads (the serial monitor, the update job's workers) reach the
// controls of the dialog's thread. Calls are carried out on the dialog's
// thread in the order they were made; made on that thread, a call is carried
// out at once.
//
// Post(): a call that only draws. It returns at once; the dialog's thread
// carries out everything queued when the message kMsgRunQueued reaches it.
// Call(): a blocking hand-over, for a call the caller must wait for (a modal
// window, which keeps the caller until it is closed; a received text).
//
// The hand-over is a posted message and a wait the dialog's thread can end,
// not SendMessage: a thread inside SendMessage waits for the receiver whatever
// happens, and the dialog's thread must be free to wait for that very thread
// as the window closes. Before it does, it calls StopServing(): every call
// still waiting returns at once, undone, and later ones are dropped.

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvan::win32 {

// Private message of the dialog: run the calls queued by other threads.
inline constexpr UINT kMsgRunQueued = WM_APP + 1;

class ThreadBridge {
 public:
  ThreadBridge();  // on the dialog's thread
  ~ThreadBridge() { StopServing(); }
  ThreadBridge(const ThreadBridge&) = delete;
  ThreadBridge& operator=(const ThreadBridge&) = delete;

  // The window that receives kMsgRunQueued (dialog's thread, once it exists).
  void Attach(HWND window);

  // Any thread. `work` owns what it uses.
  void Post(std::function<void()> work);
  // Any thread: as Post, but queued on the dialog's thread too, to run after
  // what that thread is doing now.
  void Later(std::function<void()> work);
  // Any thread. Returns when `work` has run on the dialog's thread, or at
  // once when that thread has stopped serving (then `work` never runs), so
  // `work` may use the caller's arguments.
  void Call(const std::function<void()>& work);

  // Dialog's thread, on kMsgRunQueued.
  void RunQueued();
  // Dialog's thread. Releases every waiting call and drops later ones.
  void StopServing();
  // Calls of other threads made with Call() and not yet done or released.
  size_t WaitingCalls() const;

  bool OnOwnThread() const { return GetCurrentThreadId() == thread_; }

 private:
  struct HandOver {
    bool done = false;
    bool released = false;
  };
  struct Queued {
    std::function<void()> work;
    std::shared_ptr<HandOver> hand_over;  // null for a posted call
  };
  bool EnqueueLocked(Queued queued);  // false once serving has stopped

  const DWORD thread_;
  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  HWND window_ = nullptr;
  bool serving_ = true;
  bool message_posted_ = false;
  std::deque<Queued> queue_;
  size_t waiting_ = 0;
};

}  // namespace quorvan::win32
