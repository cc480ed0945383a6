#include "cli/detector_link.h"

#include "device/identity.h"
#include "device/view.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

constexpr int32_t kLineSpeed = 115200;

}  // namespace

DetectorLink::DetectorLink() {
  std::unique_ptr<SerialPort> port = platform::ThisSystem().MakeSerialPort();
  port_ = port.get();
  comm_ = std::make_unique<CComm>(std::move(port), ports_);
  session_ = std::make_unique<DetectorSession>(*comm_, ports_);
  watched_.emplace(port_);
}

DetectorLink::~DetectorLink() {
  // The session refers to the object, the object to the table: close first.
  // A signal meanwhile closes the port too (both closes end it properly), so
  // it stays watched until it is closed.
  comm_->Shutdown();
  watched_.reset();
}

std::optional<uint8_t> DetectorLink::Enter(const std::string& path) {
  path_ = path;
  std::optional<uint8_t> number = ports_.Enter(path);
  if (number) number_ = *number;
  return number;
}

Error DetectorLink::Open(const std::string& path, CommOwner* owner) {
  if (!Enter(path)) return MakeError(ErrorCode::Io, "open " + path + ": no free port number");
  session_->DetectorPort = number_;
  session_->port_settings = {number_, kLineSpeed};
  // ConnectDetector reports a failed open with a message box; the command
  // line says it in its own words from the port's error instead.
  NullView view;
  ConnectDetector(*session_, view, owner);
  if (session_->connected.load() == 0) {
    Error error = comm_->LinkError();
    if (error.ok()) error = MakeError(ErrorCode::Io, "open " + path);
    return error;
  }
  return Ok();
}

}  // namespace quorvan::cli
