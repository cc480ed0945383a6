#include "app/update_run.h"

#include "app/controller.h"
#include "app/device_text.h"
#include "app/messages.h"
#include "app/system.h"
#include "device/model.h"
#include "device/opening.h"
#include "device/settings.h"
#include "device/view.h"
#include "update/messages.h"
#include "update/stop_request.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;
namespace {

// The opening as the main window runs it, on the port of the request: what
// ends the update there, if anything.
std::optional<UpdateOutcome> Open(DetectorController& controller, const UpdateRequest& request, View& view,
                                  UpdateRecord& record) {
  const std::optional<uint8_t> number = controller.EnterPort(request.port);
  if (!number) return UpdateOutcome{kExitPortOpen, "port_not_open",
                                      FillSlots(msg::kNoFreePortNumber, {{"{port}", request.port}})};
  OpeningSetup setup;
  setup.find_port = [port = request.port] { return port; };
  // The outcome says why the port did not open.
  setup.log_open_failure = false;
  const OpeningResult& opened = controller.RunOpening(view, setup);
  if (!opened.port_open) {
    Error cause = controller.Comm().LinkError();
    if (cause.ok()) cause = MakeError(ErrorCode::Io, "open " + request.port);
    return UpdateOutcome{ExitForOpenError(cause), "port_not_open", cause.Message()};
  }
  if (opened.frame) record.before = IdentityRecordOf(*opened.frame);
  if (opened.other_model) {
    return UpdateOutcome{kExitOtherModel, "other_model",
                         FillSlots(msg::kDownloadBlocked, {{"{other}", OtherModelText(opened.model_text)}})};
  }
  if (request.recover) {
    controller.ChooseRecover();
  } else if (controller.NeedsRecoverChoice()) {
    // Whatever answers "in" with something else (a GPS receiver's sentences,
    // silence) is not known to be a detector: nothing more goes to it.
    return UpdateOutcome{kExitNoReply, "no_identity", NoIdentityText(request.port)};
  }
  return std::nullopt;
}

// The settings the request sends, on top of the detector's: why not, if not.
std::optional<std::string> ChooseSettings(DetectorController& controller, const UpdateRequest& request, View& view) {
  DetectorSession& session = controller.Session();
  if (request.apply) controller.SetApplySettings(view, true);
  if (request.restore) {
    session.EditSettings([&](SettingsSnapshot& s) { ApplyBackup(*request.restore, session.model.ModelCode, s.settings); });
  }
  for (const std::string& set : request.sets) {
    if (auto refused = ApplySet(session, set)) return refused;
  }
  return std::nullopt;
}

// The check after the update: the outcome it changes the update's to, if any.
std::optional<UpdateOutcome> Check(System& system, DetectorController& controller, const UpdateRequest& request,
                                   const std::string& usb_serial, UpdateHooks& hooks, UpdateRecord& record) {
  controller.Shutdown();  // it starts again after the final "q": let its port go
  ReturnProbe probe;
  probe.system = &system;
  probe.stop = hooks.CheckBegins(kVerifyBoundS);
  const auto& block = record.settings_block;
  const auto sent = block && block->apply ? std::optional(block->settings) : std::nullopt;
  const Verification check = VerifyUpdate(ReturnSite{request.port, request.discovered, usb_serial}, sent,
                                          controller.Session().model.ModelCode, BuildModelId(), kVerifyBoundS, probe);
  record.after = check.after;
  const std::optional<StopCause> stopped = hooks.CheckEnded(check, record.before);
  if (check.stopped && stopped) {
    return UpdateOutcome{stopped->exit_code, "verify_stopped",
                         FillSlots(msg::kVerifyStoppedBy, {{"{by}", stopped->by}})};
  }
  if (!check.confirmed) return UpdateOutcome{kExitNotConfirmed, "not_confirmed", check.message};
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ApplySet(DetectorSession& session, const std::string& set) {
  const size_t eq = set.find('=');
  if (eq == std::string::npos) return FillSlots(msg::kSetNeedsNameValue, {{"{set}", set}});
  const std::string name = set.substr(0, eq);
  const std::string value = set.substr(eq + 1);
  const auto field = FieldByName(name);
  if (!field) return FillSlots(msg::kSetNoSuchSetting, {{"{set}", set}, {"{name}", name}});
  const uint8_t code = session.model.ModelCode;
  const SettingList* list = ListForField(*field, code);
  bool enabled = false;
  if (list) {
    for (int id : ListsEnabledFor(code)) enabled = enabled || id == list->list_id;
  }
  if (!enabled) return FillSlots(msg::kSetNotOnThisModel, {{"{set}", set}, {"{name}", name}});
  const auto stored = ParseSettingValue(*list, value);
  if (!stored) {
    std::string offered;
    for (const std::string& item : list->Items()) {
      if (!offered.empty()) offered += msg::kItemSeparator;
      offered += item;
    }
    return FillSlots(msg::kSetNotOffered, {{"{set}", set}, {"{value}", value}, {"{offered}", offered}});
  }
  session.EditSettings([&](SettingsSnapshot& s) { SetFieldValue(s.settings, *field, *stored); });
  return std::nullopt;
}

UpdateRun RunUpdate(System& system, DetectorController& controller, const UpdateRequest& request, View& view,
                    UpdateHooks& hooks) {
  UpdateRun run;
  UpdateRecord& record = run.record;
  record.time = std::chrono::system_clock::now();
  record.port = request.port;
  const auto started = std::chrono::steady_clock::now();
  // Read while the detector is there: the record names it, and after the
  // update it is compared with whatever answers.
  record.usb_serial = system.UsbSerialNumber(request.port);
  const std::string& usb_serial = record.usb_serial;

  const auto end = [&](UpdateOutcome outcome) {
    run.outcome = std::move(outcome);
    // A usage error wrote nothing: there is no update to keep.
    if (run.outcome.exit_code == kExitUsage) return std::move(run);
    CompleteRecord(record, run.outcome.exit_code, run.outcome.status, run.outcome.message, started);
    run.recorded = true;
    run.history_warning = KeepInHistory(system, record);
    return std::move(run);
  };

  if (std::optional<UpdateOutcome> ended = Open(controller, request, view, record)) return end(std::move(*ended));
  if (std::optional<std::string> refused = ChooseSettings(controller, request, view)) {
    return end(UpdateOutcome{kExitUsage, "usage", *refused});
  }

  UpdateJobOptions job_options;
  job_options.folder = request.folder;
  job_options.stop = hooks.TransferBegins();
  controller.StartDownload(view, job_options);
  const JobResult result = controller.WaitForDownload();
  const std::optional<StopCause> stop = hooks.TransferEnded();
  record.settings_block = controller.Session().Settings();
  RecordJobFiles(record, result);
  UpdateOutcome outcome = OutcomeOf(result, stop ? &*stop : nullptr);
  if (request.verify && outcome.exit_code == kExitOk) {
    if (std::optional<UpdateOutcome> checked = Check(system, controller, request, usb_serial, hooks, record)) {
      // What became of the loader stays said.
      checked->loader = outcome.loader;
      checked->without_loader = outcome.without_loader;
      outcome = std::move(*checked);
    }
  }
  return end(std::move(outcome));
}

}  // namespace quorvan
