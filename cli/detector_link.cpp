/*
 * Wraps one DetectorController built on this system's serial port and keeps it registered as a
 * WatchedController for the whole life of the link, so a stop signal can end its port. Identify
 * and Open record the path before handing it to the controller. IdentifyChosen first picks the
 * port the command line asked for.
 */
#include "cli/detector_link.h"

#include "cli/detector_wait.h"
#include "cli/exit_codes.h"
#include "platform/system.h"

namespace quorvan::cli {

DetectorLink::DetectorLink() : controller_(platform::ThisSystem().MakeSerialPort()) {
  // Registered as soon as the controller exists, so a signal at any later point finds it.
  watched_.emplace(&controller_);
}

DetectorLink::~DetectorLink() {
  // A signal meanwhile ends the port too (both end it properly), so it stays
  // watched until it is closed.
  controller_.Shutdown();
  watched_.reset();
}

DetectorController::Identification DetectorLink::Identify(const std::string& path) {
  path_ = path;
  return controller_.Identify(path);
}

std::optional<ReplyFrame> DetectorLink::IdentifyChosen(const char* command, const std::string& port,
                                                     const std::optional<std::chrono::seconds>& wait, bool json,
                                                     int* exit_code) {
  const PortChoice choice = ChooseCommandPort(port, wait, json, stderr);
  // Busy maps to kExitUsage and any other choice error to kExitPortOpen; the choice's detail, if
  // any, is printed before the command's failure line.
  if (choice.error) {
    if (!choice.detail.empty()) std::fprintf(stderr, "%s", choice.detail.c_str());
    *exit_code = CommandFailed(command, json, choice.error.code == ErrorCode::Busy ? kExitUsage : kExitPortOpen,
                               choice.error.context);
    return std::nullopt;
  }
  DetectorController::Identification id = Identify(choice.path);
  // The frame is moved out whether or not it is empty, so a failed identification returns nullopt
  // with `*exit_code` set.
  if (!id.frame) *exit_code = CommandFailed(command, json, id.exit_code, id.message);
  return std::move(id.frame);
}

Error DetectorLink::Open(const std::string& path, CommOwner* owner) {
  path_ = path;
  return controller_.OpenPort(path, owner);
}

}  // namespace quorvan::cli
