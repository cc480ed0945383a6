#pragma once
// The open port's handle, shared by the threads that call into a serial
// port: a call holds it (Use) for as long as it is inside the system with
// it, and a close releases it only once no call holds it any more. Released
// earlier, its number could already name another device by the time the
// call inside reaches the system. Every serial port backend keeps its handle
// in one of these; the handle type is the backend's (a descriptor, a
// Windows HANDLE).

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace quorvan {

template <typename Handle>
class PortHandle {
 public:
  // `none` is the value that names no open port (-1, INVALID_HANDLE_VALUE).
  explicit PortHandle(Handle none) : none_(none), handle_(none) {}
  PortHandle(const PortHandle&) = delete;
  PortHandle& operator=(const PortHandle&) = delete;

  // One call's hold on the handle. open() is false when the port is closed
  // or closing: the call then leaves the system alone.
  class Use {
   public:
    explicit Use(PortHandle& owner) : owner_(owner) {
      std::lock_guard lock(owner_.mutex_);
      if (!owner_.OpenLocked()) return;
      open_ = true;
      handle_ = owner_.handle_;
      name_ = owner_.name_;
      ++owner_.users_;
    }
    ~Use() {
      if (!open_) return;
      std::lock_guard lock(owner_.mutex_);
      if (--owner_.users_ == 0) owner_.idle_.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool open() const { return open_; }
    Handle handle() const { return handle_; }
    // What the port was opened as, for the context of an error.
    const std::string& name() const { return name_; }

   private:
    PortHandle& owner_;
    bool open_ = false;
    Handle handle_{};
    std::string name_;
  };

  // Guards the handle, and whatever of the backend's own state must change
  // together with it.
  std::mutex& mutex() const { return mutex_; }

  // With mutex() held: the port just opened as `name` takes over.
  void SetLocked(Handle handle, std::string name) {
    handle_ = handle;
    name_ = std::move(name);
  }
  bool OpenLocked() const { return handle_ != none_ && !closing_; }
  bool ClosingLocked() const { return closing_; }

  bool IsOpen() const {
    std::lock_guard lock(mutex_);
    return OpenLocked();
  }
  bool Closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
  }

  // Any thread. New calls see the port closed at once; `wake(handle)` then
  // ends the calls inside (signals the backend's close event, cancels its
  // I/O), and once none holds the handle, `release(handle)` puts the line
  // back and releases it. Both run with mutex() held. A close that finds
  // another one running returns when that one has released the handle;
  // nothing happens when no port is open.
  template <typename Wake, typename Release>
  void Close(Wake&& wake, Release&& release) {
    std::unique_lock lock(mutex_);
    if (handle_ == none_) return;
    if (closing_) {
      // Waits for that close only: a port opened again since is not ours to
      // wait for.
      idle_.wait(lock, [&] { return !closing_; });
      return;
    }
    closing_ = true;
    wake(handle_);
    idle_.wait(lock, [&] { return users_ == 0; });
    release(handle_);
    handle_ = none_;
    name_.clear();
    closing_ = false;
    idle_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  const Handle none_;
  Handle handle_;
  std::string name_;
  int users_ = 0;
  bool closing_ = false;
};

}  // namespace quorvan
