#pragma once
// CComm: the serial port object. It owns a SerialPort, the monitor thread and
// the receive parser. Until ReceiveAsText is set, received bytes become reply
// frames in DeviceReply; afterwards each chunk is handed to the owner as text,
// synchronously (the monitor waits until the owner has taken it).
//
// Threads: the owner's thread configures, opens, closes and writes; the
// monitor thread reads and parses; once the monitor is suspended the update
// job's worker is the only reader and writer.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "comm/device_reply.h"
#include "comm/comm_owner.h"
#include "comm/error.h"
#include "comm/port_table.h"
#include "comm/receive_parser.h"
#include "comm/serial_port.h"
#include "comm/timing.h"

namespace quorvan {

inline constexpr size_t kMonitorChunkBytes = 200;
// DropReceived() reads at most this much: a kernel's receive queue holds a
// few KiB, so more means a detector that sends without pause.
inline constexpr size_t kDropReceivedBoundBytes = 64 * 1024;

class CComm {
 public:
  CComm(std::unique_ptr<SerialPort> port, const PortTable& ports);
  ~CComm();  // Shutdown()
  CComm(const CComm&) = delete;
  CComm& operator=(const CComm&) = delete;

  // Only the low 8 bits of the port number are kept.
  void SetLineParameters(uint8_t port_number, uint32_t speed, uint8_t data_bits,
                         uint8_t stop_bits, uint8_t parity);
  int CreateWaitEvents();  // 1 (nothing to create on this platform)
  // Nonzero on success; starts the monitor thread. On failure LinkError()
  // says why (NotFound, PermissionDenied, Busy, NotSerial, Io).
  int OpenPort();
  void SetOwnerWindow(CommOwner* owner);

  // Always 1. The write's own error, if any, is Write()'s; a lost device
  // also ends the link (LinkError(), IsOpen()).
  int WriteBytes(const uint8_t* data, int32_t count);
  // Takes at most `wanted` bytes of what has arrived; never waits. 0 when
  // nothing is waiting (the last read count then keeps its value) or the read
  // failed; `error`, when given, receives the read's error.
  int32_t ReadBytes(uint8_t* buffer, uint32_t wanted, Error* error = nullptr);
  // Waits at most `bound` for a byte to arrive. True when one is waiting.
  // For the update job's polls; false on timeout or loss.
  bool WaitReadable(std::chrono::microseconds bound);

  // The same with the operation's error: an error belongs to the operation
  // that met it (a stalled write fails that write, not the link). Only a
  // device that went away ends the link.
  Error Write(std::span<const uint8_t> bytes);
  // Ok when a byte is waiting; Timeout when the bound passed first.
  Error WaitForByte(std::chrono::microseconds bound);
  // Drops what the detector sent and nobody read yet (it answers nothing we
  // are about to send). Never waits.
  void DropReceived();

  int ClosePort();
  int Shutdown();

  bool IsOpen() const { return open_.load(std::memory_order_acquire) != 0; }
  int32_t LastReadCount() const { return last_read_count_; }
  uint8_t PortNumber() const { return port_number_; }
  // The error that refused the link (a failed open) or ended it (the device
  // went away, the monitor's wait failed); code None while the link is usable.
  // Errors of single reads and writes are not kept here.
  Error LinkError() const;

  // ReceiveAsText: 0 until the end of the opening sequence, then 1.
  void SetReceiveAsText(bool text) { receive_as_text_.store(text, std::memory_order_release); }
  bool ReceiveAsText() const { return receive_as_text_.load(std::memory_order_acquire); }

  DeviceReply& Reply() { return reply_; }

  // MonitorThread suspension: returns once the monitor has acknowledged that
  // it reads and sends nothing more (true), or the bound passed (false).
  // There is no resume: the update job owns the port from then on.
  // Call it from the thread that will use the port (the update job's
  // worker), so the GUI thread stays free to serve a text in flight.
  bool SuspendMonitor();
  bool MonitorSuspended() const;

 private:
  void MonitorProc();
  void HandleReceived(std::span<const uint8_t> chunk);
  // Keeps an error that refused or ended the link; DeviceLost also closes it.
  void RecordLinkError(const Error& error);
  void StopMonitor();

  std::unique_ptr<SerialPort> port_;
  const PortTable& ports_;
  std::atomic<int32_t> open_{0};
  std::atomic<CommOwner*> owner_{nullptr};
  uint8_t port_number_ = 0;
  uint8_t data_bits_ = 8;
  uint8_t parity_ = 0;
  uint8_t stop_bits_ = 0;
  uint32_t speed_ = 115200;
  int32_t last_read_count_ = 0;
  std::atomic<bool> receive_as_text_{false};

  DeviceReply reply_;
  ReceiveParserState parser_;

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable monitor_changed_;
  Error link_error_;
  bool suspend_requested_ = false;
  bool suspended_ = false;
  bool monitor_running_ = false;
  std::thread monitor_;
};

}  // namespace quorvan
