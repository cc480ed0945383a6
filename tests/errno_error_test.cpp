// The one function that turns an errno into the link's errors: the same errno
// means one thing on a port and another on a file, and the hint for a port
// the user may not open comes from here, not from the core.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "comm/posix/errno_error.h"

namespace quorvan {
namespace {

TEST(ErrnoError, CodesBecomeTheLinksWordsForWhatWasDone) {
  struct Case {
    int err;
    OsOperation operation;
    ErrorCode code;
    std::string message;  // for the context "open X"
  };
  const OsOperation opening = OsOperation::kOpening, in_use = OsOperation::kInUse, file = OsOperation::kFile,
                    program = OsOperation::kProgram, system = OsOperation::kSystem;
  const Case cases[] = {
      {0, opening, ErrorCode::None, "success"},
      {ENOENT, opening, ErrorCode::NotFound, "open X: no such port or file"},
      {ENODEV, opening, ErrorCode::NotFound, "open X: no such port or file"},
      {EACCES, opening, ErrorCode::PermissionDenied,
       "open X: permission denied (add yourself to group dialout, then log in again)"},
      {EACCES, in_use, ErrorCode::PermissionDenied, "open X: permission denied"},
      {EBUSY, opening, ErrorCode::Busy, "open X: busy (held by another program)"},
      {EWOULDBLOCK, opening, ErrorCode::Busy, "open X: busy (held by another program)"},
      {ENOTTY, opening, ErrorCode::NotSerial, "open X: not a serial device"},
      {ETIMEDOUT, in_use, ErrorCode::Timeout, "open X: no reply within the time limit"},
      {EIO, in_use, ErrorCode::DeviceLost, "open X: device lost"},
      {ENXIO, in_use, ErrorCode::DeviceLost, "open X: device lost"},
      // A cause the link has no word for: the system's.
      {EMFILE, opening, ErrorCode::Io, "open X: too many open files"},
      {ELOOP, opening, ErrorCode::Io, "open X: too many levels of symbolic links"},
      {EOVERFLOW, in_use, ErrorCode::Io, "open X: value too large for defined data type"},
      // A file: missing or forbidden in the file's words, else the system's.
      // A failing disk is no lost device.
      {ENOENT, file, ErrorCode::NotFound, "open X: no such file"},
      {ENOTDIR, file, ErrorCode::NotFound, "open X: no such file"},
      {EACCES, file, ErrorCode::PermissionDenied, "open X: permission denied"},
      {EIO, file, ErrorCode::Io, "open X: Input/output error"},
      {ENODEV, file, ErrorCode::Io, "open X: No such device"},
      {0, file, ErrorCode::None, "success"},
      // A program is a file too, never a port.
      {ENOENT, program, ErrorCode::NotFound, "open X: no such file"},
      {ENOEXEC, program, ErrorCode::Io, "open X: Exec format error"},
      // The simulator's own calls: the system's words throughout.
      {ENOENT, system, ErrorCode::NotFound, "open X: No such file or directory"},
      {EMFILE, system, ErrorCode::Io, "open X: Too many open files"},
  };
  for (const Case& c : cases) {
    const Error error = ErrorFromErrno(c.err, "open X", c.operation);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.os_code, c.code == ErrorCode::None ? 0 : c.err);
  }
}

}  // namespace
}  // namespace quorvan
