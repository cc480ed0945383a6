// quorvan-cli update: what the main window does when it opens and then when
// its download button is pressed, with the status lines and a progress bar on
// the terminal (or one JSON event per line).


#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/detector_link.h"
#include "cli/device_text.h"
#include "cli/exit_codes.h"
#include "cli/history.h"
#include "cli/json.h"
#include "cli/port_choice.h"
#include "cli/settings_backup.h"
#include "cli/stop_signals.h"
#include "cli/terminal_view.h"
#include "cli/update_many.h"
#include "cli/verify.h"
#include "comm/clock.h"
#include "device/model.h"
#include "device/opening.h"
#include "device/settings.h"
#include "platform/system.h"
#include "update/stop_request.h"
#include "update/update_job.h"

namespace quorvan::cli {

// One "NAME=VALUE": the field must have a list the build's model lets the
// user change, and the value must be one that list offers.
std::optional<std::string> ApplySet(DetectorSession& session, const std::string& set) {
  const size_t eq = set.find('=');
  if (eq == std::string::npos) return "--set " + set + ": expected NAME=VALUE";
  const std::string name = set.substr(0, eq);
  const std::string value = set.substr(eq + 1);
  const auto field = FieldByName(name);
  if (!field) return "--set " + set + ": no setting is called \"" + name + "\"";
  const uint8_t code = session.model.ModelCode;
  const SettingList* list = ListForField(*field, code);
  bool enabled = false;
  if (list) {
    for (int id : ListsEnabledFor(code)) enabled = enabled || id == list->list_id;
  }
  if (!enabled) return "--set " + set + ": \"" + name + "\" cannot be changed on this model";
  const auto stored = ParseSettingValue(*list, value);
  if (!stored) {
    std::string offered;
    for (const std::string& item : list->Items()) offered += (offered.empty() ? "" : ", ") + item;
    return "--set " + set + ": \"" + value + "\" is not offered; choose one of: " + offered;
  }
  session.EditSettings([&](SettingsSnapshot& s) { SetFieldValue(s.settings, *field, *stored); });
  return std::nullopt;
}

const char* StatusName(JobStatus status) {
  switch (status) {
    case JobStatus::Done: return "done";
    case JobStatus::SettingsRefused: return "settings_refused";
    case JobStatus::Running: return "running";
    case JobStatus::PortNotOpen: return "port_not_open";
    case JobStatus::NotConnected: return "not_connected";
    case JobStatus::MonitorBusy: return "monitor_busy";
    case JobStatus::FirmwareFile: return "firmware_file";
    case JobStatus::FirmwareNotReady: return "firmware_not_ready";
    case JobStatus::FirmwareTransfer: return "firmware_transfer";
    case JobStatus::SoundFile: return "sound_file";
    case JobStatus::SoundNotReady: return "sound_not_ready";
    case JobStatus::SoundTransfer: return "sound_transfer";
    case JobStatus::Stopped: return "stopped";
  }
  return "unknown";
}

ExitCode ExitFor(const JobResult& result) {
  if (result.error.code == ErrorCode::DeviceLost) return kExitDeviceLost;
  switch (result.status) {
    case JobStatus::Done: return kExitOk;
    case JobStatus::SettingsRefused: return kExitSettingsRefused;
    case JobStatus::PortNotOpen:
    case JobStatus::NotConnected: return kExitPortOpen;
    case JobStatus::FirmwareFile:
    case JobStatus::SoundFile: return kExitUpdateFile;
    default: return kExitTransfer;
  }
}

std::optional<DetectorOutcome> OpenForUpdate(DetectorLink& link, const std::string& path, View& view,
                                             UpdateRecord& history, bool recover) {
  const std::optional<uint8_t> number = link.Enter(path);
  if (!number) return DetectorOutcome{kExitPortOpen, "port_not_open", "open " + path + ": no free port number"};
  OpeningSetup setup;
  setup.find_port = [n = *number] { return static_cast<int32_t>(n); };
  // The closing message says why the port did not open.
  setup.log_open_failure = false;
  const OpeningResult& opened = link.controller().RunOpening(view, setup);
  if (!opened.port_open) {
    Error cause = link.comm().LinkError();
    if (cause.ok()) cause = MakeError(ErrorCode::Io, "open " + path);
    return DetectorOutcome{ExitForOpenError(cause), "port_not_open", cause.Message()};
  }
  if (opened.frame) history.before = IdentityRecordOf(*opened.frame);
  if (opened.other_model) {
    return DetectorOutcome{kExitOtherModel, "other_model", OtherModelText(opened.model_text) + ": download blocked"};
  }
  if (recover) {
    link.controller().ChooseRecover();
  } else if (link.controller().NeedsRecoverChoice()) {
    // Whatever answers "in" with something else (a GPS receiver's sentences,
    // silence) is not known to be a detector: nothing more goes to it.
    return DetectorOutcome{kExitNoReply, "no_identity", NoIdentityText(path)};
  }
  return std::nullopt;
}

std::string NoIdentityText(const std::string& path) {
  return "no valid identity reply from " + path +
         ": only the identity request was sent. A detector whose last update stopped halfway may not answer it; "
         "if this is one, update it with --recover";
}

DetectorOutcome OutcomeOf(const JobResult& result, int stop_signal) {
  DetectorOutcome outcome;
  if (result.status == JobStatus::Stopped) {
    outcome = {ExitCodeForSignal(stop_signal), StatusName(result.status),
               std::string("stopped by ") + SignalName(stop_signal) + ". " + result.message};
  } else {
    // The job's message names the cause once; a failure that has none of
    // its own ("Fail COM PORT connect/...") gets the port's.
    std::string message = result.message;
    if (result.error && (message.empty() || result.status == JobStatus::PortNotOpen)) {
      message = result.error.Message();
    }
    outcome = {ExitFor(result), StatusName(result.status), message};
  }
  outcome.loader = LoaderUseName(result.loader);
  if (result.status == JobStatus::Done && result.loader != LoaderUse::Sent) outcome.without_loader = result.loader_note;
  return outcome;
}

std::string CompleteText(const DetectorOutcome& outcome) {
  if (outcome.without_loader.empty()) return "Update complete.";
  return "Update complete (without a loader: " + outcome.without_loader + ").";
}

namespace {

class Reporter {
 public:
  Reporter(TerminalView& view, bool json, UpdateRecord* history = nullptr)
      : view_(view), json_(json), history_(history) {}

