// quorvan-cli stopped by real signals, against quorvan-sim on a pseudo-
// terminal: during a transfer it stops at a packet boundary and writes
// nothing more; at other times it ends at once. Either way the port is left
// as it was found (line settings, exclusive flag) and the exit status names
// the signal.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/pty_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PatternBytes;
using testing::SimProcess;

// Bound for a stopped run to end; a stop takes one packet (90 ms at 115200).
constexpr auto kBound = 30s;
// Each run is throttled to a real line: about 20 s for the firmware stream,
// so a signal lands in the middle of it.
const std::vector<std::string> kRealLine = {"--baud", "115200"};

class UpdateFiles {
 public:
  UpdateFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-stop-XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
    Write("VRGpsFW.bin", PatternBytes(150 * 1024, 1));
    Write("VRGpsBOOT.bin", PatternBytes(3000, 2));
    Write("VRSound.bin", PatternBytes(20000, 3));
  }
  ~UpdateFiles() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path_;
};

// The simulator's terminal set to what no detector link would choose (raw at
// 9600 bit/s, VTIME 7), so a close that puts it back shows.
std::optional<termios> MarkLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  termios t;
  std::optional<termios> marked;
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    t.c_cc[VTIME] = 7;
    if (tcsetattr(fd, TCSANOW, &t) == 0 && tcgetattr(fd, &t) == 0) marked = t;
  }
  close(fd);
  return marked;
}

// The port as the stopped tool left it: line settings as found, exclusive
// flag cleared (root passes TIOCEXCL, so it is asked for, not tried).
void ExpectPortLeftAsFound(const std::string& path, const termios& found) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  int exclusive = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "the exclusive flag outlived the tool";
  termios now;
  EXPECT_EQ(tcgetattr(fd, &now), 0);
  EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&found));
  EXPECT_EQ(now.c_cc[VTIME], found.c_cc[VTIME]);
  EXPECT_EQ(now.c_cflag, found.c_cflag);
  close(fd);
}

// Every byte the tool wrote has reached the simulator's loader once it
// answers a new "up": the line is first in, first out. The terminal is used
// as it is (a serial port object would empty its queues on open).
bool LoaderHasSeenEverything(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  bool answered = write(fd, "up\r", 3) == 3;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool ready = false;
  while (answered && !ready && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) ready = ready || buffer[i] == 'C';
  }
  close(fd);
  return ready;
}

// The number right after the first `prefix` in `text`.
std::optional<long> NumberAfter(const std::string& text, const std::string& prefix) {
  const size_t at = text.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + prefix.size();
  const size_t to = text.find_first_not_of("0123456789", from);
  if (to == from) return std::nullopt;
  return std::stol(text.substr(from, to - from));
}

std::optional<long> DownloadSize(const std::string& line) { return NumberAfter(line, "\"Download Size... "); }

bool HasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(CliStop, DuringTheTransferItStopsAtAPacketBoundaryAndWritesNothingMore) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // a second one is sent once the update has gone on after the first
    int exit_code;
  };
  const Case cases[] = {
      {"Ctrl-C warns, a second Ctrl-C stops", {SIGINT, SIGINT}, 130},
      {"SIGTERM stops at once", {SIGTERM}, 143},
      {"SIGHUP stops at once", {SIGHUP}, 143},
  };
  UpdateFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(kRealLine);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    const std::optional<termios> found = MarkLine(sim.Port());
    ASSERT_TRUE(found);

    ChildProcess cli(QUORVAN_CLI_PATH, {"update", "--port", sim.Port(), "--dir", files.path(), "--json"});
    auto past = [](long bytes) {
      return [bytes](const std::string& l) { return DownloadSize(l).value_or(-1) > bytes; };
    };
    ASSERT_TRUE(cli.WaitStdoutLine(past(8 * 1024), kBound)) << cli.Stdout() << cli.Stderr();
    kill(cli.Pid(), c.signals[0]);
    if (c.signals.size() > 1) {
      const auto warned = cli.WaitStdoutLine(
          [](const std::string& l) { return l.find(R"("event":"signal")") != std::string::npos; }, kBound);
      ASSERT_TRUE(warned) << cli.Stdout();
      EXPECT_NE(warned->find("without working firmware"), std::string::npos) << *warned;
      EXPECT_NE(warned->find("Ctrl-C again"), std::string::npos) << *warned;
      // The update goes on: two more packets after the warning.
      long before = 0;
      for (const std::string& l : cli.StdoutLines()) before = std::max(before, DownloadSize(l).value_or(0));
      ASSERT_TRUE(cli.WaitStdoutLine(past(before + 1024), kBound)) << cli.Stdout();
      kill(cli.Pid(), c.signals[1]);
    }
    ASSERT_EQ(cli.Wait(kBound), c.exit_code) << cli.Stdout() << cli.Stderr();

    const std::vector<std::string> out = cli.StdoutLines();
    ASSERT_FALSE(out.empty());
    const std::string& result = out.back();
    EXPECT_NE(result.find(R"({"event":"result","status":"stopped","exit":)" + std::to_string(c.exit_code)),
              std::string::npos)
        << result;
    EXPECT_NE(result.find("must be updated again before it is used"), std::string::npos) << result;
    const std::optional<long> reached = NumberAfter(result, "before packet ");
    ASSERT_TRUE(reached) << result;
    const long next = *reached, last = next - 1;
    EXPECT_NE(result.find("before packet " + std::to_string(next) + " was sent (packets 0 to " +
                          std::to_string(last) + " acknowledged)"),
              std::string::npos)
        << result;

    ExpectPortLeftAsFound(sim.Port(), *found);
    ASSERT_TRUE(LoaderHasSeenEverything(sim.Port())) << sim.Diagnostics();
    const std::vector<std::string> trace = sim.Trace();
    EXPECT_TRUE(HasLine(trace, "loader packet " + std::to_string(last) + " ")) << sim.Diagnostics();
    EXPECT_FALSE(HasLine(trace, "loader packet " + std::to_string(next) + " ")) << "packet " << next << " went out";
    EXPECT_FALSE(HasLine(trace, "loader end")) << "the end frame went out";
    EXPECT_FALSE(HasLine(trace, "loader closed")) << "\"q\" went out";
  }
}

