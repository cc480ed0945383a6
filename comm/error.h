#pragma once
// One error vocabulary for the whole link. An OS error becomes an Error in one
// function per platform (comm/posix/errno_error.h, comm/win32/win32_error.h),
// which also gives the hint the platform knows; everyone else only reads them
// and adds context as an error travels up ("Firmware download failed: packet
// 17: no reply within 10 s").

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
  int os_code = 0;       // the platform's code (errno, GetLastError) or 0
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

// What a failed system call was doing. The same code means different things
// for each: EIO or ENXIO on a port in use is the device gone, on a file a
// failing disk; access denied while a Windows port opens is another program
// holding it, once it is open the device pulled out. Each platform's mapper
// takes one of these with the code.
enum class OsOperation {
  kOpening,  // opening a serial port or another device
  kInUse,    // an operation on a port we hold
  kFile,     // opening, reading or asking about a file
  kProgram,  // starting a program
  kSystem,   // anything else a program asks of the system (the simulator's
             // terminal, signals and link): the cause in the system's words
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