  // The job has ended with `outcome`: every result after it says what
  // became of the loader.
  void JobEnded(const DetectorOutcome& outcome) { job_ = outcome; }

  int Result(ExitCode code, const char* status, const std::string& message) {
    view_.Flush();
    // A usage error wrote nothing: there is no update to keep.
    if (history_ && !history_->port.empty() && code != kExitUsage) {
      RecordInHistory(*history_, code, status, message, started_, json_);
    }
    if (json_) {
      Json event = {{"event", "result"}, {"status", status}, {"exit", static_cast<int>(code)}};
      if (!message.empty()) event["message"] = message;
      if (!job_.loader.empty()) event["loader"] = job_.loader;
      std::printf("%s\n", JsonText(event).c_str());
    } else if (code != kExitOk && !message.empty() && !view_.Shown(message)) {
      std::fprintf(stderr, "quorvan-cli update: %s\n", message.c_str());
    } else if (code == kExitOk) {
      std::printf("%s\n", CompleteText(job_).c_str());
    }
    std::fflush(stdout);
    return code;
  }
  int Result(const DetectorOutcome& outcome) {
    return Result(static_cast<ExitCode>(outcome.exit_code), outcome.status.c_str(), outcome.message);
  }

 private:
  TerminalView& view_;
  bool json_;
  UpdateRecord* history_;
  DetectorOutcome job_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

int RunUpdate(const UpdateArgs& args) {
  if (args.all || args.ports.size() > 1) return RunUpdateMany(args);
  const OutputMode mode = args.json ? OutputMode::Json
                          : platform::StandardOutputIsTerminal() ? OutputMode::Terminal
                                                  : OutputMode::Plain;
  TerminalView view(mode, stdout, stderr);
  WatchedScreen screen(&view);
  UpdateRecord history;
  history.time = std::chrono::system_clock::now();
  Reporter report(view, args.json, &history);

  // --restore: the file is read and judged before the detector hears anything.
  std::optional<SettingsBackup> restore;
  if (!args.restore.empty()) {
    BackupRead read = ReadBackupFile(args.restore, BuildModelId(), DeriveModel().ModelCode);
    if (!read.backup) {
      return report.Result(kExitUpdateFile, "settings_file",
                           args.restore + ": " + (args.json ? read.refused_json : read.refused));
    }
    restore = std::move(read.backup);
  }

  const PortChoice choice = ChoosePort(args.port);
  if (choice.error) {
    if (!choice.detail.empty()) std::fprintf(stderr, "%s", choice.detail.c_str());
    return report.Result(choice.error.code == ErrorCode::Busy ? kExitUsage : kExitPortOpen,
                         "no_port", choice.error.context);
  }

  history.port = choice.path;
  // Read while the detector is there: after the update it is compared with
  // whatever answers.
  const std::string usb_serial = args.verify ? platform::ThisSystem().UsbSerialNumber(choice.path) : std::string();

  DetectorLink link;
  if (auto ended = OpenForUpdate(link, choice.path, view, history, args.recover)) return report.Result(*ended);
  DetectorController& controller = link.controller();

  if (args.apply) controller.SetApplySettings(view, true);
  if (restore) {
    link.session().EditSettings(
        [&](SettingsSnapshot& s) { ApplyBackup(*restore, link.session().model.ModelCode, s.settings); });
  }
  for (const std::string& set : args.sets) {
    if (auto refused = ApplySet(link.session(), set)) return report.Result(kExitUsage, "usage", *refused);
  }

  StopRequest stop;
  UpdateJobOptions job_options;
  job_options.folder = args.dir;
  job_options.stop = &stop;
  JobResult result;
  int stop_signal = 0;
  {
    // From here to the job's end a signal stops at a packet boundary
    // instead of ending the tool mid-packet.
    WatchedStop transfer(&stop, WatchedStop::Kind::kTransfer);
    controller.StartDownload(view, job_options);
    result = controller.WaitForDownload();
    stop_signal = transfer.StopSignal();
  }
  history.settings_block = link.session().Settings();
  RecordJobFiles(history, result);
  const DetectorOutcome outcome = OutcomeOf(result, stop_signal);
  report.JobEnded(outcome);
  if (args.verify && outcome.exit_code == kExitOk) {
    link.comm().Shutdown();  // it starts again after the final "q": let its port go
    view.Flush();
    // The update is written: a signal now only ends the wait, and the
    // update is recorded all the same.
    StopRequest wait_stop;
    WatchedStop wait(&wait_stop, WatchedStop::Kind::kWait);
    const Verification verified =
        VerifyAfterUpdate(ReturnSite{choice.path, args.port.empty(), usb_serial}, history.settings_block,
                          link.session().model.ModelCode, history.before, args.json, &wait_stop);
    history.after = verified.after;
    if (const int signo = wait.StopSignal(); verified.stopped && signo != 0) {
      return report.Result(static_cast<ExitCode>(ExitCodeForSignal(signo)), "verify_stopped",
                           std::string("stopped by ") + SignalName(signo) +
                               " while waiting for the detector to start again: the update was written "
                               "complete, but not verified");
    }
    if (!verified.confirmed) return report.Result(kExitNotConfirmed, "not_confirmed", verified.message);
  }
  return report.Result(outcome);
}

}  // namespace quorvan::cli
