// The link over a real pseudo-terminal against quorvan-sim: the termios port,
// the serial port object and the identity query together.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "comm/comm.h"
#include "comm/posix/posix_serial_port.h"
#include "device/identity.h"
#include "sim/identity_frame.h"
#include "support/sim_process.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::SimProcess;

// Bounds every wait in this file, so a link that never answers fails the test rather than hanging
// it; WaitLost and the raw read loop both stop at it.
constexpr auto kDeadline = 10s;

// Keeps the loss the serial port object reports, possibly from its monitor thread, so the test
// thread can wait for it under the mutex.
class LossOwner final : public CommOwner {
 public:
  void OnCommText(std::span<const uint8_t>) override {}
  // A later loss overwrites an earlier one; only the last is kept.
  void OnCommLost(const Error& error) override {
    std::lock_guard lock(mutex_);
    lost_ = error;
    changed_.notify_all();
  }
  std::optional<Error> WaitLost() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a loss stored before the wait began; after kDeadline with none,
    // the empty optional is returned.
    changed_.wait_for(lock, kDeadline, [&] { return lost_.has_value(); });
    return lost_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Error> lost_;
};

// The serial port object on the simulator's terminal, as the front ends make it.
struct Link {
  // `ports` is declared before `comm`, so the table exists when `comm` is built with it;
  // reordering the members would hand `comm` an unbuilt table.
  explicit Link(const std::string& path) : comm(MakeSystemSerialPort(), ports) {
    // The table is new, so Enter gives the simulator's path a number, and the 115200-baud 8-bit
    // line settings are set for that number.
    comm.SetLineParameters(*ports.Enter(path), 115200, 8, 0, 0);
    comm.SetOwnerWindow(&owner);
  }
  PortTable ports;
  LossOwner owner;  // outlives the object, whose monitor may still report a loss
  CComm comm;
};

