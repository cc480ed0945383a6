// The Windows serial port and the serial port object against quorvan-sim,
// which runs on Linux: tests/windows/with_sim.sh makes the simulator's
// terminal a COM port of the wine prefix and names it in QUORVAN_TEST_PORT.
// Each group needs the simulator started its way (see tests/windows/
// CMakeLists.txt); without QUORVAN_TEST_PORT the tests are skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "comm/win32/win32_serial_port.h"
#include "device/identity.h"
#include "sim/identity_frame.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only a broken link comes near these; each test states its own tighter
// bound where the time is the point.
constexpr auto kDeadline = 10s;

std::string TestPort() {
  const char* port = std::getenv("QUORVAN_TEST_PORT");
  return port ? port : "";
}

#define REQUIRE_SIM_PORT()                                                         \
  if (TestPort().empty()) GTEST_SKIP() << "no simulator (run by with_sim.sh)"; \
  static_assert(true)

std::vector<uint8_t> ExpectedFrame() {
  const ReplyFrame frame = sim::BuildIdentityFrame(sim::Identity{});
  return {frame.begin(), frame.end()};
}

// Reads until `count` bytes have come or the deadline passes.
std::vector<uint8_t> ReadBytes(SerialPort& port, size_t count, Error* error) {
  std::vector<uint8_t> got;
  const auto deadline = Clock::now() + kDeadline;
  uint8_t buffer[256];
  while (got.size() < count && Clock::now() < deadline) {
    if (Error e = port.WaitReadable(100ms); e && e.code != ErrorCode::Timeout) {
      *error = e;
      break;
    }
    size_t taken = 0;
    if (Error e = port.ReadAvailable(buffer, &taken)) {
      *error = e;
      break;
    }
    got.insert(got.end(), buffer, buffer + taken);
  }
  return got;
}

class LossOwner final : public CommOwner {
 public:
  void OnCommText(std::span<const uint8_t>) override {}
  void OnCommLost(const Error& error) override {
    std::lock_guard lock(mutex_);
    lost_ = error;
    lost_at_ = Clock::now();
    changed_.notify_all();
  }
  std::optional<Error> WaitLost(Clock::time_point* at) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return lost_.has_value(); });
    *at = lost_at_;
    return lost_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Error> lost_;
  Clock::time_point lost_at_;
};

// The serial port object on the simulator's port, as a front end makes it.
struct Link {
  Link() : comm(MakeSystemSerialPort(), ports) {
    comm.SetLineParameters(*ports.Enter(TestPort()), 115200, 8, 0, 0);
    comm.SetOwnerWindow(&owner);
  }
  PortTable ports;
  LossOwner owner;  // outlives the object, whose monitor may still report a loss
  CComm comm;
};

// quorvan-sim as it comes.
TEST(SimPeer, AnsweringEveryRequestByteForByte) {
  REQUIRE_SIM_PORT();
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(TestPort(), LineSettings{}).ok());
  for (int request = 0; request < 20; ++request) {
    ASSERT_TRUE(port.WriteAll(kIdentityRequest).ok());
    Error error;
    EXPECT_EQ(ReadBytes(port, kReplyFrameSize, &error), ExpectedFrame()) << "request " << request;
    EXPECT_TRUE(error.ok()) << error.Message();
  }
  // Nothing more than asked for.
  EXPECT_EQ(port.WaitReadable(50ms).code, ErrorCode::Timeout);
  port.Close();
  // The port can be had again once closed.
  ASSERT_TRUE(port.Open(TestPort(), LineSettings{}).ok());
  ASSERT_TRUE(port.WriteAll(kIdentityRequest).ok());
  Error error;
  EXPECT_EQ(ReadBytes(port, kReplyFrameSize, &error), ExpectedFrame());
}

TEST(SimPeer, AnsweringLinkReadsTheIdentity) {
  REQUIRE_SIM_PORT();
  Link link;
  ASSERT_EQ(link.comm.OpenPort(), 1) << link.comm.LinkError().Message();
  const std::optional<ReplyFrame> frame = QueryIdentity(link.comm);
  ASSERT_TRUE(frame) << link.comm.LinkError().Message();
  EXPECT_EQ(std::vector<uint8_t>(frame->begin(), frame->end()), ExpectedFrame());
  EXPECT_EQ(DecodeIdentity(*frame).model, "K-310     ");
  link.comm.Shutdown();
  EXPECT_FALSE(link.comm.IsOpen());
}

