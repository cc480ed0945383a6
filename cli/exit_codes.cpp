/*
 * Ends failed commands in one uniform way: standard error gets "quorvan-cli COMMAND: message", and
 * with JSON, standard output also gets a result event whose status StatusOf derives from the exit
 * code. Also turns a signal number into a stop cause, and shows the history warning either as a
 * JSON event or as a standard error line.
 */
#include "cli/exit_codes.h"

#include <cstdio>

#include "app/json.h"
#include "cli/event_json.h"
#include "cli/messages.h"
#include "cli/stop_signals.h"

namespace quorvan::cli {
namespace {

// The result's status for a command whose only outcome is its exit code.
const char* StatusOf(ExitCode code) {
  // Interrupted and terminated share "stopped"; any code not listed falls through to "failed".
  switch (code) {
    case kExitOk: return "done";
    case kExitUsage: return "usage";
    case kExitPortOpen: return "port_not_open";
    case kExitNoReply: return "no_identity";
    case kExitOtherModel: return "other_model";
    case kExitTransfer: return "transfer_failed";
    case kExitDeviceLost: return "device_lost";
    case kExitUpdateFile: return "file";
    case kExitSettingsRefused: return "settings_refused";
    case kExitNotConfirmed: return "not_confirmed";
    case kExitSomeFailed: return "some_failed";
    case kExitInterrupted:
    case kExitTerminated: return "stopped";
  }
  return "failed";
}

}  // namespace

int CommandFailed(const char* command, bool json, ExitCode code, const std::string& message) {
  if (json) {
    std::printf("%s\n", JsonText(ResultEvent(StatusOf(code), code, message)).c_str());
  }
  // Flushed before writing to standard error, so output already printed appears before the error
  // line when both streams share one terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "quorvan-cli %s: %s\n", command, message.c_str());
  return code;
}

// Both the exit code and the cause's name are derived from the same signal number.
StopCause StopCauseOf(int signo) { return {static_cast<ExitCode>(ExitCodeForSignal(signo)), SignalName(signo)}; }

void ShowHistoryWarning(const std::optional<std::string>& warning, bool json) {
  if (!warning) return;
  if (json) {
    // With JSON, the warning is an event on standard output; otherwise it goes to standard error,
    // worded by kWarningLine.
    std::printf("%s\n", JsonText({{"event", "warning"}, {"text", *warning}}).c_str());
  } else {
    std::fprintf(stderr, "quorvan-cli update: %s\n",
                 cli_messages::FillSlots(cli_messages::kWarningLine, {{"{text}", *warning}}).c_str());
  }
}

}  // namespace quorvan::cli