TEST(PtyLink, ReadsTheIdentityTheSimulatorWasGiven) {
  // The firmware is given as a single 0xE9 byte and comes back as the UTF-8 é checked below; the
  // model comes back padded with spaces to ten characters.
  SimProcess sim({"--model", "N40Vex", "--firmware", "FW\xE9.2", "--database", "20260101", "--loader", "L-7",
                  "--settings", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,255", "--noise", "40", "--split", "10"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  Link link(sim.Port());
  ASSERT_NE(link.comm.OpenPort(), 0) << link.comm.LinkError().Message();

  QueryStats stats;
  std::optional<ReplyFrame> frame = QueryIdentity(link.comm, &stats);
  ASSERT_TRUE(frame) << sim.Diagnostics();
  IdentityTexts texts = DecodeIdentity(*frame);
  EXPECT_EQ(texts.model, "N40Vex    ");
  EXPECT_EQ(texts.firmware, "FW\u00e9.2");
  EXPECT_EQ(texts.database, "20260101");
  EXPECT_EQ(texts.loader, "L-7");
  EXPECT_EQ(SettingsBytesOf(*frame), (std::array<uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255}));
  EXPECT_FALSE(ModelMatches(texts.model, "K-310     "));
  // The simulator may trace the last request after the query has returned; waiting for that trace
  // line first makes the request count compare equal.
  EXPECT_TRUE(sim.WaitTrace("request " + std::to_string(stats.requests)));
  EXPECT_EQ(sim.StopAndCountRequests(), stats.requests);
}

TEST(PtyLink, FaultyDetectorsAreAskedAsOftenAsTheRulesSay) {
  struct Case {
    std::vector<std::string> args;
    bool reply;
    int requests;  // seen by the simulator
  };
  // Silence, a bad checksum and swapped markers each leave the query without a reply after five
  // requests; a detector answering only the second request gives a reply after two.
  const std::vector<Case> cases = {
      {{"--silent"}, false, 5},
      {{"--bad-checksum"}, false, 5},
      {{"--swap-markers"}, false, 5},
      {{"--answer-only", "2"}, true, 2},
  };
  for (const Case& c : cases) {
    const std::string name = c.args[0];
    SimProcess sim(c.args);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    Link link(sim.Port());
    ASSERT_NE(link.comm.OpenPort(), 0) << name;
    QueryStats stats;
    EXPECT_EQ(QueryIdentity(link.comm, &stats).has_value(), c.reply) << name;
    EXPECT_EQ(stats.requests, c.requests) << name;
    if (!c.reply) {
      // With no reply the query polls the same number of times for each kind of fault.
      EXPECT_EQ(stats.polls, 302) << name;
    }
    // An unanswered or malformed reply leaves the link error clear: only a vanished terminal
    // counts as a lost link.
    EXPECT_TRUE(link.comm.LinkError().ok()) << name;
    // The last request may still be on its way through the terminal.
    EXPECT_TRUE(sim.WaitTrace("request " + std::to_string(c.requests))) << name << sim.Diagnostics();
    EXPECT_EQ(sim.StopAndCountRequests(), c.requests) << name;
  }
}

TEST(PtyLink, VanishingTerminalEndsTheQueryWithDeviceLost) {
  // The first request goes unanswered; the second (at poll 0) makes it vanish.
  SimProcess sim({"--silent", "--vanish-after", "2"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  Link link(sim.Port());
  ASSERT_NE(link.comm.OpenPort(), 0);

  QueryStats stats;
  EXPECT_FALSE(QueryIdentity(link.comm, &stats));
  // The query stops at the loss instead of polling on as a silent run does.
  EXPECT_LT(stats.polls, 302);  // it did not poll on into silence
  EXPECT_FALSE(link.comm.IsOpen());
  EXPECT_EQ(link.comm.LinkError().code, ErrorCode::DeviceLost);
  // The loss also reaches the owner, possibly later from the monitor thread, so the test waits for
  // it.
  std::optional<Error> lost = link.owner.WaitLost();
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->code, ErrorCode::DeviceLost);
  EXPECT_NE(lost->Message().find(sim.Port()), std::string::npos) << lost->Message();
  EXPECT_EQ(sim.Wait(), 0);
  // Shutdown still reports 1 after the port has already been lost.
  EXPECT_EQ(link.comm.Shutdown(), 1);
}

TEST(PtyLink, CloseWhileTheMonitorWaitsIsPromptAndFreesThePort) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  Link link(sim.Port());
  ASSERT_NE(link.comm.OpenPort(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.comm.ClosePort(), 1);
  // Half the monitor's stop bound shows the monitor was woken by the close, not left to time out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kMonitorStopBound / 2);  // woken, not timed out
  EXPECT_FALSE(link.comm.IsOpen());

  // Lock and exclusive flag are gone: the port opens again and still answers.
  ASSERT_NE(link.comm.OpenPort(), 0) << link.comm.LinkError().Message();
  // Answering after the reopen shows the first close released the port fully.
  EXPECT_TRUE(QueryIdentity(link.comm));
}

TEST(PtyLink, SuspendedMonitorHandsThePortToTheJob) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  Link link(sim.Port());
  ASSERT_NE(link.comm.OpenPort(), 0);
  // With the monitor suspended, the test reads the port itself; the empty reply slot checked below
  // shows the monitor consumed none of the bytes.
  ASSERT_TRUE(link.comm.SuspendMonitor());

  link.comm.WriteBytes(kIdentityRequest.data(), 3);
  std::vector<uint8_t> got;
  uint8_t buffer[64];
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (got.size() < kReplyFrameSize && std::chrono::steady_clock::now() < end) {
    // Short waits let the loop recheck the deadline; a timed-out wait reads nothing.
    if (!link.comm.WaitReadable(100ms)) continue;
    int32_t n = link.comm.ReadBytes(buffer, sizeof buffer);
    got.insert(got.end(), buffer, buffer + n);
  }
  ReplyFrame expected = sim::BuildIdentityFrame(sim::Identity{});
  EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.end()));
  EXPECT_FALSE(link.comm.Reply().ready());  // the monitor took nothing
}

TEST(PosixSerialPort, OpenRefusesWhatIsNoFreeSerialLine) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  PosixSerialPort holder;
  // `holder` keeps the simulator's port open, so the first case below must report Busy.
  ASSERT_TRUE(holder.Open(sim.Port(), LineSettings{}).ok());

  const std::string file = std::filesystem::temp_directory_path() / ("quorvan-not-a-tty-" + std::to_string(getpid()));
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }

  struct Case {
    std::string path;
    ErrorCode code;
  };
  for (const Case& c : std::vector<Case>{{sim.Port(), ErrorCode::Busy},
                                         {"/dev/quorvan-no-such-port", ErrorCode::NotFound},
                                         {file, ErrorCode::NotSerial},
                                         {"/dev/null", ErrorCode::NotSerial},
                                         {std::filesystem::temp_directory_path().string(), ErrorCode::NotSerial}}) {
    PosixSerialPort port;
    Error error = port.Open(c.path, LineSettings{});
    EXPECT_EQ(error.code, c.code) << c.path << ": " << error.Message();
    // Every refusal names the path it refused.
    EXPECT_NE(error.Message().find(c.path), std::string::npos) << error.Message();
    EXPECT_FALSE(port.IsOpen());
  }
  std::filesystem::remove(file);

  LineSettings odd;
  odd.speed = 12345;
  PosixSerialPort port;
  // The holder closes first, so the odd-speed open below can fail only on the rate, not as Busy.
  holder.Close();
  // 12345 is not a standard rate, so the open is refused and leaves the port closed.
  EXPECT_TRUE(port.Open(sim.Port(), odd));  // no such standard rate
  EXPECT_FALSE(port.IsOpen());
}

