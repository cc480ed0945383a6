#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "comm/clock.h"
#include "comm/comm.h"
#include "support/fake_serial_port.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Long enough for any scheduler; the waits end as soon as the condition holds.
constexpr auto kDeadline = 5s;

class RecordingOwner final : public CommOwner {
 public:
  void OnCommText(std::span<const uint8_t> text) override {
    std::lock_guard lock(mutex_);
    texts_.emplace_back(text.begin(), text.end());
    changed_.notify_all();
  }
  void OnCommLost(const Error& error) override {
    std::lock_guard lock(mutex_);
    lost_.push_back(error);
    changed_.notify_all();
  }
  bool WaitTexts(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return texts_.size() >= count; });
  }
  bool WaitLost() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return !lost_.empty(); });
  }
  std::vector<Bytes> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::vector<Error> Lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Bytes> texts_;
  std::vector<Error> lost_;
};

class CommTest : public ::testing::Test {
 protected:
  CommTest() {
    auto port = std::make_unique<testing::FakeSerialPort>();
    fake_ = port.get();
    number_ = *ports_.Enter("/dev/fake0");
    comm_ = std::make_unique<CComm>(std::move(port), ports_);
    comm_->SetLineParameters(number_, 115200, 8, 0, 0);
  }
  void Open(bool text) {
    comm_->SetReceiveAsText(text);
    comm_->SetOwnerWindow(&owner_);
    ASSERT_EQ(comm_->CreateWaitEvents(), 1);
    ASSERT_NE(comm_->OpenPort(), 0);
    ASSERT_TRUE(comm_->IsOpen());
  }

  PortTable ports_;
  uint8_t number_ = 0;
  testing::FakeSerialPort* fake_ = nullptr;
  RecordingOwner owner_;
  std::unique_ptr<CComm> comm_;
};

TEST_F(CommTest, OpensThePathOfItsNumberWithTheLineSettings) {
  Open(false);
  EXPECT_EQ(fake_->Path(), "/dev/fake0");
  LineSettings s = fake_->Settings();
  EXPECT_EQ(s.speed, 115200u);
  EXPECT_EQ(s.data_bits, 8);
  EXPECT_EQ(s.stop_bits, 0);
  EXPECT_EQ(s.parity, 0);
}

TEST_F(CommTest, MonitorDrainsInChunksOfAtMost200) {
  Open(true);
  fake_->Feed(Bytes(500, 'a'));  // queued at once: one wake-up
  ASSERT_TRUE(owner_.WaitTexts(3));
  std::vector<size_t> sizes;
  for (const Bytes& t : owner_.Texts()) sizes.push_back(t.size());
  EXPECT_EQ(sizes, (std::vector<size_t>{201, 201, 101}));  // each with its zero byte
  EXPECT_EQ(comm_->LastReadCount(), 100);
}

TEST_F(CommTest, TextIsExpandedAndHandedToTheOwner) {
  Open(true);
  fake_->Feed(Bytes{0x4F, 0x4B, 0x0A});
  ASSERT_TRUE(owner_.WaitTexts(1));
  EXPECT_EQ(owner_.Texts()[0], (Bytes{0x4F, 0x4B, 0x0D, 0x0A, 0x00}));
}

TEST_F(CommTest, FrameAcrossChunksReachesDeviceReply) {
  Open(false);
  Bytes frame(kReplyFrameSize, 0x33);
  frame[0] = kFrameStart;
  fake_->Feed(Bytes{0x55, 0x66});  // noise first
  fake_->Feed(Bytes(frame.begin(), frame.begin() + 60));
  fake_->Feed(Bytes(frame.begin() + 60, frame.end()));
  ASSERT_TRUE(comm_->Reply().WaitReady(kDeadline));
  ReplyFrame got;
  ASSERT_TRUE(comm_->Reply().Take(got));
  EXPECT_EQ(Bytes(got.begin(), got.end()), frame);
  EXPECT_FALSE(comm_->Reply().ready());
  EXPECT_TRUE(owner_.Texts().empty());
}

TEST_F(CommTest, SuspendedMonitorLeavesEveryByteToReadBytes) {
  Open(true);
  ASSERT_TRUE(comm_->SuspendMonitor());
  EXPECT_TRUE(comm_->MonitorSuspended());
  EXPECT_TRUE(comm_->IsOpen());

  uint8_t buffer[16];
  EXPECT_EQ(comm_->ReadBytes(buffer, sizeof buffer), 0);  // nothing queued: 0, at once
  EXPECT_EQ(comm_->LastReadCount(), 0);

  fake_->Feed(Bytes{1, 2, 3, 4, 5});
  ASSERT_EQ(comm_->ReadBytes(buffer, 3), 3);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(comm_->LastReadCount(), 3);
  ASSERT_EQ(comm_->ReadBytes(buffer, sizeof buffer), 2);
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{4, 5}));
  EXPECT_EQ(comm_->ReadBytes(buffer, sizeof buffer), 0);
  EXPECT_EQ(comm_->LastReadCount(), 2);  // unchanged by a read that took nothing
  EXPECT_TRUE(owner_.Texts().empty());

  // The job writes through the same object.
  const uint8_t up[] = {'u', 'p', 0x0D};
  EXPECT_EQ(comm_->WriteBytes(up, 3), 1);
  EXPECT_EQ(fake_->Written(), (Bytes{'u', 'p', 0x0D}));
}

