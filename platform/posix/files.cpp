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
#include <vector>

#include "comm/posix/errno_error.h"

namespace quorvan::platform {
namespace {

// A piece of a file read at once: large enough to read quickly, small enough
// to hold nothing much.
constexpr size_t kReadPieceBytes = 64 * 1024;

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

// Something at a name that is not a regular file, said as what it is.
Error NotARegularFile(mode_t mode, const std::string& context) {
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "";
  return MakeError(ErrorCode::Io, context, "not a regular file", kind);
}

}  // namespace

Error WriteFileWhole(const std::string& path, std::string_view bytes) {
  const std::string context = "write " + path;
  // The file replaced: `path`, or the one its symbolic links lead to.
  std::string target = path;
  std::optional<mode_t> kept_mode;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return NotARegularFile(st.st_mode, context);
    // A rename replaces a file without the right to write it, and root may
    // write any file: its mode says whether it is meant to change.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return MakeError(ErrorCode::PermissionDenied, context, "permission denied", "the file is read-only");
    }
    if (::access(path.c_str(), W_OK) != 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return ErrorFromErrno(errno, context, OsOperation::kFile);
    target = real;
    std::free(real);
    kept_mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return ErrorFromErrno(errno, context, OsOperation::kFile);
  } else if (::lstat(path.c_str(), &st) == 0) {
    return MakeError(ErrorCode::NotFound, context, "a symbolic link to a file that is not there", "");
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

Error ReadFilePieces(const std::string& path, const std::function<bool(std::string_view)>& piece) {
  const std::string context = "read " + path;
  // Judged before it is opened: opening a device can set it going, and
  // opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
  if (!S_ISREG(st.st_mode)) return NotARegularFile(st.st_mode, context);
  // Should the name change hands in between, O_NONBLOCK keeps the open from
  // waiting on a FIFO, and what was opened is judged again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, context, OsOperation::kFile);
  Error error;
  if (::fstat(fd, &st) != 0) {
    error = ErrorFromErrno(errno, context, OsOperation::kFile);
  } else if (!S_ISREG(st.st_mode)) {
    error = NotARegularFile(st.st_mode, context);
  }
  std::vector<char> buffer(kReadPieceBytes);
  while (!error) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = ErrorFromErrno(errno, context, OsOperation::kFile);
    } else if (n == 0 || !piece({buffer.data(), static_cast<size_t>(n)})) {
      break;
    }
  }
  ::close(fd);
  return error;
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
