#pragma once
// A request to stop an update, made from another thread (quorvan-cli's signal
// watcher) and looked at by the job and the transfer before each thing they
// write. A stream stopped this way ends at a packet boundary: the packet on the
// wire has had its reply, nothing more is written, not even the end frame.

#include <atomic>

namespace quorvan {

class StopRequest {
 public:
  void Request() { requested_.store(true, std::memory_order_release); }
  bool Requested() const { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace quorvan
