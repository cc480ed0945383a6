#include "cli/detector_link.h"

#include "platform/system.h"

namespace quorvan::cli {

DetectorLink::DetectorLink() : controller_(platform::ThisSystem().MakeSerialPort()) {
  watched_.emplace(&controller_.Port());
}

DetectorLink::~DetectorLink() {
  // A signal meanwhile closes the port too (both closes end it properly), so
  // it stays watched until it is closed.
  controller_.Shutdown();
  watched_.reset();
}

std::optional<uint8_t> DetectorLink::Enter(const std::string& path) {
  path_ = path;
  std::optional<uint8_t> number = controller_.EnterPort(path);
  if (number) number_ = *number;
  return number;
}

DetectorController::Identification DetectorLink::Identify(const std::string& path) {
  path_ = path;
  DetectorController::Identification id = controller_.Identify(path);
  number_ = static_cast<uint8_t>(controller_.Session().DetectorPort.load());
  return id;
}

Error DetectorLink::Open(const std::string& path, CommOwner* owner) {
  path_ = path;
  Error error = controller_.OpenPort(path, owner);
  number_ = static_cast<uint8_t>(controller_.Session().DetectorPort.load());
  return error;
}

}  // namespace quorvan::cli
