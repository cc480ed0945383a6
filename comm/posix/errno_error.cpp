#include "comm/posix/errno_error.h"

#include <cctype>
#include <cerrno>
#include <system_error>

namespace quorvan {
namespace {

// The system's own words for `err` ("Too many open files").
std::string SystemWords(int err) { return std::generic_category().message(err); }

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

ErrorCode PortCode(int err) {
  switch (err) {
    case 0: return ErrorCode::None;
    case ENOENT:
    case ENODEV: return ErrorCode::NotFound;
    case EACCES:
    case EPERM: return ErrorCode::PermissionDenied;
    case EBUSY:
    case EWOULDBLOCK: return ErrorCode::Busy;
    case ENOTTY:
    case EISDIR: return ErrorCode::NotSerial;
    case ETIMEDOUT: return ErrorCode::Timeout;
    case EIO:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN: return ErrorCode::DeviceLost;
    default: return ErrorCode::Io;
  }
}

// Files and programs: missing or forbidden, else the system's words (a disk
// that fails is no lost device).
ErrorCode FileCode(int err) {
  switch (err) {
    case 0: return ErrorCode::None;
    case ENOENT:
    case ENOTDIR: return ErrorCode::NotFound;
    case EACCES:
    case EPERM: return ErrorCode::PermissionDenied;
    default: return ErrorCode::Io;
  }
}

}  // namespace

Error ErrorFromErrno(int err, std::string context, OsOperation operation) {
  Error error{ErrorCode::Io, err, std::move(context), {}, {}};
  switch (operation) {
    case OsOperation::kOpening:
    case OsOperation::kInUse:
      error.code = PortCode(err);
      if (error.code == ErrorCode::PermissionDenied && operation == OsOperation::kOpening) {
        error.hint = kSerialGroupHint;
      }
      // A cause the link has no word for keeps the system's ("too many
      // levels of symbolic links"), in the link's lower case.
      if (error.code == ErrorCode::Io) error.what = LowerFirst(SystemWords(err));
      break;
    case OsOperation::kFile:
    case OsOperation::kProgram:
      error.code = FileCode(err);
      if (error.code == ErrorCode::NotFound) error.what = "no such file";
      if (error.code == ErrorCode::PermissionDenied) error.what = "permission denied";
      if (error.code == ErrorCode::Io) error.what = SystemWords(err);
      break;
    case OsOperation::kSystem:
      error.code = FileCode(err);
      error.what = SystemWords(err);
      break;
  }
  if (error.code == ErrorCode::None) error = Error{};
  return error;
}

}  // namespace quorvan
