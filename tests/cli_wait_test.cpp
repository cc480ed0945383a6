// quorvan-cli --wait end to end: a detector that comes after the tool
// started (at a path, or where a link points), a wait that runs out, a wait
// ended by a signal, and paths that can never lead to a detector.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
namespace fs = std::filesystem;

// Bound for what must happen; only a broken tool gets near it.
constexpr auto kBound = 10000ms;
constexpr const char* kWaiting = "Waiting for a detector: connect it by USB\u2026";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliWait : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quorvan-wait-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// The link's folder does not exist yet either: the tool waits for both.
TEST_F(CliWait, APortPathThatAppearsLaterIsOpened) {
  const std::string link = (dir_ / "later" / "link").string();
  ChildProcess cli(QUORVAN_CLI_PATH, {"info", "--wait=10", "--port", link});
  ASSERT_TRUE(cli.WaitStderrLine([](const std::string& l) { return l == kWaiting; }, kBound)) << cli.Stderr();

  fs::create_directory(dir_ / "later");
  SimProcess sim({"--link", link, "--firmware", "4.20"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  EXPECT_EQ(cli.Wait(kBound), 0) << cli.Stderr();
  EXPECT_TRUE(Has(cli.Stdout(), "port:     " + link)) << cli.Stdout();
  EXPECT_TRUE(Has(cli.Stdout(), "firmware: 4.20\n")) << cli.Stdout();
  EXPECT_EQ(cli.Stderr(), std::string(kWaiting) + "\n");
}

// The link is there from the start and points where nothing is yet: the
// simulator puts its own link at the target, and the tool notices it at once,
// not when its wait runs out.
TEST_F(CliWait, ADanglingLinkIsOpenedAsSoonAsItsTargetAppears) {
  constexpr auto kNoticeWithin = 500ms;
  constexpr auto kMargin = 500ms;  // the tool's own start of the look, on a busy machine
  fs::create_directory(dir_ / "targets");
  const fs::path target = dir_ / "targets" / "detector";
  const std::string link = (dir_ / "link").string();
  fs::create_symlink(target, link);
  ChildProcess cli(QUORVAN_CLI_PATH, {"info", "--json", "--wait=60", "--port", link});
  ASSERT_TRUE(cli.WaitStderrLine([](const std::string& l) { return Has(l, "waiting"); }, kBound)) << cli.Stderr();

  std::optional<SimProcess> sim;
  std::thread start([&] { sim.emplace(std::vector<std::string>{"--link", target.string(), "--firmware", "4.21"}); });
  // When the target appears, to within the step of looking for it.
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  while (!fs::is_symlink(target, ec) && std::chrono::steady_clock::now() - started < kBound) {
    std::this_thread::sleep_for(1ms);
  }
  const auto appeared = std::chrono::steady_clock::now();
  const bool noticed = cli.WaitStderrLine([](const std::string& l) { return Has(l, "detector_arrived"); },
                                          std::chrono::duration_cast<std::chrono::milliseconds>(kNoticeWithin + kMargin))
                           .has_value();
  const auto took = std::chrono::steady_clock::now() - appeared;
  start.join();
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  ASSERT_TRUE(noticed) << cli.Stderr();
  EXPECT_LT(took, kNoticeWithin + kMargin);
  ASSERT_EQ(cli.Wait(kBound), 0) << cli.Stderr();
  EXPECT_EQ(nlohmann::json::parse(cli.Stdout())["firmware"], "4.21") << cli.Stdout();
}

// A link loop and /dev/tty without a controlling terminal: refused at once as
// the port they are, with or without a wait, never waited on.
TEST_F(CliWait, PathsThatCannotLeadToADetectorAreRefusedAtOnce) {
  const std::string loop = (dir_ / "loop").string();
  fs::create_symlink(dir_ / "loop.back", loop);
  fs::create_symlink(loop, dir_ / "loop.back");
  struct Case {
    std::string port;
    std::string cause;
  };
  const Case cases[] = {
      {loop, "open " + loop + ": too many levels of symbolic links"},
      {"/dev/tty", "open /dev/tty: not a serial device (it is the controlling terminal, and this program has none)"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& wait : {std::vector<std::string>{}, {"--wait=60"}}) {
      // In a session of its own: no controlling terminal.
      std::vector<std::string> args = {"--wait", QUORVAN_CLI_PATH, "info", "--port", c.port};
      args.insert(args.end(), wait.begin(), wait.end());
      const ProgramResult r = RunProgram("/usr/bin/setsid", args, kBound);
      SCOPED_TRACE(c.port + (wait.empty() ? "" : " " + wait[0]));
      EXPECT_EQ(r.exit_code, 2) << r.err;
      EXPECT_TRUE(Has(r.err, "quorvan-cli info: " + c.cause + "\n")) << r.err;
    }
  }
}

// info keeps standard output for its one object: the events go to
// standard error. update's events are all on standard output.
TEST_F(CliWait, JsonEventsForTheWaitAndTheArrival) {
  const std::string link = (dir_ / "link").string();
  ChildProcess cli(QUORVAN_CLI_PATH, {"info", "--json", "--wait", "10", "--port", link});
  ASSERT_TRUE(cli.WaitStderrLine([](const std::string& l) { return Has(l, "waiting"); }, kBound));
  SimProcess sim({"--link", link});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ASSERT_EQ(cli.Wait(kBound), 0) << cli.Stderr();

  const std::vector<std::string> events = cli.StderrLines();
  ASSERT_EQ(events.size(), 2u) << cli.Stderr();
  EXPECT_EQ(nlohmann::json::parse(events[0]),
            nlohmann::json({{"event", "waiting"}, {"port", link}, {"seconds", 10}, {"message", kWaiting}}));
  EXPECT_EQ(nlohmann::json::parse(events[1]), nlohmann::json({{"event", "detector_arrived"}, {"port", link}}));
  EXPECT_EQ(nlohmann::json::parse(cli.Stdout())["port"], link);
}

TEST_F(CliWait, AWaitThatRunsOutEndsAsNoDetectorFound) {
  const std::string absent = (dir_ / "absent").string();
  struct Case {
    std::vector<std::string> args;
    std::string out;               // all of standard output
    std::vector<std::string> err;  // parts of standard error
  };
  const std::vector<Case> cases = {
      {{"info", "--wait=1"},
       "",
       {kWaiting, "quorvan-cli info: no detector appeared within 1 s (USB 0483:5740); give one with --port PATH"}},
      {{"settings", "--wait=1", "--port", absent},
       "",
       {kWaiting, "quorvan-cli settings: open " + absent + ": nothing appeared there within 1 s"}},
      {{"update", "--json", "--wait=1", "--port", absent},
       "{\"event\":\"waiting\",\"port\":\"" + absent + "\",\"seconds\":1,\"message\":\"" + kWaiting +
           "\"}\n{\"event\":\"result\",\"status\":\"no_port\",\"exit\":2,\"message\":\"open " + absent +
           ": nothing appeared there within 1 s\"}\n",
       {}},
  };
  for (const Case& c : cases) {
    ProgramResult r = RunProgram(QUORVAN_CLI_PATH, c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0] << r.err;  // as when no detector is found without --wait
    EXPECT_EQ(r.out, c.out) << c.args[0];
    for (const std::string& part : c.err) EXPECT_TRUE(Has(r.err, part)) << c.args[0] << ": " << r.err;
  }
}

TEST_F(CliWait, ASignalEndsTheWaitAtOnce) {
  struct Case {
    int signo;
    int exit_code;
    std::vector<std::string> args;
    std::string waiting;  // the line to wait for, on standard output or error
    bool on_stdout;
  };
  const std::vector<Case> cases = {
      {SIGINT, 130, {"info", "--wait"}, kWaiting, false},
      {SIGTERM, 143, {"update", "--wait=600", "--port", (dir_ / "none").string()}, kWaiting, true},
  };
  for (const Case& c : cases) {
    ChildProcess cli(QUORVAN_CLI_PATH, c.args);
    auto is_waiting = [&](const std::string& l) { return l == c.waiting; };
    ASSERT_TRUE(c.on_stdout ? cli.WaitStdoutLine(is_waiting, kBound) : cli.WaitStderrLine(is_waiting, kBound))
        << c.args[0] << ": " << cli.Stdout() << cli.Stderr();
    kill(cli.Pid(), c.signo);
    EXPECT_EQ(cli.Wait(kBound), c.exit_code) << c.args[0];
    EXPECT_TRUE(Has(cli.Stderr(), "stopped by ")) << cli.Stderr();
  }
}

// "--wait=" with nothing after it is --wait: the default bound, never a wait
// without one.
TEST_F(CliWait, AnEmptyValueWaitsTheDefault) {
  ChildProcess cli(QUORVAN_CLI_PATH, {"info", "--json", "--wait=", "--port", (dir_ / "none").string()});
  ASSERT_TRUE(cli.WaitStderrLine([](const std::string& l) { return Has(l, R"("event":"waiting")"); }, kBound))
      << cli.Stderr();
  EXPECT_TRUE(Has(cli.Stderr(), R"("seconds":120)")) << cli.Stderr();
  kill(cli.Pid(), SIGINT);
  EXPECT_EQ(cli.Wait(kBound), 130);
}

TEST(CliWaitUsage, SecondsMustBeAWholeNumberWithinADay) {
  for (const char* bad : {"--wait=0", "--wait=abc", "--wait=86401", "--wait=-5"}) {
    ProgramResult r = RunProgram(QUORVAN_CLI_PATH, {"info", bad});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_TRUE(Has(r.err, "--wait")) << bad << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "usage: quorvan-cli info")) << r.err;
  }
}

}  // namespace
}  // namespace quorvan
