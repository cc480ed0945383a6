/*
 * Opens a pseudo-terminal pair and writes the detector's answers to its master side. Send retries
 * partial and interrupted writes and drops the rest once the host has not read for
 * kSendStallBoundMs. Vanish closes both ends, after which sending does nothing, and TraceLine
 * writes event lines to standard error.
 */
#include "sim/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "comm/posix/errno_error.h"

namespace quorvan::sim {

// Each failing step returns an error built from errno; the partly built line is then destroyed by
// its unique_ptr, which closes whichever descriptors were already open, and *out is set only on
// success.
Error PtyLine::Open(std::unique_ptr<PtyLine>* out) {
  std::unique_ptr<PtyLine> line(new PtyLine);
  auto fail = [&](const char* what) { return ErrorFromErrno(errno, what, OsOperation::kSystem); };
  line->master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->master_ < 0) return fail("posix_openpt");
  if (grantpt(line->master_) != 0) return fail("grantpt");
  if (unlockpt(line->master_) != 0) return fail("unlockpt");
  char name[128];
  // ptsname_r writes the slave's path into the local buffer, and a path that does not fit fails
  // here.
  if (ptsname_r(line->master_, name, sizeof name) != 0) return fail("ptsname");
  line->slave_path_ = name;
  line->slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (line->slave_ < 0) return fail(name);
  // Raw on the slave side: no echo of what we send back to ourselves, no
  // CR/LF translation of the frame.
  termios tio;
  if (tcgetattr(line->slave_, &tio) != 0) return fail("tcgetattr");
  cfmakeraw(&tio);
  if (tcsetattr(line->slave_, TCSANOW, &tio) != 0) return fail("tcsetattr");
  int flags = fcntl(line->master_, F_GETFL);
  // A nonblocking master lets Send see EAGAIN on a full terminal and wait in poll with a bound,
  // instead of blocking in write.
  if (flags < 0 || fcntl(line->master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  *out = std::move(line);
  return Ok();
}

PtyLine::~PtyLine() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PtyLine::Send(std::span<const uint8_t> bytes) {
  size_t done = 0;
  // master_ is checked every round, so once the line has vanished the remaining bytes are not
  // sent; a write that returns 0 falls through to the poll.
  while (master_ >= 0 && done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Trace(ErrorFromErrno(errno, "send failed", OsOperation::kSystem).Message());
      return;
    }
    pollfd fd{master_, POLLOUT, 0};
    if (poll(&fd, 1, static_cast<int>(kSendStallBoundMs.count())) <= 0) {
      Trace("send stalled: " + std::to_string(bytes.size() - done) + " bytes dropped");
      return;
    }
  }
}

void PtyLine::Gap() { std::this_thread::sleep_for(kSplitGapMs); }

void PtyLine::Vanish() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

void PtyLine::Trace(std::string_view event) {
  if (trace_) TraceLine(event);
}

// Builds the text and its newline as one string so that one write normally carries the whole line;
// on any error other than EINTR, the rest is given up silently.
void TraceLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace quorvan::sim