TEST_F(CommTest, CloseWhileTheMonitorWaitsEndsItAtOnceAndReopens) {
  Open(false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_->ClosePort(), 1);
  // Woken, not left to run out its bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kMonitorStopBound / 2);
  EXPECT_FALSE(comm_->IsOpen());
  EXPECT_FALSE(fake_->IsOpen());

  ASSERT_NE(comm_->OpenPort(), 0);
  Bytes frame(kReplyFrameSize, 0x44);
  frame[0] = kFrameStart;
  fake_->Feed(frame);
  EXPECT_TRUE(comm_->Reply().WaitReady(kDeadline));
  EXPECT_EQ(comm_->Shutdown(), 1);
  EXPECT_FALSE(comm_->IsOpen());
}

// The identity query abandons a frame it no longer waits for; when text
// mode starts before a new frame does, the abandoned bytes go out first.
TEST_F(CommTest, AbandonedFrameGoesOutAheadOfTheFirstText) {
  Open(false);
  fake_->Feed(Bytes{kFrameStart, 0x31, 0x32});
  ASSERT_TRUE(fake_->WaitIdle(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline)));
  comm_->Reply().Reset();
  comm_->SetReceiveAsText(true);
  fake_->Feed(Bytes{0x41});
  ASSERT_TRUE(owner_.WaitTexts(1));
  EXPECT_EQ(owner_.Texts()[0], (Bytes{kFrameStart, 0x31, 0x32, 0x41, 0x00}));
}

// Opening an open port starts over, within a bound: the old monitor is told
// to stop and the port reopened; a monitor that will not stop (its owner
// keeps the text it was handed) makes the open fail, never hang.
TEST_F(CommTest, OpeningAnOpenPortNeverHangs) {
  Open(false);
  auto started = std::chrono::steady_clock::now();
  ASSERT_NE(comm_->OpenPort(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kMonitorStopBound / 2);
  Bytes frame(kReplyFrameSize, 0x44);
  frame[0] = kFrameStart;
  fake_->Feed(frame);
  EXPECT_TRUE(comm_->Reply().WaitReady(kDeadline));

  class StuckOwner final : public CommOwner {
   public:
    void OnCommText(std::span<const uint8_t>) override {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    void OnCommLost(const Error&) override {}
    bool WaitEntered() {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, kDeadline, [&] { return entered_; });
    }
    void Release() {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }

   private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, released_ = false;
  } stuck;
  comm_->SetOwnerWindow(&stuck);
  comm_->SetReceiveAsText(true);
  fake_->Feed(Bytes{'x'});
  ASSERT_TRUE(stuck.WaitEntered());
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(comm_->OpenPort(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * kMonitorStopBound);
  EXPECT_EQ(comm_->LinkError().code, ErrorCode::Busy);
  stuck.Release();
  // Once the monitor has let go, the port opens again.
  comm_->SetOwnerWindow(&owner_);
  EXPECT_NE(comm_->OpenPort(), 0);
  fake_->Feed(Bytes{'y'});
  ASSERT_TRUE(owner_.WaitTexts(1));
  EXPECT_EQ(owner_.Texts().back(), (Bytes{'y', 0x00}));
}

TEST_F(CommTest, LostPortIsReportedAndTheObjectClosed) {
  Open(false);
  fake_->Lose();
  ASSERT_TRUE(owner_.WaitLost());
  EXPECT_EQ(owner_.Lost()[0].code, ErrorCode::DeviceLost);
  EXPECT_FALSE(comm_->IsOpen());
  EXPECT_EQ(comm_->LinkError().code, ErrorCode::DeviceLost);
  // Writes still answer 1; the failure stays in LinkError.
  const uint8_t in[] = {'i', 'n', 0x0D};
  EXPECT_EQ(comm_->WriteBytes(in, 3), 1);
  EXPECT_EQ(comm_->LinkError().code, ErrorCode::DeviceLost);
  // Shutting down lets go of the lost device as well.
  EXPECT_TRUE(fake_->IsOpen());
  EXPECT_EQ(comm_->Shutdown(), 1);
  EXPECT_FALSE(fake_->IsOpen());
}

TEST_F(CommTest, FailedOpenStartsNothingAndSaysWhy) {
  fake_->FailOpenWith(MakeError(ErrorCode::Busy, "open /dev/fake0"));
  EXPECT_EQ(comm_->OpenPort(), 0);
  EXPECT_FALSE(comm_->IsOpen());
  EXPECT_EQ(comm_->LinkError().code, ErrorCode::Busy);

  CComm unnumbered(std::make_unique<testing::FakeSerialPort>(), ports_);
  unnumbered.SetLineParameters(0, 115200, 8, 0, 0);
  EXPECT_EQ(unnumbered.OpenPort(), 0);
  EXPECT_EQ(unnumbered.LinkError().code, ErrorCode::NotFound);
  // Never opened: shutting down does nothing.
  EXPECT_EQ(unnumbered.Shutdown(), 1);
}

// The system clock's pauses end on time, never before it: the detector is
// owed every microsecond of the pause before a packet.
TEST(SystemClock, PausesNeverEndEarly) {
  for (int i = 0; i < 50; ++i) {
    const auto started = std::chrono::steady_clock::now();
    SystemClock().Pause(std::chrono::milliseconds(1));
    ASSERT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1)) << i;
  }
}

}  // namespace
}  // namespace quorvan
