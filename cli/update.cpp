// quorvan-cli update: what the main window does when it opens and then when
// its download button is pressed, with the status lines and a progress bar on
// the terminal (or one JSON event per line).


#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/detector_link.h"
#include "cli/device_text.h"
#include "cli/exit_codes.h"
#include "cli/json.h"
#include "cli/port_choice.h"
#include "cli/stop_signals.h"
#include "cli/terminal_view.h"
#include "comm/clock.h"
#include "device/opening.h"
#include "device/settings.h"
#include "platform/system.h"
#include "update/stop_request.h"
#include "update/update_job.h"

namespace quorvan::cli {
namespace {

constexpr const char* kUpdateUsage =
    "usage: quorvan-cli update [--port PATH] [--dir DIR] [--set NAME=VALUE ...] [--apply] [--json]\n"
    "  --port PATH       the detector's port (default: the only detector found)\n"
    "  --dir DIR         where VRGpsFW.bin, VRGpsBOOT.bin and VRSound.bin are (default: here)\n"
    "  --set NAME=VALUE  change a setting: a field (AtoSpeed, Zone, Ospd, ...) and an item\n"
    "                    text (\"80КМ/Ч\", \"МСК\", \"OFF\") or the value an item stores\n"
    "  --apply           send the settings block as \"APLY\" (the detector takes the settings);\n"
    "                    without it the block is \"PASS\" and the detector keeps its own\n"
    "  --json            one JSON event per line instead of the status lines\n";

struct UpdateArgs {
  std::string port;
  std::string dir;
  std::vector<std::string> sets;
  bool apply = false;
  bool json = false;
  bool help = false;
};

std::optional<UpdateArgs> ParseUpdateArgs(const Args& args, std::string* error) {
  UpdateArgs parsed;
  auto value_of = [&](size_t& i, const char* flag) -> std::optional<std::string> {
    if (i + 1 >= args.size()) {
      *error = std::string(flag) + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string> value;
    if (a == "--json") {
      parsed.json = true;
    } else if (a == "--apply") {
      parsed.apply = true;
    } else if (a == "--help" || a == "-h") {
      parsed.help = true;
    } else if (PortOption port = TakePortOption(args, i, &parsed.port, error); port != PortOption::NotPort) {
      if (port == PortOption::Bad) return std::nullopt;
    } else if (a == "--dir" || a == "--set") {
      if (!(value = value_of(i, a.c_str()))) return std::nullopt;
      if (a == "--dir") parsed.dir = *value;
      if (a == "--set") parsed.sets.push_back(*value);
    } else {
      *error = "unknown argument \"" + a + "\"";
      return std::nullopt;
    }
  }
  if (!parsed.sets.empty() && !parsed.apply) {
    *error = "--set needs --apply: without it the detector keeps its own settings";
    return std::nullopt;
  }
  return parsed;
}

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

class Reporter {
 public:
  Reporter(TerminalView& view, bool json) : view_(view), json_(json) {}

  int Result(ExitCode code, const char* status, const std::string& message) {
    view_.Flush();
    if (json_) {
      JsonObject event;
      event.Add("event", "result").Add("status", status).Add("exit", static_cast<int64_t>(code));
      if (!message.empty()) event.Add("message", message);
      std::printf("%s\n", event.Str().c_str());
    } else if (code != kExitOk && !message.empty() && !view_.Shown(message)) {
      std::fprintf(stderr, "quorvan-cli update: %s\n", message.c_str());
    } else if (code == kExitOk) {
      std::printf("Update complete.\n");
    }
    std::fflush(stdout);
    return code;
  }

 private:
  TerminalView& view_;
  bool json_;
};

}  // namespace

int RunUpdate(const Args& args) {
  std::string error;
  std::optional<UpdateArgs> parsed = ParseUpdateArgs(args, &error);
  if (!parsed) {
    std::fprintf(stderr, "quorvan-cli update: %s\n%s", error.c_str(), kUpdateUsage);
    return kExitUsage;
  }
  if (parsed->help) {
    std::printf("%s", kUpdateUsage);
    return kExitOk;
  }

  const OutputMode mode = parsed->json ? OutputMode::Json
                          : platform::StandardOutputIsTerminal() ? OutputMode::Terminal
                                                  : OutputMode::Plain;
  TerminalView view(mode, stdout, stderr);
  WatchedScreen screen(&view);
  Reporter report(view, parsed->json);

  const PortChoice choice = ChoosePort(parsed->port);
  if (choice.error) {
    if (!choice.detail.empty()) std::fprintf(stderr, "%s", choice.detail.c_str());
    return report.Result(choice.error.code == ErrorCode::Busy ? kExitUsage : kExitPortOpen,
                         "no_port", choice.error.context);
  }

  DetectorLink link;
  const std::optional<uint8_t> number = link.Enter(choice.path);
  if (!number) return report.Result(kExitPortOpen, "port_not_open", "open " + choice.path + ": no free port number");
  OpeningOptions options;
  options.find_port = [n = *number] { return static_cast<int32_t>(n); };
  const OpeningResult opened = RunOpeningSequence(link.session(), view, options);
  if (!opened.port_open) {
    Error cause = link.comm().LinkError();
    if (cause.ok()) cause = MakeError(ErrorCode::Io, "open " + choice.path);
    return report.Result(ExitForOpenError(cause), "port_not_open", cause.Message());
  }
  if (opened.other_model) {
    return report.Result(kExitOtherModel, "other_model", OtherModelText(opened.model_text) + ": download blocked");
  }

  if (parsed->apply) OnSettingsCheckClicked(link.session(), view, true);
  for (const std::string& set : parsed->sets) {
    if (auto refused = ApplySet(link.session(), set)) return report.Result(kExitUsage, "usage", *refused);
  }

  StopRequest stop;
  UpdateJobOptions job_options;
  job_options.folder = parsed->dir;
  job_options.stop = &stop;
  UpdateJob job(link.session(), view, SystemClock(), job_options);
  JobResult result;
  int stop_signal = 0;
  {
    // From here to the job's end a signal stops at a packet boundary
    // instead of ending the tool mid-packet.
    WatchedTransfer transfer(&stop);
    job.StartDownload();
    result = job.Wait();
    stop_signal = transfer.StopSignal();
  }
  if (result.status == JobStatus::Stopped) {
    return report.Result(static_cast<ExitCode>(ExitCodeForSignal(stop_signal)), StatusName(result.status),
                         std::string("stopped by ") + SignalName(stop_signal) + ". " + result.message);
  }
  // The job's message names the cause once; a failure that has none of its
  // own ("Fail COM PORT connect/...") gets the port's.
  std::string message = result.message;
  if (result.error && (message.empty() || result.status == JobStatus::PortNotOpen)) {
    message = result.error.Message();
  }
  return report.Result(ExitFor(result), StatusName(result.status), message);
}

}  // namespace quorvan::cli