// quorvan-sim --silent.
TEST(SimPeer, SilentPeerTimesOutWithinTheBound) {
  REQUIRE_SIM_PORT();
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(TestPort(), LineSettings{}).ok());
  ASSERT_TRUE(port.WriteAll(kIdentityRequest).ok());
  for (auto bound : {0ms, 20ms, 300ms}) {
    const auto start = Clock::now();
    EXPECT_EQ(port.WaitReadable(bound).code, ErrorCode::Timeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + 150ms) << "bound " << bound.count() << " ms";
  }

  // The identity query gives up after its polls, not later.
  Link link;
  ASSERT_EQ(link.comm.OpenPort(), 1);
  QueryStats stats;
  const auto start = Clock::now();
  EXPECT_FALSE(QueryIdentity(link.comm, &stats));
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(stats.requests, 5);  // before poll 0, then at polls 0, 100, 200 and 300
  EXPECT_EQ(stats.polls, 302);
  EXPECT_TRUE(link.comm.LinkError().ok()) << link.comm.LinkError().Message();
}

TEST(SimPeer, SilentPeerCloseAndWakeEndAWaitAtOnce) {
  REQUIRE_SIM_PORT();
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(TestPort(), LineSettings{}).ok());

  for (bool close : {false, true}) {
    std::promise<void> waiting;
    std::future<Error> waited = std::async(std::launch::async, [&] {
      waiting.set_value();
      return port.WaitReadable(std::chrono::microseconds(-1));
    });
    waiting.get_future().wait();
    const auto ended_at = Clock::now();
    if (close) {
      port.Close();
    } else {
      port.Wake();
    }
    ASSERT_EQ(waited.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(waited.get().ok());
    EXPECT_LT(Clock::now() - ended_at, 200ms) << (close ? "close" : "wake");
    if (!close) {
      // A wake is used up by the wait it ended.
      EXPECT_EQ(port.WaitReadable(20ms).code, ErrorCode::Timeout);
    }
  }
  EXPECT_FALSE(port.IsOpen());
}

// quorvan-sim --vanish-after 1: the terminal closes at the first request.
TEST(SimPeer, VanishingPeerIsDeviceLostWithinOneSecond) {
  REQUIRE_SIM_PORT();
  Win32SerialPort port;
  ASSERT_TRUE(port.Open(TestPort(), LineSettings{}).ok());
  const auto asked_at = Clock::now();
  ASSERT_TRUE(port.WriteAll(kIdentityRequest).ok());
  EXPECT_EQ(port.WaitReadable(5s).code, ErrorCode::DeviceLost);
  EXPECT_LT(Clock::now() - asked_at, 1s);
  // And it stays lost, whatever is tried.
  size_t taken = 0;
  uint8_t buffer[8];
  EXPECT_EQ(port.ReadAvailable(buffer, &taken).code, ErrorCode::DeviceLost);
  EXPECT_EQ(port.WriteAll(kIdentityRequest).code, ErrorCode::DeviceLost);
  EXPECT_EQ(port.WaitReadable(5s).code, ErrorCode::DeviceLost);
  const auto close_start = Clock::now();
  port.Close();
  EXPECT_LT(Clock::now() - close_start, 1s);
}

TEST(SimPeer, VanishingPeerEndsTheMonitorWithALoss) {
  REQUIRE_SIM_PORT();
  Link link;
  ASSERT_EQ(link.comm.OpenPort(), 1);
  const auto asked_at = Clock::now();
  link.comm.WriteBytes(kIdentityRequest.data(), static_cast<int32_t>(kIdentityRequest.size()));
  Clock::time_point lost_at;
  const std::optional<Error> lost = link.owner.WaitLost(&lost_at);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->code, ErrorCode::DeviceLost) << lost->Message();
  EXPECT_LT(lost_at - asked_at, 1s);
  EXPECT_FALSE(link.comm.IsOpen());
  EXPECT_EQ(link.comm.LinkError().code, ErrorCode::DeviceLost);
}

}  // namespace
}  // namespace quorvan
