/*
 * Turns progress reports into a status text. Percent and Bytes each keep the first and latest
 * sample with its time, taken from now_. A value that goes backwards starts a new stream and
 * clears everything through Reset. Text builds a transfer rate, the elapsed time since the first
 * report and a remaining-time estimate from these samples.
 */
#include "cli/progress_rate.h"

#include <cstdio>

namespace quorvan::cli {
namespace {

using Seconds = std::chrono::duration<double>;

// An estimate from less than this much of a stream jumps about too much to
// be worth showing.
constexpr std::chrono::milliseconds kEstimateAfter{1000};

}  // namespace

std::string DurationText(std::chrono::seconds duration) {
  // A negative duration counts as zero. For example, 3725 s → "1:02:05" and 125 s → "2:05".
  const long long total = duration.count() < 0 ? 0 : duration.count();
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

void ProgressRate::Reset() {
  started_.reset();
  first_percent_.reset();
  last_percent_.reset();
  first_bytes_.reset();
  last_bytes_.reset();
}

void ProgressRate::Percent(int32_t percent) {
  const TimePoint now = now_();
  // A lower percentage clears the byte samples and the start time too, so elapsed time restarts
  // with the new stream.
  if (last_percent_ && percent < last_percent_->value) Reset();
  if (!started_) started_ = now;
  if (!first_percent_) first_percent_ = Sample{now, percent};
  last_percent_ = Sample{now, percent};
}

void ProgressRate::Bytes(uint64_t bytes) {
  const TimePoint now = now_();
  const auto value = static_cast<int64_t>(bytes);
  // A count that goes back is a new stream's (its percentage may not have
  // moved yet).
  if (last_bytes_ && value < last_bytes_->value) Reset();
  if (!started_) started_ = now;
  if (!first_bytes_) first_bytes_ = Sample{now, value};
  last_bytes_ = Sample{now, value};
}

std::string ProgressRate::Text() const {
  if (!started_) return "";
  const TimePoint now = now_();
  std::string text;
  // The rate needs at least one second between the first and latest byte samples. For example,
  // 50000 bytes over 2 s → "25.0 kB/s ".
  if (first_bytes_ && last_bytes_->at - first_bytes_->at >= kEstimateAfter) {
    const double rate = static_cast<double>(last_bytes_->value - first_bytes_->value) /
                        Seconds(last_bytes_->at - first_bytes_->at).count();
    char part[32];
    std::snprintf(part, sizeof part, "%.1f kB/s ", rate / 1000.0);
    text += part;
  }
  text += DurationText(std::chrono::duration_cast<std::chrono::seconds>(now - *started_));
  // The time per percent is measured from the first to the latest sample. For example, 10%→30%
  // over 4 s is 0.2 s each, so the 70 left make 14 s. Subtracting 1 s since the last sample gives
  // 13, and adding 0.5 rounds it → "ETA 0:13".
  if (first_percent_ && last_percent_->value > first_percent_->value && last_percent_->value < 100 &&
      last_percent_->at - first_percent_->at >= kEstimateAfter) {
    const double per_percent = Seconds(last_percent_->at - first_percent_->at).count() /
                               static_cast<double>(last_percent_->value - first_percent_->value);
    const double left = per_percent * (100 - last_percent_->value) - Seconds(now - last_percent_->at).count();
    text += " ETA " + DurationText(std::chrono::seconds(static_cast<long long>(left < 0 ? 0 : left + 0.5)));
  }
  return text;
}

}  // namespace quorvan::cli
