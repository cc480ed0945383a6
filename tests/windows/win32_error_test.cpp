/*
 * Checks how ErrorFromWin32 turns a Windows error code, a context and the kind of operation into
 * an Error, and how that Error's message reads. The kind of operation can change the word for one
 * code: ERROR_ACCESS_DENIED is Busy while opening a port, DeviceLost once the port is in use, and
 * PermissionDenied for a file or a program.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "comm/win32/win32_error.h"

namespace quorvan {
namespace {

TEST(Win32Error, CodesBecomeTheLinksWords) {
  struct Case {
    DWORD code;
    OsOperation stage;
    ErrorCode expected;
  };
  const OsOperation open = OsOperation::kOpening, used = OsOperation::kInUse, file = OsOperation::kFile,
                    program = OsOperation::kProgram;
  // ERROR_INVALID_HANDLE shows the stage deciding the word: Io while opening, but DeviceLost once
  // the port is in use.
  const Case cases[] = {
      {ERROR_SUCCESS, open, ErrorCode::None},
      {ERROR_FILE_NOT_FOUND, open, ErrorCode::NotFound},
      {ERROR_PATH_NOT_FOUND, open, ErrorCode::NotFound},
      {ERROR_ACCESS_DENIED, open, ErrorCode::Busy},
      {ERROR_SHARING_VIOLATION, open, ErrorCode::Busy},
      // The USB serial driver denies access to a port whose device was pulled.
      {ERROR_ACCESS_DENIED, used, ErrorCode::DeviceLost},
      {ERROR_INVALID_HANDLE, used, ErrorCode::DeviceLost},
      {ERROR_INVALID_HANDLE, open, ErrorCode::Io},
      {ERROR_DEVICE_REMOVED, used, ErrorCode::DeviceLost},
      {ERROR_OPERATION_ABORTED, used, ErrorCode::DeviceLost},
      {ERROR_BAD_COMMAND, used, ErrorCode::DeviceLost},
      {ERROR_GEN_FAILURE, used, ErrorCode::DeviceLost},
      {ERROR_NOT_READY, used, ErrorCode::DeviceLost},    // wine, peer of a pty gone
      {ERROR_BROKEN_PIPE, used, ErrorCode::DeviceLost},  // wine, a read on it
      {ERROR_TIMEOUT, used, ErrorCode::Timeout},
      {ERROR_SEM_TIMEOUT, used, ErrorCode::Timeout},
      {ERROR_INVALID_FUNCTION, open, ErrorCode::NotSerial},
      {ERROR_NOT_ENOUGH_MEMORY, open, ErrorCode::Io},
      {ERROR_INVALID_PARAMETER, used, ErrorCode::Io},
      // A file or a program: missing or forbidden, never a port held or lost.
      {ERROR_FILE_NOT_FOUND, file, ErrorCode::NotFound},
      {ERROR_ACCESS_DENIED, file, ErrorCode::PermissionDenied},
      {ERROR_SHARING_VIOLATION, file, ErrorCode::Busy},
      {ERROR_GEN_FAILURE, file, ErrorCode::Io},
      {ERROR_ACCESS_DENIED, program, ErrorCode::PermissionDenied},
      {ERROR_GEN_FAILURE, program, ErrorCode::Io},
  };
  // Every row uses the same context, so a failing row is told apart only by the code and by the
  // stage printed as a number.
  for (const Case& c : cases) {
    const Error error = ErrorFromWin32(c.code, "open COM7", c.stage);
    EXPECT_EQ(error.code, c.expected) << c.code << " as " << static_cast<int>(c.stage);
    // The raw Windows number is kept whatever word it maps to; the message shows it for codes
    // without a word of their own, as with 8 below.
    EXPECT_EQ(error.os_code, static_cast<int>(c.code));
    EXPECT_EQ(error.context, "open COM7");
  }
}

// A message is the context, a colon and the word, with a Windows hint on what to do added for some
// codes.
TEST(Win32Error, MessagesSayWhatToDo) {
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, "open COM7", OsOperation::kOpening).Message(),
            "open COM7: busy (held by another program) (on Windows this means another program has the port "
            "open: close it and try again)");
  EXPECT_EQ(ErrorFromWin32(ERROR_FILE_NOT_FOUND, "open COM7", OsOperation::kOpening).Message(),
            "open COM7: no such port or file");
  // A code we have no word for is named, so it can be looked up.
  EXPECT_EQ(ErrorFromWin32(ERROR_NOT_ENOUGH_MEMORY, "open COM7", OsOperation::kOpening).Message(),
            "open COM7: input/output error (Windows error 8)");
  // A file's errors in the file's words.
  EXPECT_EQ(ErrorFromWin32(ERROR_PATH_NOT_FOUND, "open VRGpsFW.bin", OsOperation::kFile).Message(),
            "open VRGpsFW.bin: no such file");
  EXPECT_EQ(ErrorFromWin32(ERROR_ACCESS_DENIED, "read VRGpsFW.bin", OsOperation::kFile).Message(),
            "read VRGpsFW.bin: permission denied");
  // The same sharing violation that reads as busy for a port is worded for a file as in use by
  // another program.
  EXPECT_EQ(ErrorFromWin32(ERROR_SHARING_VIOLATION, "open VRGpsFW.bin", OsOperation::kFile).Message(),
            "open VRGpsFW.bin: in use by another program");
  // A file code with no word of its own shows only its Windows number, without the input/output
  // word that a port's unknown code gets.
  EXPECT_EQ(ErrorFromWin32(ERROR_CRC, "read VRGpsFW.bin", OsOperation::kFile).Message(),
            "read VRGpsFW.bin: Windows error 23");
}

}  // namespace
}  // namespace quorvan
