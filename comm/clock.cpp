#include "comm/clock.h"

#include <thread>

namespace quorvan {
namespace {
class RealClock final : public Clock {
 public:
  void Pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

}  // namespace quorvan
