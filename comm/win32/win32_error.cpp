#include "comm/win32/win32_error.h"

#include <windows.h>

namespace quorvan {
namespace {

constexpr const char* kHeldByAnotherProgram =
    "on Windows this means another program has the port open: close it and try again";

// Files and programs: missing or forbidden, else the code itself.
Error FileError(uint32_t code, Error error) {
  switch (code) {
    case ERROR_SUCCESS:
      return Error{};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      error.code = ErrorCode::NotFound;
      error.what = "no such file";
      return error;
    case ERROR_ACCESS_DENIED:
      error.code = ErrorCode::PermissionDenied;
      error.what = "permission denied";
      return error;
    case ERROR_SHARING_VIOLATION:
      // An update file is opened so that nobody writes it meanwhile, which
      // a program that has it open for writing refuses.
      error.code = ErrorCode::Busy;
      error.what = "in use by another program";
      return error;
    default:
      error.code = ErrorCode::Io;
      error.what = "Windows error " + std::to_string(code);
      return error;
  }
}

}  // namespace

Error ErrorFromWin32(uint32_t code, std::string context, OsOperation operation) {
  Error error{ErrorCode::Io, static_cast<int>(code), std::move(context), {}, {}};
  if (operation != OsOperation::kOpening && operation != OsOperation::kInUse) {
    return FileError(code, std::move(error));
  }
  const bool in_use = operation == OsOperation::kInUse;
  switch (code) {
    case ERROR_SUCCESS:
      error.code = ErrorCode::None;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      error.code = in_use ? ErrorCode::DeviceLost : ErrorCode::NotFound;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      if (in_use) {
        error.code = ErrorCode::DeviceLost;
      } else {
        error.code = ErrorCode::Busy;
        error.hint = kHeldByAnotherProgram;
      }
      break;
    case ERROR_INVALID_HANDLE:
      // A handle we opened does not go bad by itself: its device went away.
      error.code = in_use ? ErrorCode::DeviceLost : ErrorCode::Io;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_DIRECTORY:
      error.code = ErrorCode::NotSerial;
      break;
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:     // wine: the pseudo-terminal's other side closed
    case ERROR_BROKEN_PIPE:   // wine: a read on it
    case ERROR_DEVICE_NOT_CONNECTED:
      error.code = ErrorCode::DeviceLost;
      break;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
      error.code = ErrorCode::Timeout;
      break;
    default:
      break;
  }
  if (error.code == ErrorCode::Io) error.hint = "Windows error " + std::to_string(code);
  return error;
}

}  // namespace quorvan
