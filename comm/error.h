#pragma once
// One error vocabulary for the whole link. Platform code produces these in one
// place (an errno becomes an Error there); everyone else only reads them and
// adds context as an error travels up ("Firmware download failed: packet 17:
// no reply within 10 s").

#include <string>
#include <string_view>

namespace quorvan {

enum class ErrorCode {
  None = 0,          // success
  NotFound,          // no such port / file
  PermissionDenied,  // the user may not open it
  Busy,              // another program holds it
  NotSerial,         // exists, but is not a serial device
  Timeout,           // a bounded wait ran out
  DeviceLost,        // the port went away while in use (unplugged, pty closed)
  Refused,           // the detector answered, but not what we asked for (NAK cap, no 'C')
  Stopped,           // stopped on the user's request (a signal), between two writes
  Io,                // any other OS failure
};

struct Error {
  ErrorCode code = ErrorCode::None;
  int os_code = 0;       // errno or 0
  std::string context;   // what we were doing, e.g. "open /dev/ttyACM0"
  std::string hint;      // what the user can do about it, or the facts; may be empty
  // The cause in the words of the operation that met it ("no such file",
  // "the detector stopped reading"); empty: the code's plain words.
  std::string what;

  bool ok() const { return code == ErrorCode::None; }
  explicit operator bool() const { return !ok(); }  // true when it is an error

  // "open /dev/ttyACM0: permission denied (add yourself to group dialout)";
  // without a context only the cause and the hint.
  std::string Message() const;
  // The cause and the hint, without the context.
  std::string Cause() const;
  // The same error met inside `outer`: "packet 17" makes the context
  // "packet 17: read VRGpsFW.bin", or "packet 17" when it had none.
  Error Within(std::string_view outer) const;
};

inline Error Ok() { return {}; }
inline Error MakeError(ErrorCode code, std::string context, int os_code = 0) {
  return Error{code, os_code, std::move(context), {}, {}};
}
// An error whose cause has its own words.
inline Error MakeError(ErrorCode code, std::string context, std::string what, std::string hint) {
  return Error{code, 0, std::move(context), std::move(hint), std::move(what)};
}

// Plain words for a code ("permission denied", "device lost", ...).
const char* ErrorCodeText(ErrorCode code);

}  // namespace quorvan
