#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "comm/posix/errno_error.h"
#include "platform/file_refusals.h"
#include "update/file_identity.h"

namespace quorvan::platform {
namespace {

// Writes all of `bytes` or says why not. A short write is retried; the
// record functions below keep their single write for appends.
Error WriteAll(int fd, std::string_view bytes, const std::string& context) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, context, OsOperation::kFile);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

Error WriteFileWhole(const std::string& path, std::string_view bytes) {
  const std::string context = "write " + path;
  // The file replaced: `path`, or the one its symbolic links lead to.
  std::string target = path;
  std::optional<mode_t> kept_mode;
  FileIdentity identity;
  if (Error asked = IdentifyPath(path, &identity); !asked) {
    if (identity.kind != FileKind::Regular) return NotARegularFile(identity.kind, context);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
    // A rename replaces a file without the right to write it, and root may
    // write any file: its mode says whether it is meant to change.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return ReadOnlyFile(context);
    if (::access(path.c_str(), W_OK) != 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return ErrorFromErrno(errno, context, OsOperation::kFile);
    target = real;
    std::free(real);
    kept_mode = st.st_mode & 07777;
  } else if (asked.code != ErrorCode::NotFound) {
    asked.context = context;
    return asked;
  } else if (struct stat link {}; ::lstat(path.c_str(), &link) == 0) {
    return LinkToNothing(context);
  }

  // A name of our own beside the file; a new file gets the user's usual mode
  // (0666 less the umask), as the file itself would have, a replaced one its
  // own.
  static std::atomic<unsigned> serial{0};
  const std::string folder = FolderOf(target);
  const std::string temp = folder + "/." + std::filesystem::path(target).filename().string() + "." +
                           std::to_string(::getpid()) + "." + std::to_string(serial++) + ".part";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
  Error error = WriteAll(fd, bytes, context);
  if (!error && kept_mode && ::fchmod(fd, *kept_mode) != 0) error = ErrorFromErrno(errno, context, OsOperation::kFile);
  if (!error && ::fsync(fd) != 0) error = ErrorFromErrno(errno, context, OsOperation::kFile);
  if (::close(fd) != 0 && !error) error = ErrorFromErrno(errno, context, OsOperation::kFile);
  if (!error && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = ErrorFromErrno(errno, context, OsOperation::kFile);
  }
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename lasts only once the folder is on the disk too.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return Ok();
}

Error AppendRecord(const std::string& path, std::string_view record) {
  std::error_code made;
  std::filesystem::create_directories(FolderOf(path), made);
  if (made) return ErrorFromErrno(made.value(), "make the folder of " + path, OsOperation::kFile);
  // O_NONBLOCK: a pipe at that name without a reader fails at once instead
  // of holding the update's end for ever; a file is not affected.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return ErrorFromErrno(errno, "open " + path, OsOperation::kFile);
  // One write: with O_APPEND the kernel places it whole at the end, so
  // records of concurrent writers stay apart.
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  Error error;
  if (n < 0) {
    error = ErrorFromErrno(errno, "append to " + path, OsOperation::kFile);
  } else if (static_cast<size_t>(n) != record.size()) {
    error = MakeError(ErrorCode::Io, "append to " + path, "only " + std::to_string(n) + " of " +
                                                              std::to_string(record.size()) + " bytes written",
                      "is the disk full?");
  }
  if (::close(fd) != 0 && !error) error = ErrorFromErrno(errno, "append to " + path, OsOperation::kFile);
  return error;
}

}  // namespace quorvan::platform
