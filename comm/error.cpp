#include "comm/error.h"

namespace quorvan {

const char* ErrorCodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::None: return "success";
    case ErrorCode::NotFound: return "no such port or file";
    case ErrorCode::PermissionDenied: return "permission denied";
    case ErrorCode::Busy: return "busy (held by another program)";
    case ErrorCode::NotSerial: return "not a serial device";
    case ErrorCode::Timeout: return "no reply within the time limit";
    case ErrorCode::DeviceLost: return "device lost";
    case ErrorCode::Refused: return "refused by the detector";
    case ErrorCode::Stopped: return "stopped on request";
    case ErrorCode::Io: return "input/output error";
  }
  return "unknown error";
}

std::string Error::Cause() const {
  std::string text = what.empty() ? std::string(ErrorCodeText(code)) : what;
  if (!hint.empty()) text += " (" + hint + ")";
  return text;
}

std::string Error::Message() const {
  return context.empty() ? Cause() : context + ": " + Cause();
}

Error Error::Within(std::string_view outer) const {
  Error error = *this;
  if (outer.empty()) return error;
  error.context = context.empty() ? std::string(outer) : std::string(outer) + ": " + context;
  return error;
}

}  // namespace quorvan
