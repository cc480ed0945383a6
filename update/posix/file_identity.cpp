// File identity on POSIX: device and inode, from fstat() of the open file and
// stat() of the path.

#include "update/file_identity.h"
#include "update/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "comm/posix/errno_error.h"

namespace quorvan {
namespace {

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Folder;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return FileKind::Device;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Other;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  id.kind = KindOf(st.st_mode);
  return id;
}

// Called when a call has failed: an errno of 0 then is still a failure.
Error FromErrno(int err, std::string context) {
  return ErrorFromErrno(err == 0 ? EIO : err, std::move(context), OsOperation::kFile);
}

}  // namespace

Error OpenRegularFile(const std::string& path, std::FILE** file, FileIdentity* identity) {
  *file = nullptr;
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
  // then refused by its kind. A regular file ignores the flag; it is cleared
  // all the same before the file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno, "open " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    return FromErrno(err, "open " + path);
  }
  *identity = IdentityOf(st);
  if (identity->kind != FileKind::Regular) {
    close(fd);
    return MakeError(ErrorCode::Io, "open " + path,
                     update_messages::FillSlots(update_messages::kFileIsNotRegular,
                                                {{"{kind}", FileKindText(identity->kind)}}),
                     {});
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *file = fdopen(fd, "rb");
  if (*file == nullptr) {
    const int err = errno;
    close(fd);
    return FromErrno(err, "open " + path);
  }
  return Ok();
}

Error IdentifyOpenFile(std::FILE* file, const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return FromErrno(errno, "stat " + path);
  *identity = IdentityOf(st);
  return Ok();
}

Error IdentifyPath(const std::string& path, FileIdentity* identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FromErrno(errno, "stat " + path);
  *identity = IdentityOf(st);
  return Ok();
}

Error ReadOpenFile(std::FILE* file, const std::string& path, std::span<uint8_t> buffer, size_t* got) {
  *got = std::fread(buffer.data(), 1, buffer.size(), file);
  if (*got < buffer.size() && std::ferror(file)) {
    const int err = errno;
    *got = 0;
    return FromErrno(err, "read " + path);
  }
  return Ok();
}

}  // namespace quorvan
