#pragma once
// The smallest port surface the link needs. The termios and Windows backends
// and the test fakes implement it; CComm and everything above it name only
// this.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "comm/error.h"

namespace quorvan {

struct LineSettings {
  uint32_t speed = 115200;
  uint8_t data_bits = 8;
  uint8_t stop_bits = 0;  // 0 one, 1 one and a half, 2 two
  uint8_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
};

// Thread contract: one thread reads/waits, one thread writes, and any thread
// may call Wake(). Close() may be called from any thread and wakes a waiter.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens exclusively, applies the line settings, raises DTR/RTS where the
  // driver supports it and empties both queues.
  virtual Error Open(const std::string& path, const LineSettings& settings) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Writes every byte or fails (DeviceLost when the port went away).
  virtual Error WriteAll(std::span<const uint8_t> bytes) = 0;

  // Takes what has already arrived, at most buffer.size() bytes; never waits.
  // Sets *taken to 0 when nothing is waiting.
  virtual Error ReadAvailable(std::span<uint8_t> buffer, size_t* taken) = 0;

  // Waits until bytes are waiting (Ok), the bound passes (Timeout), Wake() is
  // called (Ok, nothing may be waiting) or the port goes away (DeviceLost).
  // A negative bound waits without limit, for the monitor thread only, which
  // is always woken by Close() or Wake().
  virtual Error WaitReadable(std::chrono::microseconds bound) = 0;
  virtual void Wake() = 0;

  // Drops DTR (on close) and empties both queues.
  virtual void DropDtr() = 0;
  virtual void Purge() = 0;

  // Waits, at most `bound`, until what was written has left (a closing "q"
  // must reach the detector before the port closes). True when nothing is
  // left to send; a port that cannot tell returns true at once.
  virtual bool Drain(std::chrono::milliseconds bound) {
    (void)bound;
    return true;
  }
  // Empties the receive queue only.
  virtual void PurgeInput() { Purge(); }
};

// The platform's own serial port (termios on POSIX, overlapped COM I/O on
// Windows), for the front ends.
std::unique_ptr<SerialPort> MakeSystemSerialPort();

}  // namespace quorvan