TEST(CliStop, WhileTheDetectorIsAskedToGetReadyNoPacketGoes) {
  UpdateFiles files;
  SimProcess sim({"--never-ready"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  const std::optional<termios> found = MarkLine(sim.Port());
  ASSERT_TRUE(found);
  ChildProcess cli(QUORVAN_CLI_PATH, {"update", "--port", sim.Port(), "--dir", files.path()});
  ASSERT_TRUE(sim.WaitTrace("loader start up")) << sim.Diagnostics();
  kill(cli.Pid(), SIGTERM);
  ASSERT_EQ(cli.Wait(kBound), 143) << cli.Stdout() << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("stopped by SIGTERM. Stopped after \"up\", before the detector was ready; no packet was "
                              "sent, but the detector must be updated again before it is used."),
            std::string::npos)
      << cli.Stderr();
  EXPECT_EQ(cli.Stdout().find("Update complete"), std::string::npos);
  ExpectPortLeftAsFound(sim.Port(), *found);
  EXPECT_FALSE(HasLine(sim.Trace(), "loader packet"));
}

TEST(CliStop, OnATerminalTheProgressLineIsEndedBeforeTheLastWords) {
  UpdateFiles files;
  SimProcess sim(kRealLine);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  testing::PtyProcess cli(QUORVAN_CLI_PATH, {"update", "--port", sim.Port(), "--dir", files.path()});
  ASSERT_TRUE(cli.Started());
  // The live line is redrawn at most 20 times a second, so not every count shows.
  ASSERT_TRUE(cli.WaitOutputFor(
      [](const std::string& out) {
        const size_t last = out.rfind("Download Size... ");
        return last != std::string::npos && NumberAfter(out.substr(last), "Download Size... ").value_or(0) >= 8192;
      },
      kBound))
      << cli.Output();
  kill(cli.Pid(), SIGTERM);
  ASSERT_EQ(cli.Wait(kBound), 143) << cli.Output();

  const std::string& out = cli.Output();
  const size_t words = out.find("quorvan-cli update: stopped by SIGTERM. Firmware stream stopped before packet ");
  ASSERT_NE(words, std::string::npos) << out;
  // The last live line was finished (it ends with its newline) before the
  // words began on a line of their own.
  const size_t live = out.rfind("\033[K", words);
  ASSERT_NE(live, std::string::npos) << out;
  // (The rate and times follow the count on the same line.)
  EXPECT_NE(out.substr(live, words - live).find(" bytes"), std::string::npos) << out.substr(live);
  EXPECT_EQ(out.substr(words - 2, 2), "\r\n") << out.substr(live);
}

TEST(CliStop, OutsideATransferItEndsAtOnceWithThePortClosed) {
  struct Case {
    int signal;
    int exit_code;
    const char* words;
  };
  for (const Case& c : {Case{SIGINT, 130, "quorvan-cli: stopped by SIGINT"},
                        Case{SIGTERM, 143, "quorvan-cli: stopped by SIGTERM"},
                        Case{SIGHUP, 143, "quorvan-cli: stopped by SIGHUP"}}) {
    SCOPED_TRACE(c.words);
    // A silent detector keeps the tool asking who it is for about 0.3 s.
    SimProcess sim({"--silent"});
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    const std::optional<termios> found = MarkLine(sim.Port());
    ASSERT_TRUE(found);
    ChildProcess cli(QUORVAN_CLI_PATH, {"info", "--port", sim.Port()});
    ASSERT_TRUE(sim.WaitTrace("request 1")) << sim.Diagnostics();
    kill(cli.Pid(), c.signal);
    ASSERT_EQ(cli.Wait(kBound), c.exit_code) << cli.Stderr();
    EXPECT_EQ(cli.Stderr(), std::string(c.words) + "\n");
    EXPECT_EQ(cli.Stdout(), "");
    ExpectPortLeftAsFound(sim.Port(), *found);
  }
}

}  // namespace
}  // namespace quorvan
