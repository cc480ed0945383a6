#include "comm/posix/errno_error.h"

#include <cerrno>

namespace quorvan {

Error ErrorFromErrno(int err, std::string context) {
  ErrorCode code = ErrorCode::Io;
  switch (err) {
    case 0: code = ErrorCode::None; break;
    case ENOENT:
    case ENODEV: code = ErrorCode::NotFound; break;
    case EACCES:
    case EPERM: code = ErrorCode::PermissionDenied; break;
    case EBUSY:
    case EWOULDBLOCK: code = ErrorCode::Busy; break;
    case ENOTTY:
    case EISDIR: code = ErrorCode::NotSerial; break;
    case ETIMEDOUT: code = ErrorCode::Timeout; break;
    case EIO:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN: code = ErrorCode::DeviceLost; break;
    default: break;
  }
  return Error{code, err, std::move(context), {}, {}};
}

}  // namespace quorvan
