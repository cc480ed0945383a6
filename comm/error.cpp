/*
 * Turns an Error into text: each code maps to its plain words, Cause adds the hint, and Message
 * puts the context in front. Within nests an outer context ahead of the existing one, all through
 * named slots in the message templates.
 */
#include "comm/error.h"

#include "comm/messages.h"

namespace quorvan {

namespace msg = comm_messages;

const char* ErrorCodeText(ErrorCode code) {
  switch (code) {
    case ErrorCode::None: return msg::kSuccess.data();
    case ErrorCode::NotFound: return msg::kNotFound.data();
    case ErrorCode::PermissionDenied: return msg::kPermissionDenied.data();
    case ErrorCode::Busy: return msg::kBusy.data();
    case ErrorCode::NotSerial: return msg::kNotSerial.data();
    case ErrorCode::Timeout: return msg::kTimeout.data();
    case ErrorCode::DeviceLost: return msg::kDeviceLost.data();
    case ErrorCode::Refused: return msg::kRefused.data();
    case ErrorCode::Stopped: return msg::kStopped.data();
    case ErrorCode::Io: return msg::kIo.data();
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ErrorCode.
  return msg::kUnknownError.data();
}

std::string Error::Cause() const {
  const std::string text = what.empty() ? std::string(ErrorCodeText(code)) : what;
  if (hint.empty()) return text;
  return FillSlots(msg::kCauseWithHint, {{"{cause}", text}, {"{hint}", hint}});
}

std::string Error::Message() const {
  return context.empty() ? Cause() : FillSlots(msg::kInContext, {{"{context}", context}, {"{cause}", Cause()}});
}

Error Error::Within(std::string_view outer) const {
  Error error = *this;
  if (outer.empty()) return error;
  // Example: context "read VRGpsFW.bin" within "packet 17" fills the template with the outer text
  // as context and the old context as cause.
  error.context =
      context.empty() ? std::string(outer) : FillSlots(msg::kInContext, {{"{context}", outer}, {"{cause}", context}});
  return error;
}

}  // namespace quorvan
