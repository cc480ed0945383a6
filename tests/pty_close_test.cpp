// Closing the serial port object right after a write: the bytes reach the
// other side of a pseudo-terminal even when it reads them only afterwards
// (quorvan-cli sends "q" and closes at once; the detector reads when it can).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "comm/port_table.h"
#include "comm/posix/posix_serial_port.h"

namespace quorvan {
namespace {

// Writes "q" CR and closes the serial port object at once, with nobody
// reading the other side yet; true when both bytes can be read there afterwards.
bool CloseKeepsTheBytes(int master, const std::string& path) {
  PortTable ports;
  const std::optional<uint8_t> number = ports.Enter(path);
  if (!number) return false;
  CComm comm(std::make_unique<PosixSerialPort>(), ports);
  comm.SetLineParameters(*number, 115200, 8, 0, 0);
  if (!comm.OpenPort()) return false;
  const uint8_t q[] = {'q', '\r'};
  comm.WriteBytes(q, 2);
  comm.ClosePort();
  std::string got;
  pollfd p{master, POLLIN, 0};
  // Bytes that survived are there already; only a lost byte waits this long.
  constexpr int kReadBoundMs = 200;
  while (got.size() < 2 && poll(&p, 1, kReadBoundMs) == 1) {
    char buffer[16];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got == "q\r";
}

TEST(PtyClose, BytesWrittenBeforeTheCloseStayReadable) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);  // `slave` stays open: no hangup at our close
  // The kernel hands a pty's bytes to the other side from a worker thread;
  // a busy machine delays it, which is when a flush at close used to eat
  // them. Keep the cores busy while closing many times.
  std::atomic<bool> stop{false};
  std::vector<std::thread> spinners;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    spinners.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  }
  int lost = 0;
  constexpr int kCloses = 300;
  for (int i = 0; i < kCloses; ++i) lost += CloseKeepsTheBytes(master, path) ? 0 : 1;
  stop = true;
  for (std::thread& t : spinners) t.join();
  EXPECT_EQ(lost, 0) << "of " << kCloses << " closes";
  close(master);
  close(slave);
}

}  // namespace
}  // namespace quorvan
