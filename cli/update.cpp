// quorvan-cli update: the session's update run (app/update_run.h) for the
// detector chosen, with the status lines and a progress bar on the terminal
// (or one JSON event per line), and signals routed to the run's stops.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/device_text.h"
#include "app/history.h"
#include "app/json.h"
#include "app/settings_backup.h"
#include "app/update_run.h"
#include "app/verify.h"
#include "cli/commands.h"
#include "cli/detector_link.h"
#include "cli/event_json.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "cli/detector_wait.h"
#include "cli/stop_signals.h"
#include "cli/terminal_view.h"
#include "cli/update_many.h"
#include "device/model.h"
#include "platform/system.h"
#include "update/stop_request.h"

namespace quorvan::cli {

namespace {

// "firmware: 1.00 → 1.01" lines, or one JSON event carrying both identities.
void ShowCheck(const Verification& v, const std::optional<IdentityRecord>& before, bool json) {
  if (json) {
    Json event = {{"event", "verified"}};
    event["before"] = before ? IdentityJson(*before) : Json(nullptr);
    event["after"] = v.after ? IdentityJson(*v.after) : Json(nullptr);
    if (v.stranger) {
      Json stranger = IdentityJson(v.stranger->identity);
      stranger["port"] = v.stranger->path;
      stranger["usb_serial"] = v.stranger->usb_serial.empty() ? Json(nullptr) : Json(v.stranger->usb_serial);
      event["other_detector"] = std::move(stranger);
    }
    event["settings_compared"] = v.compared;
    event["settings_differ"] = v.differences;
    std::printf("%s\n", JsonText(event).c_str());
  } else if (v.after) {
    auto line = [&](const char* name, std::string IdentityTexts::*field) {
      const std::string was = before ? EscapeDeviceText(before->texts.*field) : "?";
      std::printf("%-9s %s → %s\n", (std::string(name) + ":").c_str(), was.c_str(),
                  EscapeDeviceText(v.after->texts.*field).c_str());
    };
    line("firmware", &IdentityTexts::firmware);
    line("database", &IdentityTexts::database);
    line("loader", &IdentityTexts::loader);
    if (v.compared && v.differences.empty())
      std::printf("%.*s\n", static_cast<int>(cli_messages::kSettingsAsSent.size()),
                  cli_messages::kSettingsAsSent.data());
  }
  std::fflush(stdout);
}

// The update's outcome as the terminal (or a script) is told it.
int ShowResult(TerminalView& view, const UpdateOutcome& outcome) {
  view.ShowOutcome(outcome);
  return outcome.exit_code;
}

// One detector on the terminal: a signal stops the transfer at a packet
// boundary (the first SIGINT only warns), and ends the wait of the check.
class TerminalHooks final : public UpdateHooks {
 public:
  TerminalHooks(TerminalView& view, bool json) : view_(view), json_(json) {}

  StopRequest* TransferBegins() override {
    watch_.emplace(&transfer_stop_, WatchedStop::Kind::kTransfer);
    return &transfer_stop_;
  }
  std::optional<StopCause> TransferEnded() override { return End(); }
  StopRequest* CheckBegins(std::chrono::seconds bound) override {
    // The update is written: a signal now only ends the wait, and the update
    // is recorded all the same. Armed before the wait is announced, so that
    // a signal sent on seeing the announcement finds it.
    watch_.emplace(&check_stop_, WatchedStop::Kind::kWait);
    view_.Flush();
    if (json_) {
      std::printf("%s\n", JsonText({{"event", "waiting"}, {"for", "restart"}, {"bound_s", bound.count()}}).c_str());
    } else {
      std::printf("%.*s\n", static_cast<int>(cli_messages::kWaitingForRestart.size()),
                  cli_messages::kWaitingForRestart.data());
    }
    std::fflush(stdout);
    return &check_stop_;
  }
  std::optional<StopCause> CheckEnded(const Verification& check, const std::optional<IdentityRecord>& before) override {
    if (!check.stopped) ShowCheck(check, before, json_);
    return End();
  }

 private:
  std::optional<StopCause> End() {
    const int signo = watch_ ? watch_->StopSignal() : 0;
    watch_.reset();
    if (signo == 0) return std::nullopt;
    return StopCauseOf(signo);
  }

  TerminalView& view_;
  bool json_;
  StopRequest transfer_stop_, check_stop_;
  std::optional<WatchedStop> watch_;
};

}  // namespace

int RunUpdate(const UpdateArgs& args) {
  if (args.all || args.ports.size() > 1) return RunUpdateMany(args);
  const OutputMode mode = args.json ? OutputMode::Json
                          : platform::StandardOutputIsTerminal() ? OutputMode::Terminal
                                                                 : OutputMode::Plain;
  TerminalView view(mode, stdout, stderr);
  WatchedScreen screen(&view);

  UpdateRequest request;
  // --restore: the file is read and judged before the detector hears anything.
  if (!args.restore.empty()) {
    BackupRead read = ReadBackupFile(args.restore, BuildModelId(), DeriveModel().ModelCode);
    if (!read.backup) {
      return ShowResult(
          view, {kExitUpdateFile, "settings_file", args.restore + ": " + (args.json ? read.refused_json : read.refused)});
    }
    request.restore = std::move(read.backup);
  }
  const PortChoice choice = ChooseCommandPort(args.port, args.wait, args.json, stdout);
  if (choice.error) {
    if (!choice.detail.empty()) std::fprintf(stderr, "%s", choice.detail.c_str());
    return ShowResult(
        view, {choice.error.code == ErrorCode::Busy ? kExitUsage : kExitPortOpen, "no_port", choice.error.context});
  }
  request.port = choice.path;
  request.discovered = args.port.empty();
  request.folder = args.dir;
  request.apply = args.apply;
  request.sets = args.sets;
  request.recover = args.recover;
  request.verify = args.verify;

  DetectorLink link;
  TerminalHooks hooks(view, args.json);
  const UpdateRun run = quorvan::RunUpdate(platform::ThisSystem(), link.controller(), request, view, hooks);
  view.Flush();
  ShowHistoryWarning(run.history_warning, args.json);
  return ShowResult(view, run.outcome);
}

}  // namespace quorvan::cli
