#pragma once
// quorvan-sim for a test: started with the options a test gives, its
// pseudo-terminal's path read from the first line of its output, its event
// trace (one line per event on standard error) there to wait on, and stopped
// when the object goes. Its standard input is a pipe from the test, so it
// also ends if the test process dies.
//
//   SimProcess sim({"--silent"});
//   ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
//   ... open sim.Port() ...
//   EXPECT_TRUE(sim.WaitTrace("request 5"));
//   EXPECT_EQ(sim.StopAndCountRequests(), 5);

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"

namespace quorvan::testing {

class SimProcess {
 public:
  // Bound for the simulator's start-up and for each awaited event; only a
  // broken simulator gets near it.
  static constexpr std::chrono::milliseconds kSimEventBoundMs{10000};

  struct Options {
    bool trace = true;    // pass --trace (the events the waits below read)
    bool record = false;  // make a temporary folder and pass --record with it
    std::string program =
#ifdef QUORVAN_SIM_PATH
        QUORVAN_SIM_PATH;
#else
        "quorvan-sim";
#endif
  };

  explicit SimProcess(std::vector<std::string> args = {}) : SimProcess(std::move(args), Options{}) {}
  SimProcess(std::vector<std::string> args, Options options) {
    if (options.trace) args.push_back("--trace");
    if (options.record) {
      std::string templ = (std::filesystem::temp_directory_path() / "quorvan-sim-XXXXXX").string();
      if (mkdtemp(templ.data())) {
        record_dir_ = templ;
        args.push_back("--record");
        args.push_back(record_dir_);
      }
    }
    child_.emplace(options.program, args);
    if (auto line = child_->WaitStdoutLine([](const std::string&) { return true; }, kSimEventBoundMs)) {
      port_ = *line;
    }
  }

  ~SimProcess() {
    child_.reset();
    if (!record_dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(record_dir_, ignored);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The simulator runs and has named its terminal.
  bool Ready() const { return !port_.empty(); }
  const std::string& Port() const { return port_; }
  // The --record folder ("" without Options::record); removed with the object.
  const std::string& RecordDir() const { return record_dir_; }

  // Waits for the trace line `event` ("request 2", "vanish 1", ...).
  bool WaitTrace(const std::string& event, std::chrono::milliseconds bound = kSimEventBoundMs) {
    return child_->WaitStderrLine([&](const std::string& l) { return l == event; }, bound).has_value();
  }
  // Waits for a trace line that starts with `prefix`; returns the line.
  std::optional<std::string> WaitTracePrefix(const std::string& prefix,
                                             std::chrono::milliseconds bound = kSimEventBoundMs) {
    return child_->WaitStderrLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, bound);
  }
  std::vector<std::string> Trace() const { return child_->StderrLines(); }

  // Ends it (SIGTERM, SIGKILL after a grace period); its exit status.
  std::optional<int> Stop() { return child_->Stop(); }
  // Waits for it to end by itself (after it vanished, say).
  std::optional<int> Wait(std::chrono::milliseconds bound = kSimEventBoundMs) { return child_->Wait(bound); }
  std::optional<int> ExitStatus() const { return child_->ExitStatus(); }

  // Stops it and returns the identity requests it saw ("requests N" at its
  // end); -1 when it did not say.
  int StopAndCountRequests() {
    Stop();
    for (const std::string& line : Trace()) {
      if (line.rfind("requests ", 0) == 0) return std::atoi(line.c_str() + 9);
    }
    return -1;
  }

  // Everything it said, for a failure message.
  std::string Diagnostics() const {
    return "quorvan-sim stdout:\n" + child_->Stdout() + "stderr:\n" + child_->Stderr();
  }

  ChildProcess& Child() { return *child_; }

 private:
  std::optional<ChildProcess> child_;
  std::string port_;
  std::string record_dir_;
};

}  // namespace quorvan::testing
