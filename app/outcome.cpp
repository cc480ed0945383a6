/*
 * Turns a finished update job into what front ends show and exit with. StatusName names a
 * JobStatus, ExitFor maps a result to an ExitCode, and OutcomeOf combines both with the message
 * and the loader's fate into an UpdateOutcome. CompleteText and NoIdentityText fill message slots
 * from app_messages.
 */
#include "app/outcome.h"

#include "app/messages.h"
#include "update/messages.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;

ExitCode ExitForOpenError(const Error& error) {
  // A port that vanished while it was being opened ends with kExitDeviceLost; every other open
  // error counts as the port not opening.
  return error.code == ErrorCode::DeviceLost ? kExitDeviceLost : kExitPortOpen;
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
  // Reached only for a value that none of the cases names, such as an integer cast to JobStatus.
  return "unknown";
}

ExitCode ExitFor(const JobResult& result) {
  // DeviceLost takes precedence over the status: a job that lost its port exits with 6, whatever
  // status it ended with.
  if (result.error.code == ErrorCode::DeviceLost) return kExitDeviceLost;
  switch (result.status) {
    case JobStatus::Done: return kExitOk;
    case JobStatus::SettingsRefused: return kExitSettingsRefused;
    case JobStatus::PortNotOpen:
    case JobStatus::NotConnected: return kExitPortOpen;
    case JobStatus::FirmwareFile:
    case JobStatus::SoundFile: return kExitUpdateFile;
    // Running, MonitorBusy, FirmwareNotReady, FirmwareTransfer, SoundNotReady, SoundTransfer and
    // Stopped end here. OutcomeOf replaces this code for Stopped with the StopCause's own.
    default: return kExitTransfer;
  }
}

UpdateOutcome OutcomeOf(const JobResult& result, const StopCause* stop) {
  UpdateOutcome outcome;
  if (result.status == JobStatus::Stopped) {
    // Without a StopCause, the stop counts as an interrupt: exit 130, with kAStopRequest as what
    // stopped it.
    const StopCause cause = stop ? *stop : StopCause{kExitInterrupted, std::string(msg::kAStopRequest)};
    outcome = {cause.exit_code, StatusName(result.status),
               FillSlots(msg::kStoppedBy, {{"{by}", cause.by}, {"{message}", result.message}})};
  } else {
    // The job's message names the cause once; a failure that has none of
    // its own ("Fail COM PORT connect/...") gets the port's.
    std::string message = result.message;
    // For PortNotOpen, the port error's message replaces the job's message even when the job's
    // message is set.
    if (result.error && (message.empty() || result.status == JobStatus::PortNotOpen)) {
      message = result.error.Message();
    }
    outcome = {ExitFor(result), StatusName(result.status), message};
  }
  outcome.loader = LoaderUseName(result.loader);
  // without_loader stays empty unless the update finished with the loader not sent; CompleteText
  // picks its text by whether it is empty.
  if (result.status == JobStatus::Done && result.loader != LoaderUse::Sent) outcome.without_loader = result.loader_note;
  return outcome;
}

std::string CompleteText(const UpdateOutcome& outcome) {
  if (outcome.without_loader.empty()) return std::string(msg::kUpdateComplete);
  return FillSlots(msg::kUpdateCompleteWithoutLoader, {{"{why}", outcome.without_loader}});
}

std::string NoIdentityText(const std::string& path) {
  return FillSlots(msg::kNoIdentity, {{"{port}", path}});
}

}  // namespace quorvan
