#include "cli/detector_wait.h"

#include <algorithm>
#include <memory>

#include "app/json.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<PortWait>& Requested() {
  static std::optional<PortWait> wait;
  return wait;
}

void Say(const PortWait& wait, const Json& event, const char* text) {
  if (wait.json) {
    std::fprintf(wait.notices, "%s\n", JsonText(event).c_str());
  } else if (text) {
    std::fprintf(wait.notices, "%s\n", text);
  }
  std::fflush(wait.notices);
}

PortChoice TimedOut(const std::string& given, std::chrono::seconds bound) {
  PortChoice choice;
  const std::string within = " within " + std::to_string(bound.count()) + " s";
  if (!given.empty()) {
    choice.error = MakeError(ErrorCode::NotFound, "open " + given + ": nothing appeared there" + within);
  } else {
    choice.error = MakeError(ErrorCode::NotFound,
                             "no detector appeared" + within + " (USB 0483:5740); give one with --port PATH");
  }
  return choice;
}

}  // namespace

void SetPortWait(std::optional<PortWait> wait) { Requested() = std::move(wait); }

const std::optional<PortWait>& RequestedPortWait() { return Requested(); }

PortChoice WaitForPort(const std::string& given, const PortWait& wait, const std::function<PortChoice()>& look) {
  platform::System& system = platform::ThisSystem();
  const Clock::time_point deadline = Clock::now() + wait.bound;
  // Watching before looking: a detector that comes in between still wakes it.
  const std::unique_ptr<platform::DetectorWatch> watch = system.WatchForDetector(given);
  bool waiting = false;
  std::optional<Clock::time_point> not_ours_since;
  for (;;) {
    PortChoice choice;
    if (given.empty()) {
      choice = look();
    } else if (system.PortPresence(given).code == ErrorCode::NotFound) {
      choice.error = MakeError(ErrorCode::NotFound, "open " + given);
    } else {
      choice = look();
    }
    // Several detectors, or a broken look: nothing to wait for.
    if (choice.error && choice.error.code != ErrorCode::NotFound) return choice;

    Clock::time_point wake_by = deadline;
    if (!choice.error) {
      const Error presence = system.PortPresence(choice.path);
      // A port there from the start that is not ours is for the open to
      // report; one that just came may still be getting its permissions.
      const bool settling = waiting && presence.code == ErrorCode::PermissionDenied;
      if (settling && !not_ours_since) not_ours_since = Clock::now();
      if (!settling || Clock::now() - *not_ours_since >= kPermissionSettle) {
        if (waiting) Say(wait, {{"event", "detector_arrived"}, {"port", choice.path}}, nullptr);
        return choice;
      }
      wake_by = std::min(deadline, Clock::now() + kPermissionRetry);
    }
    if (Clock::now() >= deadline) return TimedOut(given, wait.bound);
    if (!waiting) {
      waiting = true;
      Say(wait,
          {{"event", "waiting"},
           {"port", given.empty() ? Json(nullptr) : Json(given)},
           {"seconds", wait.bound.count()},
           {"message", kWaitingText}},
          kWaitingText);
    }
    if (watch->WaitForChange(wake_by) == platform::DetectorWatch::Wake::Failed) {
      PortChoice failed;
      failed.error = MakeError(ErrorCode::Io, "wait for a detector: " + watch->error().Message());
      return failed;
    }
  }
}

}  // namespace quorvan::cli
