#include "cli/update_many.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/detector_lines.h"
#include "cli/detector_link.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/device_text.h"
#include "app/history.h"
#include "app/update_run.h"
#include "app/json.h"
#include "cli/stop_signals.h"
#include "cli/terminal_view.h"
#include "platform/system.h"
#include "update/stop_request.h"

namespace quorvan::cli {
namespace {

// The signal watch of the transfers: made when the first detector starts its
// download, so that until then a signal ends the tool at once (and closes
// every port), and from then on it stops every job at a packet boundary.
class TransferWatch {
 public:
  explicit TransferWatch(StopRequest* stop) : stop_(stop) {}
  void Begin() {
    std::lock_guard lock(mutex_);
    if (!watch_) watch_.emplace(stop_, WatchedStop::Kind::kTransfer);
  }
  int StopSignal() const {
    std::lock_guard lock(mutex_);
    return watch_ ? watch_->StopSignal() : 0;
  }
  void End() {
    std::lock_guard lock(mutex_);
    watch_.reset();
  }

 private:
  StopRequest* stop_;
  mutable std::mutex mutex_;
  std::optional<WatchedStop> watch_;
};

// Each detector's run: the one shared stop for every transfer (the signal
// watch begins with the first download); no check after them.
class ManyHooks final : public UpdateHooks {
 public:
  ManyHooks(StopRequest& stop, TransferWatch& transfers) : stop_(stop), transfers_(transfers) {}
  StopRequest* TransferBegins() override {
    transfers_.Begin();
    return &stop_;
  }
  std::optional<StopCause> TransferEnded() override {
    const int signo = transfers_.StopSignal();
    if (signo == 0) return std::nullopt;
    return StopCauseOf(signo);
  }
  StopRequest* CheckBegins(std::chrono::seconds) override { return nullptr; }
  std::optional<StopCause> CheckEnded(const Verification&, const std::optional<IdentityRecord>&) override {
    return std::nullopt;
  }

 private:
  StopRequest& stop_;
  TransferWatch& transfers_;
};

// One detector, start to end, on its own thread: the update a single one
// gets, with its outcome kept instead of ending the tool.
UpdateOutcome UpdateOne(const UpdateArgs& args, const std::string& path, DetectorLineView& view, StopRequest& stop,
                        TransferWatch& transfers) {
  UpdateRequest request;
  request.port = path;
  request.folder = args.dir;
  request.apply = args.apply;
  request.sets = args.sets;
  DetectorLink link;
  ManyHooks hooks(stop, transfers);
  const UpdateRun run = quorvan::RunUpdate(platform::ThisSystem(), link.controller(), request, view, hooks);
  ShowHistoryWarning(run.history_warning, args.json);
  return run.outcome;
}

// A refusal before anything is sent: the words, and the exit code.
int Refuse(bool json, ExitCode code, const char* status, const std::string& message) {
  if (json) {
    std::printf("%s\n", JsonText(ResultEvent(status, code, message)).c_str());
    std::fflush(stdout);
  }
  std::fprintf(stderr, "quorvan-cli update: %s\n", message.c_str());
  return code;
}

}  // namespace

int RunUpdateMany(const UpdateArgs& args) {
  std::vector<std::string> paths = args.ports;
  if (args.all) {
    for (const platform::DetectorPort& found : platform::ThisSystem().DetectorPorts()) {
      paths.push_back(found.path);
    }
    if (paths.empty()) {
      return Refuse(args.json, kExitPortOpen, "no_port", std::string(cli_messages::kNoDetectorFound));
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (platform::SamePort(paths[j], paths[i])) {
        return Refuse(
            args.json, kExitUsage, "usage",
            cli_messages::FillSlots(cli_messages::kSameDevice, {{"{first}", paths[i]}, {"{second}", paths[j]}}));
      }
    }
  }

  const OutputMode mode = args.json ? OutputMode::Json
                          : platform::StandardOutputIsTerminal() ? OutputMode::Terminal
                                                                 : OutputMode::Plain;
  DetectorLines lines(mode, stdout, stderr, paths);
  WatchedScreen screen(&lines);
  StopRequest stop;
  TransferWatch transfers(&stop);

  std::mutex mutex;
  std::condition_variable ended_cv;
  size_t ended = 0;
  std::vector<UpdateOutcome> outcomes(paths.size());
  std::vector<std::thread> workers;
  workers.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    workers.emplace_back([&, i] {
      DetectorLineView view(lines, i);
      UpdateOutcome outcome = UpdateOne(args, paths[i], view, stop, transfers);
      view.ShowOutcome(outcome);
      std::lock_guard lock(mutex);
      outcomes[i] = std::move(outcome);
      ++ended;
      ended_cv.notify_one();
    });
  }
  {
    // The block is redrawn here between the workers' own calls, so a change
    // held back by the redraw interval still shows; every job's waits are
    // bounded, so this ends.
    std::unique_lock lock(mutex);
    while (ended < paths.size()) {
      ended_cv.wait_for(lock, kRedrawInterval);
      lock.unlock();
      lines.Tick();
      lock.lock();
    }
  }
  for (std::thread& worker : workers) worker.join();
  const int stop_signal = transfers.StopSignal();
  transfers.End();

  int exit_code = kExitOk;
  for (const UpdateOutcome& outcome : outcomes) {
    if (outcome.exit_code != kExitOk) exit_code = kExitSomeFailed;
  }
  if (stop_signal != 0) exit_code = ExitCodeForSignal(stop_signal);
  lines.Summary(exit_code);
  return exit_code;
}

}  // namespace quorvan::cli
