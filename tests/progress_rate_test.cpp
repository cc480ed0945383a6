// What the progress line shows beside the percentage, on a clock the test
// moves.

#include <gtest/gtest.h>

#include <string>

#include "cli/progress_rate.h"

namespace quorvan::cli {
namespace {

using std::chrono::milliseconds;

class Stream {
 public:
  ProgressRate rate{[this] { return now; }};
  ProgressRate::TimePoint now{};
  // One packet of 1024 bytes every `step`, the percentage following.
  void Packets(int count, milliseconds step, uint64_t total_packets) {
    for (int i = 0; i < count; ++i) {
      now += step;
      ++sent;
      rate.Bytes(sent * 1024);
      rate.Percent(static_cast<int32_t>(sent * 100 / total_packets));
    }
  }
  uint64_t sent = 0;
};

TEST(ProgressRate, ShowsElapsedRateAndTimeLeft) {
  struct Case {
    const char* name;
    int packets;
    milliseconds step;
    const char* text;
  };
  // 200 packets of 1024 bytes, one every 100 ms: 10.2 kB/s, 20 s in all.
  const Case cases[] = {
      {"nothing yet", 0, milliseconds(100), ""},
      {"too early to say", 5, milliseconds(100), "0:00"},
      {"a quarter", 50, milliseconds(100), "10.2 kB/s 0:04 ETA 0:15"},
      {"half", 100, milliseconds(100), "10.2 kB/s 0:09 ETA 0:10"},
      {"done: no time left shown", 200, milliseconds(100), "10.2 kB/s 0:19"},
      {"slow line, long stream", 200 * 36, milliseconds(100), "10.2 kB/s 11:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    stream.Packets(c.packets, c.step, c.packets == 200 * 36 ? 200 * 36 : 200);
    EXPECT_EQ(stream.rate.Text(), c.text);
  }
}

TEST(ProgressRate, ANewStreamStartsItsOwnCount) {
  Stream stream;
  stream.Packets(150, milliseconds(100), 200);
  // The sound stream: counts start again, and so does the clock.
  stream.now += milliseconds(3000);
  stream.sent = 0;
  stream.Packets(30, milliseconds(50), 100);
  EXPECT_EQ(stream.rate.Text(), "20.5 kB/s 0:01 ETA 0:03");
}

TEST(ProgressRate, TimeLeftCountsDownBetweenUpdates) {
  Stream stream;
  stream.Packets(100, milliseconds(100), 200);  // ETA 0:10
  stream.now += milliseconds(4000);             // a packet is slow to come
  EXPECT_EQ(stream.rate.Text(), "10.2 kB/s 0:13 ETA 0:06");
  stream.now += milliseconds(10000);
  EXPECT_EQ(stream.rate.Text(), "10.2 kB/s 0:23 ETA 0:00");
}

TEST(ProgressRate, DurationsReadAsClocks) {
  EXPECT_EQ(DurationText(std::chrono::seconds(0)), "0:00");
  EXPECT_EQ(DurationText(std::chrono::seconds(75)), "1:15");
  EXPECT_EQ(DurationText(std::chrono::seconds(3723)), "1:02:03");
  EXPECT_EQ(DurationText(std::chrono::seconds(-5)), "0:00");
}

}  // namespace
}  // namespace quorvan::cli
