#pragma once
// SerialPort over termios: raw 8N1 at the requested speed, no flow control,
// DTR and RTS raised where the driver supports it, exclusive (TIOCEXCL and
// flock), both queues emptied on open. Close() puts back the line settings
// found at open. The program's own terminal (/dev/tty, or the terminal on
// standard input, output or error) is refused: it is never a detector.
//
// Waits use poll() on the device together with two self-pipes: one that
// Wake() signals, one that Close() signals and that stays signalled until the next
// Open(), so a waiter or a stalled writer always ends promptly when the port
// closes. Close() does not release the descriptor while another thread is
// still inside a call on it (comm/port_handle.h: no read on a reused
// descriptor number).

#include <termios.h>

#include <memory>
#include <string>

#include "comm/port_handle.h"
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
  using Use = PortHandle<int>::Use;

  // Signalled by a byte written to it, seen by poll() on its read end.
  struct EventPipe {
    EventPipe() = default;
    EventPipe(const EventPipe&) = delete;
    EventPipe& operator=(const EventPipe&) = delete;
    ~EventPipe();
    bool Make();
    void Signal() const;
    void Clear() const;
    int read_end = -1;
    int write_end = -1;
  };

  PortHandle<int> handle_;  // the device's descriptor
  EventPipe wake_;          // Wake()
  EventPipe closed_;        // Close(), signalled until the next Open()
  bool have_events_;
  termios found_{};  // the line settings before Open() changed them
};

// Words that tell who may open `path` when permission was denied, e.g.
// "add yourself to group dialout, then log in again", from the port's own
// group and mode. Empty when they cannot be read (the open's error then
// keeps the hint kSerialGroupHint).
std::string AccessHint(const std::string& path);

}  // namespace quorvan
