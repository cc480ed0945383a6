#pragma once
// A serial line's speed for the simulator (--baud N): bytes take 10 bit times
// each (start, eight data bits, stop) in each direction. A batch of bytes is
// handed on when its last byte would have crossed the line, so the far side
// sees the same completion times as on a real line without a wake-up per byte.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace quorvan::sim {

class LineRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kBitsPerByte = 10;

  // bits_per_second 0: no throttle, everything passes at once.
  explicit LineRate(uint32_t bits_per_second) : bits_per_second_(bits_per_second) {}

  bool Throttled() const { return bits_per_second_ != 0; }

  // Bytes that start to cross at `now` (or when the line is free).
  void Push(std::span<const uint8_t> bytes, Clock::time_point now);
  // Everything whose last byte has crossed by `now`.
  std::vector<uint8_t> Take(Clock::time_point now);
  // When Take() will next have something; nullopt when nothing is queued.
  std::optional<Clock::time_point> NextDue() const;

 private:
  struct Batch {
    std::vector<uint8_t> bytes;
    Clock::time_point done;
  };
  Clock::duration LineTime(size_t bytes) const;

  uint32_t bits_per_second_;
  Clock::time_point free_at_{};
  std::deque<Batch> queue_;
};

}  // namespace quorvan::sim
