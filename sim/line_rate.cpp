/*
 * Paces byte batches like a serial line of a given speed. Push stamps each batch with the moment
 * its last byte has crossed, and Take returns, in order, every batch due by then. NextDue tells
 * the caller when to wake next.
 */
#include "sim/line_rate.h"

#include <algorithm>

namespace quorvan::sim {

LineRate::Clock::duration LineRate::LineTime(size_t bytes) const {
  // 3 bytes at 9600 bit/s take 3 * 10 * 1e9 / 9600 = 3,125,000 ns.
  const auto ns = static_cast<int64_t>(bytes) * kBitsPerByte * 1'000'000'000LL / bits_per_second_;
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
}

void LineRate::Push(std::span<const uint8_t> bytes, Clock::time_point now) {
  if (bytes.empty()) return;
  if (!Throttled()) {
    queue_.push_back({{bytes.begin(), bytes.end()}, now});
    return;
  }
  // A batch starts when the line frees up or at `now`, whichever is later.
  free_at_ = std::max(free_at_, now) + LineTime(bytes.size());
  queue_.push_back({{bytes.begin(), bytes.end()}, free_at_});
}

std::vector<uint8_t> LineRate::Take(Clock::time_point now) {
  std::vector<uint8_t> out;
  while (!queue_.empty() && queue_.front().done <= now) {
    out.insert(out.end(), queue_.front().bytes.begin(), queue_.front().bytes.end());
    queue_.pop_front();
  }
  return out;
}

std::optional<LineRate::Clock::time_point> LineRate::NextDue() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.front().done;
}

}  // namespace quorvan::sim
