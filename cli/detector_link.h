#pragma once
// The link to a detector named with --port: the controller the main window
// drives too, its path entered in the controller's port table under a number.
// While it lives, a signal that ends the tool has the controller end its port
// properly first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/controller.h"
#include "cli/stop_signals.h"
#include "comm/error.h"

namespace quorvan::cli {

class DetectorLink {
 public:
  DetectorLink();
  ~DetectorLink();
  DetectorLink(const DetectorLink&) = delete;
  DetectorLink& operator=(const DetectorLink&) = delete;

  // Opens the port at `path`. The error names the port and the cause
  // ("open /dev/ttyACM0: busy (held by another program)").
  Error Open(const std::string& path, CommOwner* owner = nullptr);
  // Opens `path` and asks the detector who it is (DetectorController::Identify).
  DetectorController::Identification Identify(const std::string& path);
  // For `command` (info, settings): the port chosen as its command line
  // asked (ChooseCommandPort), opened and asked who it is. Nothing when that
  // failed: the failure was shown as the command's, and `*exit_code` says
  // how it ends.
  std::optional<ReplyFrame> IdentifyChosen(const char* command, const std::string& port,
                                           const std::optional<std::chrono::seconds>& wait, bool json,
                                           int* exit_code);
  DetectorController& controller() { return controller_; }
  DetectorSession& session() { return controller_.Session(); }
  const std::string& path() const { return path_; }

 private:
  DetectorController controller_;
  std::optional<WatchedController> watched_;
  std::string path_;
};

}  // namespace quorvan::cli
