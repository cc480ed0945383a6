#pragma once
// Why a file kept for the user is not written, in the same words on every
// system.

#include <string>

#include "comm/error.h"
#include "update/file_identity.h"

namespace quorvan::platform {

inline Error NotARegularFile(FileKind kind, const std::string& context) {
  return MakeError(ErrorCode::Io, context, std::string("is ") + FileKindText(kind) + ", not a regular file", {});
}

inline Error ReadOnlyFile(const std::string& context) {
  return MakeError(ErrorCode::PermissionDenied, context, "permission denied", "the file is read-only");
}

// A symbolic link whose file is missing: the file meant cannot be known for
// sure (a folder gone, a disk not mounted), so none is made.
inline Error LinkToNothing(const std::string& context) {
  return MakeError(ErrorCode::NotFound, context, "a symbolic link to a file that is not there", {});
}

}  // namespace quorvan::platform
