#include "comm/posix/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "comm/posix/accounts.h"
#include "comm/posix/errno_error.h"
#include "comm/posix/line_codes.h"
#include "comm/posix/self_pipe.h"
#include "comm/timing.h"

namespace quorvan {
namespace {

// Raw transfer with the requested character format and no flow control of
// any kind. VMIN 1 / VTIME 0 with O_NONBLOCK makes an empty queue read as
// EAGAIN, so a read of 0 can only mean the line hung up.
bool MakeRaw(termios& tio, const LineSettings& s) {
  speed_t speed;
  if (!SpeedCode(s.speed, &speed)) return false;
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  const tcflag_t mark_space = MarkSpaceParityFlag();
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | mark_space | CSTOPB | CRTSCTS);
  tio.c_cflag |= CREAD | CLOCAL;
  switch (s.data_bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: return false;
  }
  switch (s.parity) {
    case 0: break;
    case 1: tio.c_cflag |= PARENB | PARODD; break;
    case 2: tio.c_cflag |= PARENB; break;
    case 3: tio.c_cflag |= PARENB | PARODD | mark_space; break;
    case 4: tio.c_cflag |= PARENB | mark_space; break;
    default: return false;
  }
  if (s.parity >= 3 && mark_space == 0) return false;
  // termios has no one and a half stop bits; the UART sends 1.5 for CSTOPB
  // with 5 data bits, which is the only format where it exists.
  if (s.stop_bits == 1 || s.stop_bits == 2) tio.c_cflag |= CSTOPB;
  if (s.stop_bits > 2) return false;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  return true;
}

// "1 s", "1.5 s"
std::string FormatSeconds(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

// poll()'s timeout: whole milliseconds, rounded up so that a wait never
// ends before its bound; -1 (none) for a negative bound.
int PollTimeout(std::chrono::microseconds bound) {
  if (bound.count() < 0) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(bound).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// /dev/tty (by any name) stands for the caller's controlling terminal,
// whichever it is.
bool IsControllingTerminal(const struct stat& st) {
  struct stat tty;
  return S_ISCHR(st.st_mode) && stat("/dev/tty", &tty) == 0 && S_ISCHR(tty.st_mode) && st.st_rdev == tty.st_rdev;
}

bool IsControllingTerminal(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && IsControllingTerminal(st);
}

// /dev/tty, or the terminal on standard input, output or error: the user's
// own terminal. Raw mode and the detector's commands would wreck it.
bool IsOwnTerminal(int fd) {
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode)) return false;
  if (IsControllingTerminal(opened)) return true;
  for (int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (isatty(standard) && fstat(standard, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == opened.st_rdev) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool PosixSerialPort::EventPipe::Make() {
  int ends[2];
  if (!OpenSelfPipe(ends)) return false;
  read_end = ends[0];
  write_end = ends[1];
  return true;
}

PosixSerialPort::EventPipe::~EventPipe() {
  if (read_end >= 0) close(read_end);
  if (write_end >= 0) close(write_end);
}

void PosixSerialPort::EventPipe::Signal() const {
  const char one = 1;
  // Fails only when the pipe is full: it is signalled anyway.
  [[maybe_unused]] ssize_t n = write(write_end, &one, sizeof one);
}

void PosixSerialPort::EventPipe::Clear() const {
  char bytes[64];
  while (read(read_end, bytes, sizeof bytes) > 0) {
  }
}

PosixSerialPort::PosixSerialPort() : handle_(-1), have_events_(wake_.Make() && closed_.Make()) {}

PosixSerialPort::~PosixSerialPort() { Close(); }

Error PosixSerialPort::Open(const std::string& path, const LineSettings& settings) {
  const std::string context = "open " + path;
  if (!have_events_) return ErrorFromErrno(EMFILE, context, OsOperation::kOpening);
  Close();

  // Held while the line is set up: a Close() from another thread (a signal
  // that ends the program) then waits and undoes all of it, rather than
  // finding nothing open while the exclusive flag is being set.
  std::lock_guard lock(handle_.mutex());
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENXIO && IsControllingTerminal(path)) {
      // Not a device that went away: there is no such terminal to open.
      Error error = ErrorFromErrno(ENOTTY, context, OsOperation::kOpening);
      error.hint = "it is the controlling terminal, and this program has none";
      return error;
    }
    Error error = ErrorFromErrno(err, context, OsOperation::kOpening);
    if (error.code == ErrorCode::PermissionDenied) {
      if (std::string hint = AccessHint(path); !hint.empty()) error.hint = std::move(hint);
    }
    return error;
  }
  auto fail = [&](int err, const std::string& what) {
    close(fd);
    return ErrorFromErrno(err, what, OsOperation::kOpening);
  };
  if (IsOwnTerminal(fd)) {
    Error error = fail(ENOTTY, context);
    error.hint = "it is the terminal this program runs in, not a detector";
    return error;
  }

  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    // Anything that has no terminal attributes is not a serial line.
    return fail(errno == EINVAL ? ENOTTY : errno, context);
  }
  const termios found = tio;
  // flock also holds against root, whom TIOCEXCL lets through.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno, context);
  if (ioctl(fd, TIOCEXCL) != 0) return fail(errno, context);
  if (!MakeRaw(tio, settings)) {
    ioctl(fd, TIOCNXCL);
    Error error = fail(EINVAL, "set line settings of " + path);
    error.hint = "no such line format: " + std::to_string(settings.speed) + " bit/s, " +
                 std::to_string(settings.data_bits) + " data bits";
    return error;
  }
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    int err = errno;
    ioctl(fd, TIOCNXCL);
    return fail(err, "set line settings of " + path);
  }
  // A pseudo-terminal has no modem lines; that is no reason to refuse it.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  tcflush(fd, TCIOFLUSH);

