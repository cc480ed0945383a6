#pragma once
// SerialPort over the Windows serial API: the device opened unshared with
// overlapped I/O, the line set through its DCB (no flow control, DTR and RTS
// on), and the DCB and timeouts found at open put back on close.
//
// Readiness is an overlapped read of one byte, in flight while a wait lasts:
// it completes as soon as a byte arrives (the byte is held and handed out
// first by the next ReadAvailable), when the port goes away, or at the port's
// read timeout, after which it is simply started again. The waiter sleeps on
// that read together with two manual-reset events, one set by Wake() and one
// set by Close() until the next Open(), so a wait ends promptly and never
// polls. The read is ended before the wait returns. (WaitCommEvent would serve a real driver as well, but wine ends it
// every few milliseconds on a pseudo-terminal without reporting anything, so
// under wine it could only poll.)
//
// Close() does not release the handle while another thread is still inside
// a call on it (comm/port_handle.h); it cancels what is in flight and waits,
// bounded, for it.

#include <windows.h>

#include <chrono>
#include <string>

#include "comm/port_handle.h"
#include "comm/serial_port.h"

namespace quorvan {

// The driver's queues, each way.
inline constexpr DWORD kQueueBytes = 4096;

// Why `device` did not open as a port, from Windows' `code`: as
// ErrorFromWin32 says for an opening, except that a folder, which answers
// access denied as a port another program holds does, is no serial device.
Error OpenFailure(uint32_t code, const std::string& device, std::string context);

class Win32SerialPort final : public SerialPort {
 public:
  Win32SerialPort();
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  // `path` is "COM7", "\\.\COM7" (the port number picks the device name) or
  // any other device path, opened as given.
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
  using Use = PortHandle<HANDLE>::Use;
  enum class ReadState {
    kIdle,     // no readiness read in flight
    kPending,  // in flight
    kHolding,  // completed with a byte not yet handed out
  };

  // The readiness read; called with handle_.mutex() held, by the reading thread.
  Error StartReadLocked(HANDLE port, const std::string& name, bool* completed_empty);
  Error FinishReadLocked(HANDLE port, const std::string& name);
  // Ends it, keeping a byte it got first.
  Error CancelReadLocked(HANDLE port, const std::string& name);
  // Waits for one overlapped operation, bounded, ending it early when the
  // port closes; *done is what it moved.
  Error AwaitIo(HANDLE port, OVERLAPPED& io, DWORD bound_ms, const std::string& context, DWORD* done);

  PortHandle<HANDLE> handle_;  // the port; its mutex also guards the fields below
  uint32_t speed_ = 115200;
  DCB found_dcb_{};
  bool have_found_dcb_ = false;
  COMMTIMEOUTS found_timeouts_{};
  bool have_found_timeouts_ = false;
  bool dtr_dropped_ = false;

  HANDLE wake_event_ = nullptr;   // Wake()
  HANDLE close_event_ = nullptr;  // Close(); set until the next Open()
  OVERLAPPED ready_io_{};         // the readiness read
  uint8_t held_byte_ = 0;
  ReadState read_state_ = ReadState::kIdle;
  OVERLAPPED read_io_{};   // reads of queued bytes
  OVERLAPPED write_io_{};  // writes
};

}  // namespace quorvan