TEST(PosixSerialPort, WaitsEndByDataTimeoutWakeOrClose) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  PosixSerialPort port;
  ASSERT_TRUE(port.Open(sim.Port(), LineSettings{}).ok());

  // Never over before its bound, also one finer than the system's timer.
  const auto start = std::chrono::steady_clock::now();
  // A 1.5 ms bound, finer than the system timer, must still not end early.
  EXPECT_EQ(port.WaitReadable(1500us).code, ErrorCode::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500us);

  std::thread waker([&] { port.Wake(); });
  // A negative bound lets only something else end the wait: here the wake from the other thread.
  EXPECT_TRUE(port.WaitReadable(std::chrono::microseconds(-1)).ok());  // ended by the wake
  waker.join();
  EXPECT_EQ(port.WaitReadable(2ms).code, ErrorCode::Timeout);  // the wake is used up
  port.Wake();
  port.Wake();
  EXPECT_TRUE(port.WaitReadable(std::chrono::microseconds(-1)).ok());
  // Two wakes before one wait are used up together, so the next wait times out.
  EXPECT_EQ(port.WaitReadable(2ms).code, ErrorCode::Timeout);  // one wait uses up every wake before it

  // Starting at 99 shows that ReadAvailable sets the count to 0 when nothing is queued.
  size_t taken = 99;
  uint8_t buffer[8];
  EXPECT_TRUE(port.ReadAvailable(buffer, &taken).ok());
  EXPECT_EQ(taken, 0u);  // nothing queued: no wait, no error

  ASSERT_TRUE(port.WriteAll(kIdentityRequest).ok());
  EXPECT_TRUE(port.WaitReadable(std::chrono::microseconds(-1)).ok());  // the answer
  EXPECT_TRUE(port.ReadAvailable(buffer, &taken).ok());
  EXPECT_GT(taken, 0u);

  std::thread closer([&] { port.Close(); });
  // A close from another thread ends an unbounded wait without an error, even if no data arrives.
  Error after_close = port.WaitReadable(std::chrono::microseconds(-1));  // data or close ends it
  closer.join();
  EXPECT_TRUE(after_close.ok());
  EXPECT_FALSE(port.IsOpen());
}

TEST(PosixSerialPort, CloseLeavesTheLineAsItWasFound) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios found;
  ASSERT_EQ(tcgetattr(slave, &found), 0);
  // Settings no detector link would choose: a cooked line at 9600 bit/s.
  cfsetspeed(&found, B9600);
  found.c_lflag |= ICANON | ECHO;
  found.c_cc[VTIME] = 7;
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &found), 0);
  // Reading the settings back keeps in `found` what the terminal actually holds, so the
  // comparisons after the close are exact.
  ASSERT_EQ(tcgetattr(slave, &found), 0);

  PosixSerialPort port;
  ASSERT_TRUE(port.Open(ttyname(slave), LineSettings{}).ok());
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  // While open, the line is raw at 115200: no canonical input and no echo.
  EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  port.Close();

  termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&found));
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&found));
  // The control characters, VTIME among them, come back as they were found.
  EXPECT_EQ(0, std::memcmp(after.c_cc, found.c_cc, sizeof after.c_cc));
  close(master);
  close(slave);
}

TEST(PosixSerialPort, PermissionHintNamesTheGroupThatGrantsAccess) {
  const std::string file = std::filesystem::temp_directory_path() / ("quorvan-hint-" + std::to_string(getpid()));
  { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }
  gid_t dialout = 20;
  // Where the file's group cannot be changed to gid 20, the test is skipped.
  if (chown(file.c_str(), static_cast<uid_t>(-1), dialout) != 0) GTEST_SKIP() << "cannot change the group";
  // Read and write for the group makes joining that group the way in, so the hint names it.
  ASSERT_EQ(chmod(file.c_str(), 0660), 0);
  const std::string hint = AccessHint(file);
  EXPECT_EQ(hint.rfind("add yourself to group ", 0), 0u) << hint;
  EXPECT_NE(hint.find(", then log in again"), std::string::npos) << hint;
  // Without group access, joining a group would not help, so no hint is given.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(AccessHint(file).find("add yourself"), std::string::npos);
  std::filesystem::remove(file);

  Error denied = MakeError(ErrorCode::PermissionDenied, "open /dev/ttyACM0", 13);
  denied.hint = "add yourself to group uucp, then log in again";
  // The hint follows the reason in parentheses, after the context and "permission denied".
  EXPECT_EQ(denied.Message(), "open /dev/ttyACM0: permission denied (add yourself to group uucp, then log in again)");
}

}  // namespace
}  // namespace quorvan