  wake_.Clear();
  closed_.Clear();
  handle_.SetLocked(fd, path);
  found_ = found;
  return Ok();
}

void PosixSerialPort::Close() {
  handle_.Close([&](int) { closed_.Signal(); },
                [&](int fd) {
                  // The line goes back as it was found, as a well-behaved serial
                  // program leaves it. Whatever was still queued has had its drain
                  // before the close.
                  tcsetattr(fd, TCSANOW, &found_);
                  // The exclusive flag outlives this descriptor while anyone else
                  // holds the line open (a simulator keeps its pty's slave side):
                  // clear it ourselves.
                  ioctl(fd, TIOCNXCL);
                  close(fd);
                });
}

bool PosixSerialPort::IsOpen() const { return handle_.IsOpen(); }

Error PosixSerialPort::WriteAll(std::span<const uint8_t> bytes) {
  Use use(handle_);
  if (!use.open()) return ErrorFromErrno(EBADF, "write (port closed)", OsOperation::kInUse);
  const std::string context = "write " + use.name();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(use.handle(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ErrorFromErrno(errno, context, OsOperation::kInUse);
    pollfd fds[2] = {{use.handle(), POLLOUT, 0}, {closed_.read_end, POLLIN, 0}};
    int ready = poll(fds, 2, static_cast<int>(kWriteStallBoundMs.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno, context, OsOperation::kInUse);
    }
    if (ready == 0) {
      return MakeError(ErrorCode::Timeout, context, "the detector stopped reading",
                       "write stalled " + FormatSeconds(kWriteStallBoundMs));
    }
    if (fds[1].revents & POLLIN) return ErrorFromErrno(EBADF, context + " (port closed)", OsOperation::kInUse);
    if (fds[0].revents & (POLLHUP | POLLERR)) return MakeError(ErrorCode::DeviceLost, context);
    if (fds[0].revents & POLLNVAL) return ErrorFromErrno(EBADF, context, OsOperation::kInUse);
  }
  return Ok();
}

Error PosixSerialPort::ReadAvailable(std::span<uint8_t> buffer, size_t* taken) {
  *taken = 0;
  if (buffer.empty()) return Ok();
  Use use(handle_);
  // Closed under us: nothing has arrived, and the closer knows why.
  if (!use.open()) return Ok();
  for (;;) {
    ssize_t n = read(use.handle(), buffer.data(), buffer.size());
    if (n > 0) {
      *taken = static_cast<size_t>(n);
      return Ok();
    }
    if (n == 0) return MakeError(ErrorCode::DeviceLost, "read " + use.name());
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Ok();
    return ErrorFromErrno(errno, "read " + use.name(), OsOperation::kInUse);
  }
}

Error PosixSerialPort::WaitReadable(std::chrono::microseconds bound) {
  Use use(handle_);
  if (!use.open()) return Ok();
  pollfd fds[3] = {{use.handle(), POLLIN, 0}, {wake_.read_end, POLLIN, 0}, {closed_.read_end, POLLIN, 0}};
  int ready = poll(fds, 3, PollTimeout(bound));
  if (ready < 0) {
    if (errno == EINTR) return Ok();
    return ErrorFromErrno(errno, "wait " + use.name(), OsOperation::kInUse);
  }
  if (ready == 0) return MakeError(ErrorCode::Timeout, "wait " + use.name());
  // A wake is used up by the wait it ended, whatever else ended it too, so
  // the next wait does not return at once for nothing.
  if (fds[1].revents & POLLIN) wake_.Clear();
  if (fds[2].revents & POLLIN) return Ok();
  if (fds[0].revents & POLLIN) return Ok();
  if (fds[0].revents & (POLLHUP | POLLERR)) return MakeError(ErrorCode::DeviceLost, "wait " + use.name());
  if (fds[0].revents & POLLNVAL) return ErrorFromErrno(EBADF, "wait " + use.name(), OsOperation::kInUse);
  return Ok();
}

void PosixSerialPort::Wake() {
  if (have_events_) wake_.Signal();
}

void PosixSerialPort::DropDtr() {
  Use use(handle_);
  if (!use.open()) return;
  int lines = TIOCM_DTR;
  ioctl(use.handle(), TIOCMBIC, &lines);
}

bool PosixSerialPort::Drain(std::chrono::milliseconds bound) {
  Use use(handle_);
  if (!use.open()) return true;
  // tcdrain() has no bound; ask how much is still queued instead. The output
  // queue of a healthy port empties at line speed, so the polls are few.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int queued = 0;
  while (ioctl(use.handle(), TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, static_cast<int>(kDrainLookMs.count()));
  }
  return queued <= 0;
}

void PosixSerialPort::PurgeInput() {
  Use use(handle_);
  if (use.open()) tcflush(use.handle(), TCIFLUSH);
}

void PosixSerialPort::Purge() {
  Use use(handle_);
  if (use.open()) tcflush(use.handle(), TCIOFLUSH);
}

std::string AccessHint(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  std::string group = GroupName(st.st_gid);
  if (group.empty()) group = std::to_string(st.st_gid);
  const mode_t rw = S_IRGRP | S_IWGRP;
  if ((st.st_mode & rw) == rw && st.st_gid != 0) {
    return "add yourself to group " + group + ", then log in again";
  }
  std::string owner = UserName(st.st_uid);
  if (owner.empty()) owner = std::to_string(st.st_uid);
  return "no group grants access: it belongs to user " + owner + " and group " + group;
}

std::unique_ptr<SerialPort> MakeSystemSerialPort() { return std::make_unique<PosixSerialPort>(); }

}  // namespace quorvan
