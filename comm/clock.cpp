#include "comm/clock.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorvan {
namespace {

using std::chrono::nanoseconds;
using Steady = std::chrono::steady_clock;

// A sleep wakes up late: by the timer slack of the thread and the time the
// scheduler takes, some tens of microseconds on an idle machine, more under
// load. The 1 ms pause before each packet is the bulk of a transfer, so that
// lateness would be paid hundreds of times. The pause therefore sleeps until
// a little before its end, by how late wake-ups have lately been, and waits
// out the rest on the clock. It never ends early.
class RealClock final : public Clock {
 public:
  void Pause(std::chrono::milliseconds duration) override {
    const auto deadline = Steady::now() + duration;
    const nanoseconds margin(margin_ns_.load(std::memory_order_relaxed));
    const auto wake_at = deadline - margin;
    if (wake_at > Steady::now()) {
      std::this_thread::sleep_until(wake_at);
      Learn(Steady::now() - wake_at);
    }
    // The rest, tens of microseconds, is waited out on the clock: a yield
    // would hand the processor to whatever else runs, for a whole time slice.
    while (Steady::now() < deadline) {
    }
  }

 private:
  // The margin follows the lateness of wake-ups: a moving average, so one
  // slow wake-up does not make every later pause spin for long, and a cap
  // on the time a pause may spend so.
  static constexpr nanoseconds kMarginCap{200'000};
  static constexpr int kAverageOver = 16;

  void Learn(nanoseconds late) {
    const int64_t was = margin_ns_.load(std::memory_order_relaxed);
    const int64_t seen = std::clamp<int64_t>(late.count(), 0, kMarginCap.count());
    margin_ns_.store(was + (seen - was) / kAverageOver, std::memory_order_relaxed);
  }

  std::atomic<int64_t> margin_ns_{50'000};
};

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace quorvan
