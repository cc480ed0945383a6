#pragma once
// SerialPort over termios: raw 8N1 at the requested speed, no flow control,
// DTR and RTS raised where the driver supports it, exclusive (TIOCEXCL and
// flock), both queues emptied on open. Close() puts back the line settings
// found at open. The program's own terminal (/dev/tty, or the terminal on
// standard input, output or error) is refused: it is never a detector.
//
// Waits use poll() on the device together with two eventfds: one that Wake()
// signals, one that Close() signals and that stays signalled until the next
// Open(), so a waiter or a stalled writer always ends promptly when the port
// closes. Close() does not release the descriptor while another thread is
// still inside a call on it (no read on a reused descriptor number).

#include <termios.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "comm/serial_port.h"

namespace quorvan {

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort();
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  Error Open(const std::string& path, const LineSettings& settings) override;
  void Close() override;
  bool IsOpen() const override;
  Error WriteAll(std::span<const uint8_t> bytes) override;
  Error ReadAvailable(std::span<uint8_t> buffer, size_t* taken) override;
  Error WaitReadable(std::chrono::microseconds bound) override;
  void Wake() override;
  void DropDtr() override;
  void Purge() override;
  bool Drain(std::chrono::milliseconds bound) override;
  void PurgeInput() override;

 private:
  // A call in progress on the device descriptor; Close() waits for it.
  class Use;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  int fd_ = -1;
  int users_ = 0;
  bool closing_ = false;
  int wake_fd_ = -1;   // eventfd: Wake()
  int close_fd_ = -1;  // eventfd: Close(), signalled until the next Open()
  std::string path_;
  termios found_{};  // the line settings before Open() changed them
};

// Words that tell who may open `path` when permission was denied, e.g.
// "add yourself to group dialout, then log in again", from the port's own
// group and mode. Empty when they cannot be read (the open's error then
// keeps the hint kSerialGroupHint).
std::string AccessHint(const std::string& path);

}  // namespace quorvan
