/*
 * Picks the device path a command opens. LookForPort answers at once, from the given path or from
 * discovery. WaitForPort repeats that look each time its DetectorWatcher wakes, until the look
 * settles, the deadline passes or the watch fails, and turns a run-out into TimedOut's NotFound
 * error. ChoosePort picks between the two by whether a PortWait was passed.
 */
#include "app/port_choice.h"

#include <algorithm>
#include <memory>

#include "app/detector_watcher.h"
#include "app/messages.h"
#include "app/system.h"
#include "update/messages.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;
namespace {

using Clock = std::chrono::steady_clock;

PortChoice LookForPort(System& system, const std::string& given) {
  PortChoice choice;
  // A given path is taken as it stands and is not checked here. Whether it exists is left to the
  // open, or to PortPresence when waiting.
  if (!given.empty()) {
    choice.path = given;
    return choice;
  }
  const std::vector<DetectorPort> found = system.DetectorPorts();
  if (found.size() == 1) {
    choice.path = found.front().path;
    return choice;
  }
  if (found.empty()) {
    choice.error = MakeError(ErrorCode::NotFound, std::string(msg::kNoDetectorFound));
    return choice;
  }
  choice.error = MakeError(ErrorCode::Busy, std::string(msg::kSeveralDetectors));
  for (const DetectorPort& c : found) {
    choice.detail += FillSlots(msg::kDetectorListed, {{"{path}", c.path}, {"{name}", PortDescription(c)}});
  }
  return choice;
}

PortChoice TimedOut(const std::string& given, std::chrono::seconds bound) {
  PortChoice choice;
  const std::string seconds = std::to_string(bound.count());
  if (!given.empty()) {
    choice.error =
        MakeError(ErrorCode::NotFound, FillSlots(msg::kNothingAppeared, {{"{port}", given}, {"{seconds}", seconds}}));
  } else {
    choice.error = MakeError(ErrorCode::NotFound, FillSlots(msg::kNoDetectorAppeared, {{"{seconds}", seconds}}));
  }
  return choice;
}

PortChoice WaitForPort(System& system, const std::string& given, const PortWait& wait) {
  const Clock::time_point deadline = Clock::now() + wait.bound;
  // Watching before looking: a detector that comes in between still wakes it.
  DetectorWatcher watcher(system.WatchForDetector(given));
  bool waiting = false;
  std::optional<Clock::time_point> not_ours_since;
  PortChoice choice;
  const auto look = [&]() -> WatchLook {
    // Reset on each look, so that nothing from an earlier wake carries over into this one.
    choice = PortChoice{};
    if (!given.empty() && system.PortPresence(given).code == ErrorCode::NotFound) {
      // An absent given path becomes NotFound, which the check below treats as something to wait
      // for rather than a final answer.
      choice.error = MakeError(ErrorCode::NotFound, "open " + given);
    } else {
      choice = LookForPort(system, given);
    }
    // Several detectors, or a broken look: nothing to wait for.
    if (choice.error && choice.error.code != ErrorCode::NotFound) return WatchLook::Done();
    WatchLook seen;
    if (!choice.error) {
      const Error presence = system.PortPresence(choice.path);
      // A port there from the start that is not ours is for the open to
      // report; one that just came may still be getting its permissions.
      const bool settling = waiting && presence.code == ErrorCode::PermissionDenied;
      // The settle timer starts at the first denied look after waiting began and is never reset. A
      // port still denied after kPermissionSettle is therefore handed on, and the open reports the
      // denial.
      if (settling && !not_ours_since) not_ours_since = Clock::now();
      if (!settling || Clock::now() - *not_ours_since >= kPermissionSettle) {
        if (waiting && wait.listener) wait.listener->Arrived(choice.path);
        return WatchLook::Done();
      }
      // Still settling: the watcher is asked to look again after kPermissionRetry, even if no
      // device event comes.
      seen = WatchLook::AgainBy(Clock::now() + kPermissionRetry);
    }
    // Waiting is announced once, and only when a look found nothing usable while time remains. A
    // port found at the first look therefore calls neither Waiting nor Arrived.
    if (!waiting && Clock::now() < deadline) {
      waiting = true;
      if (wait.listener) wait.listener->Waiting(given, wait.bound);
    }
    return seen;
  };
  switch (watcher.Run(deadline, look)) {
    case WatchEnd::Done:
      return choice;
    case WatchEnd::Failed: {
      PortChoice failed;
      failed.error = MakeError(ErrorCode::Io, FillSlots(msg::kWaitFailed, {{"{cause}", watcher.error().Message()}}));
      return failed;
    }
    case WatchEnd::Deadline:
    // A cancelled watch is reported like a deadline that ran out: both end as TimedOut's NotFound
    // error.
    case WatchEnd::Cancelled:
      break;
  }
  return TimedOut(given, wait.bound);
}

}  // namespace

PortChoice ChoosePort(System& system, const std::string& given, const std::optional<PortWait>& wait) {
  if (wait) return WaitForPort(system, given, *wait);
  return LookForPort(system, given);
}

}  // namespace quorvan
