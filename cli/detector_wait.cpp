/*
 * Picks the port a command talks to, optionally waiting up to the --wait bound. While it waits,
 * TerminalWaitNotices reports the wait and the detector's arrival to the notices stream: one JSON
 * line per event with json, otherwise only the waiting words.
 */
#include "cli/detector_wait.h"

#include <string_view>

#include "app/json.h"
#include "cli/messages.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

class TerminalWaitNotices final : public WaitListener {
 public:
  TerminalWaitNotices(bool json, std::FILE* notices) : json_(json), notices_(notices) {}

  void Waiting(const std::string& given, std::chrono::seconds bound) override {
    // With no port given, "port" is null rather than an empty string.
    Say({{"event", "waiting"},
         {"port", given.empty() ? Json(nullptr) : Json(given)},
         {"seconds", bound.count()},
         {"message", std::string(cli_messages::kWaitingForDetector)}},
        cli_messages::kWaitingForDetector);
  }
  // The empty text means arrival is shown only as a JSON event.
  void Arrived(const std::string& path) override { Say({{"event", "detector_arrived"}, {"port", path}}, {}); }

 private:
  // An empty `text`: nothing to show on the terminal.
  void Say(const Json& event, std::string_view text) {
    if (json_) {
      std::fprintf(notices_, "%s\n", JsonText(event).c_str());
    } else if (!text.empty()) {
      std::fprintf(notices_, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
    // Flushed after every event so a reader sees it while the wait is still going on.
    std::fflush(notices_);
  }

  bool json_;
  std::FILE* notices_;
};

}  // namespace

PortChoice ChooseCommandPort(const std::string& given, const std::optional<std::chrono::seconds>& wait, bool json,
                             std::FILE* notices) {
  // Without --wait no listener is made, and ChoosePort gets no PortWait.
  if (!wait) return ChoosePort(platform::ThisSystem(), given);
  TerminalWaitNotices listener(json, notices);
  // The listener lives in this frame, and ChoosePort receives only its address for the length of
  // the call.
  return ChoosePort(platform::ThisSystem(), given, PortWait{*wait, &listener});
}

}  // namespace quorvan::cli
