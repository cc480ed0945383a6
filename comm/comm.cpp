#include "comm/comm.h"

#include <array>

#include "comm/messages.h"

namespace quorvan {

CComm::CComm(std::unique_ptr<SerialPort> port, const PortTable& ports)
    : port_(std::move(port)), ports_(ports) {}

CComm::~CComm() { Shutdown(); }

void CComm::SetLineParameters(uint8_t port_number, uint32_t speed, uint8_t data_bits,
                              uint8_t stop_bits, uint8_t parity) {
  port_number_ = port_number;
  speed_ = speed;
  data_bits_ = data_bits;
  stop_bits_ = stop_bits;
  parity_ = parity;
}

int CComm::CreateWaitEvents() { return 1; }

int CComm::OpenPort() {
  auto path = ports_.PathOf(port_number_);
  if (!path) {
    RecordLinkError(MakeError(ErrorCode::NotFound,
                              FillSlots(comm_messages::kOpenComNumber, {{"{number}", std::to_string(port_number_)}})));
    return 0;
  }
  // Opening an open port starts over: close it first, which also tells the
  // monitor to leave its loop. A monitor left over from an earlier open must
  // be gone before a new one starts on the same parser state; it is asked to
  // stop and given one bound. One still inside the owner's text handler
  // after it is not waited for without end: the open is refused instead.
  if (IsOpen() || port_->IsOpen()) {
    ClosePort();
  } else {
    StopMonitor();
  }
  {
    std::lock_guard lock(mutex_);
    if (monitor_running_) {
      link_error_ = MakeError(ErrorCode::Busy, "open " + *path, std::string(comm_messages::kMonitorDidNotStop), {});
      return 0;
    }
  }
  if (monitor_.joinable()) monitor_.join();

  LineSettings settings{speed_, data_bits_, stop_bits_, parity_};
  if (Error error = port_->Open(*path, settings)) {
    RecordLinkError(error);
    return 0;
  }
  {
    std::lock_guard lock(mutex_);
    link_error_ = Ok();
    suspend_requested_ = false;
    suspended_ = false;
    monitor_running_ = true;
  }
  parser_ = ReceiveParserState{};
  open_.store(1, std::memory_order_release);
  monitor_ = std::thread([this] { MonitorProc(); });
  return 1;
}

void CComm::SetOwnerWindow(CommOwner* owner) { owner_.store(owner, std::memory_order_release); }

int CComm::WriteBytes(const uint8_t* data, int32_t count) {
  if (count > 0) Write(std::span<const uint8_t>(data, static_cast<size_t>(count)));
  return 1;
}

Error CComm::Write(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Ok();
  Error error = port_->WriteAll(bytes);
  if (error.code == ErrorCode::DeviceLost) RecordLinkError(error);
  return error;
}

int32_t CComm::ReadBytes(uint8_t* buffer, uint32_t wanted, Error* error_out) {
  if (error_out) *error_out = Ok();
  if (wanted == 0) return 0;
  size_t taken = 0;
  if (Error error = port_->ReadAvailable(std::span<uint8_t>(buffer, wanted), &taken)) {
    if (error.code == ErrorCode::DeviceLost) RecordLinkError(error);
    if (error_out) *error_out = std::move(error);
    return 0;
  }
  if (taken == 0) return 0;
  last_read_count_ = static_cast<int32_t>(taken);
  return last_read_count_;
}

bool CComm::WaitReadable(std::chrono::microseconds bound) { return WaitForByte(bound).ok(); }

Error CComm::WaitForByte(std::chrono::microseconds bound) {
  if (bound.count() < 0) bound = std::chrono::microseconds(0);  // never unbounded here
  Error error = port_->WaitReadable(bound);
  if (error.code == ErrorCode::DeviceLost) RecordLinkError(error);
  return error;
}

void CComm::DropReceived() {
  // Read rather than flush: a read that finds nothing costs one call, and a
  // port that went away says so here too.
  // The bound keeps a detector that sends without pause from holding us here.
  std::array<uint8_t, kMonitorChunkBytes> scratch{};
  size_t dropped = 0;
  int32_t n = 0;
  while (dropped < kDropReceivedBoundBytes &&
         (n = ReadBytes(scratch.data(), static_cast<uint32_t>(scratch.size()))) > 0) {
    dropped += static_cast<size_t>(n);
  }
}

int CComm::ClosePort() {
  open_.store(0, std::memory_order_release);
  StopMonitor();
  // What was written must reach the detector (a closing "q" above all): let
  // it leave, and throw the output queue away only when it would not drain.
  // A pty hands written bytes straight to the other side, where flushing our
  // output would discard what the peer has not read yet.
  const bool drained = port_->Drain(kCloseDrainBound);
  port_->DropDtr();
  if (drained) {
    port_->PurgeInput();
  } else {
    port_->Purge();
  }
  port_->Close();
  return 1;
}

int CComm::Shutdown() {
  // A port lost in use reports itself closed but still holds its device
  // (and its lock): let it go too.
  if (IsOpen() || port_->IsOpen()) ClosePort();
  StopMonitor();
  if (monitor_.joinable()) monitor_.join();
  return 1;
}

Error CComm::LinkError() const {
  std::lock_guard lock(mutex_);
  return link_error_;
}

bool CComm::SuspendMonitor() {
  std::unique_lock lock(mutex_);
  if (!monitor_running_) {
    suspended_ = true;
    return true;
  }
  suspend_requested_ = true;
  port_->Wake();
  monitor_changed_.wait_for(lock, kMonitorSuspendBound, [&] { return !monitor_running_; });
  suspended_ = !monitor_running_;
  return suspended_;
}

bool CComm::MonitorSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

void CComm::RecordLinkError(const Error& error) {
  std::lock_guard lock(mutex_);
  if (link_error_.ok()) link_error_ = error;
  // A port that went away is closed for good; everyone sees it at once.
  if (error.code == ErrorCode::DeviceLost) open_.store(0, std::memory_order_release);
}

// Asks the monitor to leave its loop and waits, bounded, until it has.
void CComm::StopMonitor() {
  std::unique_lock lock(mutex_);
  if (!monitor_running_) return;
  port_->Wake();
  monitor_changed_.wait_for(lock, kMonitorStopBound, [&] { return !monitor_running_; });
}

void CComm::MonitorProc() {
  std::array<uint8_t, kMonitorChunkBytes> chunk{};
  Error lost;
  auto should_stop = [&] {
    std::lock_guard lock(mutex_);
    return suspend_requested_ || open_.load(std::memory_order_acquire) == 0;
  };

  while (!should_stop()) {
    Error error = port_->WaitReadable(std::chrono::microseconds(-1));
    if (error && error.code != ErrorCode::Timeout) {
      // A port whose wait fails will fail again: end rather than spin.
      RecordLinkError(error);
      lost = error;
      break;
    }
    // Drain everything queued, a chunk at a time, before waiting again.
    while (!should_stop()) {
      int32_t n = ReadBytes(chunk.data(), kMonitorChunkBytes);
      if (n <= 0) break;
      HandleReceived(std::span<const uint8_t>(chunk.data(), static_cast<size_t>(n)));
    }
    if (!IsOpen()) {
      lost = LinkError();
      break;
    }
  }

  {
    std::lock_guard lock(mutex_);
    monitor_running_ = false;
  }
  monitor_changed_.notify_all();
  if (lost.code == ErrorCode::DeviceLost) {
    if (CommOwner* owner = owner_.load(std::memory_order_acquire)) owner->OnCommLost(lost);
  }
}

void CComm::HandleReceived(std::span<const uint8_t> chunk) {
  if (reply_.ConsumeCollectingReset()) AbandonFrame(parser_);
  const bool text = ReceiveAsText();
  ParseOutput out = ParseChunk(parser_, text, chunk);
  for (const ReplyFrame& frame : out.frames) reply_.Store(frame);
  if (text && !out.text.empty()) {
    if (CommOwner* owner = owner_.load(std::memory_order_acquire)) owner->OnCommText(out.text);
  }
}

}  // namespace quorvan
