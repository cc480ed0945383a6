// The handle a serial port's threads share: a close never releases it under
// a call that is still inside, a call that comes during the close sees no
// port at all, and closes that meet release it once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "comm/port_handle.h"

namespace quorvan {
namespace {

using Handle = PortHandle<int>;
constexpr int kNone = -1;
constexpr auto kBound = std::chrono::seconds(10);

template <typename F>
bool WaitUntil(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void Open(Handle& port, int handle) {
  std::lock_guard lock(port.mutex());
  port.SetLocked(handle, "/dev/port" + std::to_string(handle));
}

struct Race {
  const char* name;
  bool open;    // a port is open when the closes come
  int inside;   // calls inside it
  int closers;  // threads that close it at once
};
void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

class PortHandleRace : public ::testing::TestWithParam<Race> {};

TEST_P(PortHandleRace, ReleasesOnceAfterTheLastCallLeftAndEveryCloseReturnsAfterIt) {
  const Race& race = GetParam();
  Handle port(kNone);
  if (race.open) Open(port, 7);
  std::vector<std::unique_ptr<Handle::Use>> inside;
  for (int i = 0; i < race.inside; ++i) {
    inside.push_back(std::make_unique<Handle::Use>(port));
    ASSERT_TRUE(inside.back()->open());
    EXPECT_EQ(inside.back()->handle(), 7);
    EXPECT_EQ(inside.back()->name(), "/dev/port7");
  }

  std::atomic<int> wakes{0}, releases{0}, left{0}, started{0};
  std::atomic<int> left_at_release{-1};
  std::atomic<int> returned_before_release{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < race.closers; ++i) {
    closers.emplace_back([&] {
      ++started;
      port.Close(
          [&](int h) {
            EXPECT_EQ(h, 7);
            ++wakes;
          },
          [&](int h) {
            EXPECT_EQ(h, 7);
            left_at_release = left.load();
            ++releases;
          });
      if (race.open && releases.load() == 0) ++returned_before_release;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == race.closers && wakes.load() == (race.open ? 1 : 0); }));
  if (race.inside > 0) {
    // Closing: nothing new gets in, and the calls inside keep their handle.
    EXPECT_FALSE(port.IsOpen());
    EXPECT_TRUE(port.Closing());
    EXPECT_FALSE(Handle::Use(port).open());
    EXPECT_EQ(releases.load(), 0);
  }
  for (auto& use : inside) {
    ++left;
    use.reset();
  }
  for (std::thread& closer : closers) closer.join();

  EXPECT_EQ(wakes.load(), race.open ? 1 : 0);
  EXPECT_EQ(releases.load(), race.open ? 1 : 0);
  if (race.open) {
    EXPECT_EQ(left_at_release.load(), race.inside);
  }
  EXPECT_EQ(returned_before_release.load(), 0);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.Closing());
  EXPECT_FALSE(Handle::Use(port).open());

  // Closed, it opens again as another port.
  Open(port, 9);
  Handle::Use use(port);
  ASSERT_TRUE(use.open());
  EXPECT_EQ(use.handle(), 9);
  EXPECT_EQ(use.name(), "/dev/port9");
}

INSTANTIATE_TEST_SUITE_P(Races, PortHandleRace,
                         ::testing::Values(Race{"NothingOpen", false, 0, 2}, Race{"Idle", true, 0, 1},
                                           Race{"OneCallInside", true, 1, 1},
                                           Race{"ThreeCallsInside", true, 3, 1},
                                           Race{"TwoClosersOneCallInside", true, 1, 2},
                                           Race{"ThreeClosersTwoCallsInside", true, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvan
