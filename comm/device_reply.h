#pragma once
// DeviceReply: where the monitor thread hands reply frames to the identity
// query. A frame is copied whole or not at all: a frame that arrives while the
// reader copies waits for the copy to finish instead of mixing into it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "comm/receive_parser.h"

namespace quorvan {

class DeviceReply {
 public:
  // Monitor thread: store a complete frame and set ready (overwrites an
  // older unconsumed one).
  void Store(const ReplyFrame& frame);

  // Reader: reset ready, and ask the parser to abandon a frame it is
  // collecting (the next 0x02 starts a new one).
  void Reset();

  // Reader: if ready, reset it and copy the frame out; false otherwise.
  bool Take(ReplyFrame& out);

  // Reader: wait at most `bound` for ready to become 1; true when it is.
  bool WaitReady(std::chrono::microseconds bound);

  // Monitor thread: true once per Reset() (then the parser drops its frame).
  bool ConsumeCollectingReset();

  bool ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ReplyFrame frame_{};
  std::atomic<uint8_t> ready_{0};
  std::atomic<bool> reset_collecting_{false};
};

}  // namespace quorvan
