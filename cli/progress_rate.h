#pragma once
// What a progress line shows beside the percentage: the time the stream has
// run, the rate of the bytes the detector took, and the time left at that
// pace ("11.5 kB/s 0:12 ETA 0:08"). Pure: the time comes from the clock it
// is given, the facts from the caller.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvan::cli {

class ProgressRate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  explicit ProgressRate(Now now = [] { return std::chrono::steady_clock::now(); }) : now_(std::move(now)) {}

  // The stream's percentage; one lower than the last starts a new stream.
  void Percent(int32_t percent);
  // The stream's count of bytes sent so far.
  void Bytes(uint64_t bytes);
  // Forget the stream (the log was cleared).
  void Reset();

  // "11.5 kB/s 0:12 ETA 0:08"; parts not yet known are left out, and ""
  // before the first fact.
  std::string Text() const;

 private:
  struct Sample {
    TimePoint at;
    int64_t value;
  };
  Now now_;
  std::optional<TimePoint> started_;
  std::optional<Sample> first_percent_, last_percent_;
  std::optional<Sample> first_bytes_, last_bytes_;
};

// "0:08", "12:03", "1:02:03".
std::string DurationText(std::chrono::seconds duration);

}  // namespace quorvan::cli
