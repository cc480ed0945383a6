#include "comm/posix/posix_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "comm/posix/accounts.h"
#include "comm/posix/errno_error.h"
#include "comm/timing.h"

namespace quorvan {
namespace {

struct SpeedRow {
  uint32_t rate;
  speed_t code;
};
constexpr SpeedRow kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(uint32_t rate, speed_t* code) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.rate == rate) {
      *code = row.code;
      return true;
    }
  }
  return false;
}

// Raw transfer with the requested character format and no flow control of
// any kind. VMIN 1 / VTIME 0 with O_NONBLOCK makes an empty queue read as
// EAGAIN, so a read of 0 can only mean the line hung up.
bool MakeRaw(termios& tio, const LineSettings& s) {
  speed_t speed;
  if (!SpeedCode(s.speed, &speed)) return false;
  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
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
    case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case 4: tio.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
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

void Signal(int event_fd) {
  const uint64_t one = 1;
  // Fails only when the counter is saturated: it is signalled anyway.
  [[maybe_unused]] ssize_t n = write(event_fd, &one, sizeof one);
}

void DrainEvent(int event_fd) {
  uint64_t value;
  [[maybe_unused]] ssize_t n = read(event_fd, &value, sizeof value);
}

// "1 s", "1.5 s"
std::string FormatSeconds(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

timespec ToTimespec(std::chrono::microseconds bound) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(bound.count() / 1000000);
  ts.tv_nsec = static_cast<long>((bound.count() % 1000000) * 1000);
  return ts;
}

// /dev/tty (by any name) stands for the caller's controlling terminal,
// whichever it is.
bool IsControllingTerminal(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 0); }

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

class PosixSerialPort::Use {
 public:
  explicit Use(PosixSerialPort& port) : port_(port) {
    std::lock_guard lock(port_.mutex_);
    if (port_.fd_ >= 0 && !port_.closing_) {
      fd_ = port_.fd_;
      path_ = port_.path_;
      ++port_.users_;
    }
  }
  ~Use() {
    if (fd_ < 0) return;
    std::lock_guard lock(port_.mutex_);
    if (--port_.users_ == 0) port_.idle_.notify_all();
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  PosixSerialPort& port_;
  int fd_ = -1;
  std::string path_;
};

PosixSerialPort::PosixSerialPort()
    : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      close_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PosixSerialPort::~PosixSerialPort() {
  Close();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (close_fd_ >= 0) close(close_fd_);
}

Error PosixSerialPort::Open(const std::string& path, const LineSettings& settings) {
  const std::string context = "open " + path;
  if (wake_fd_ < 0 || close_fd_ < 0) return ErrorFromErrno(EMFILE, context, OsOperation::kOpening);
  Close();

  // Held while the line is set up: a Close() from another thread (a signal
  // that ends the program) then waits and undoes all of it, rather than
  // finding nothing open while the exclusive flag is being set.
  std::lock_guard lock(mutex_);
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

  DrainEvent(wake_fd_);
  DrainEvent(close_fd_);
  fd_ = fd;
  path_ = path;
  found_ = found;
  return Ok();
}

void PosixSerialPort::Close() {
  std::unique_lock lock(mutex_);
  if (fd_ < 0) return;
  if (closing_) {
    idle_.wait(lock, [&] { return fd_ < 0; });
    return;
  }
  closing_ = true;
  Signal(close_fd_);
  idle_.wait(lock, [&] { return users_ == 0; });
  // The line goes back as it was found, as a well-behaved serial program
  // leaves it. Whatever was still queued has had its drain before the close.
  tcsetattr(fd_, TCSANOW, &found_);
  // The exclusive flag outlives this descriptor while anyone else holds the
  // line open (a simulator keeps its pty's slave side): clear it ourselves.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
  closing_ = false;
  idle_.notify_all();
}

bool PosixSerialPort::IsOpen() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0 && !closing_;
}

Error PosixSerialPort::WriteAll(std::span<const uint8_t> bytes) {
  Use use(*this);
  if (use.fd() < 0) return ErrorFromErrno(EBADF, "write (port closed)", OsOperation::kInUse);
  const std::string context = "write " + use.path();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(use.fd(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ErrorFromErrno(errno, context, OsOperation::kInUse);
    pollfd fds[2] = {{use.fd(), POLLOUT, 0}, {close_fd_, POLLIN, 0}};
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
  Use use(*this);
  // Closed under us: nothing has arrived, and the closer knows why.
  if (use.fd() < 0) return Ok();
  for (;;) {
    ssize_t n = read(use.fd(), buffer.data(), buffer.size());
    if (n > 0) {
      *taken = static_cast<size_t>(n);
      return Ok();
    }
    if (n == 0) return MakeError(ErrorCode::DeviceLost, "read " + use.path());
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Ok();
    return ErrorFromErrno(errno, "read " + use.path(), OsOperation::kInUse);
  }
}

Error PosixSerialPort::WaitReadable(std::chrono::microseconds bound) {
  Use use(*this);
  if (use.fd() < 0) return Ok();
  pollfd fds[3] = {{use.fd(), POLLIN, 0}, {wake_fd_, POLLIN, 0}, {close_fd_, POLLIN, 0}};
  timespec ts{};
  if (bound.count() >= 0) ts = ToTimespec(bound);
  int ready = ppoll(fds, 3, bound.count() >= 0 ? &ts : nullptr, nullptr);
  if (ready < 0) {
    if (errno == EINTR) return Ok();
    return ErrorFromErrno(errno, "wait " + use.path(), OsOperation::kInUse);
  }
  if (ready == 0) return MakeError(ErrorCode::Timeout, "wait " + use.path());
  // A wake is used up by the wait it ended, whatever else ended it too, so
  // the next wait does not return at once for nothing.
  if (fds[1].revents & POLLIN) DrainEvent(wake_fd_);
  if (fds[2].revents & POLLIN) return Ok();
  if (fds[0].revents & POLLIN) return Ok();
  if (fds[0].revents & (POLLHUP | POLLERR)) return MakeError(ErrorCode::DeviceLost, "wait " + use.path());
  if (fds[0].revents & POLLNVAL) return ErrorFromErrno(EBADF, "wait " + use.path(), OsOperation::kInUse);
  return Ok();
}

void PosixSerialPort::Wake() {
  if (wake_fd_ >= 0) Signal(wake_fd_);
}

void PosixSerialPort::DropDtr() {
  Use use(*this);
  if (use.fd() < 0) return;
  int lines = TIOCM_DTR;
  ioctl(use.fd(), TIOCMBIC, &lines);
}

bool PosixSerialPort::Drain(std::chrono::milliseconds bound) {
  Use use(*this);
  if (use.fd() < 0) return true;
  // tcdrain() has no bound; ask how much is still queued instead. The output
  // queue of a healthy port empties at line speed, so the polls are few.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int queued = 0;
  while (ioctl(use.fd(), TIOCOUTQ, &queued) == 0 && queued > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, static_cast<int>(kDrainLookMs.count()));
  }
  return queued <= 0;
}

void PosixSerialPort::PurgeInput() {
  Use use(*this);
  if (use.fd() >= 0) tcflush(use.fd(), TCIFLUSH);
}

void PosixSerialPort::Purge() {
  Use use(*this);
  if (use.fd() >= 0) tcflush(use.fd(), TCIOFLUSH);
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
