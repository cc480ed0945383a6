#include "comm/comm.h"

#include <array>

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
    RecordError(MakeError(ErrorCode::NotFound, "open COM" + std::to_string(port_number_)));
    return 0;
  }
  // A monitor left over from an earlier open must be gone before a new one
  // starts on the same parser state.
  StopMonitor();
  if (monitor_.joinable()) monitor_.join();

  LineSettings settings{speed_, data_bits_, stop_bits_, parity_};
  if (Error error = port_->Open(*path, settings)) {
    RecordError(error);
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
  if (count <= 0) return 1;
  if (Error error = port_->WriteAll(std::span<const uint8_t>(data, static_cast<size_t>(count)))) {
    RecordError(error);
  }
  return 1;
}

int32_t CComm::ReadBytes(uint8_t* buffer, uint32_t wanted) {
  if (wanted == 0) return 0;
  size_t taken = 0;
  if (Error error = port_->ReadAvailable(std::span<uint8_t>(buffer, wanted), &taken)) {
    RecordError(error);
    return 0;
  }
  if (taken == 0) return 0;
  last_read_count_ = static_cast<int32_t>(taken);
  return last_read_count_;
}

bool CComm::WaitReadable(std::chrono::microseconds bound) {
  if (bound.count() < 0) bound = std::chrono::microseconds(0);  // never unbounded here
  Error error = port_->WaitReadable(bound);
  if (error.ok()) return true;
  if (error.code != ErrorCode::Timeout) RecordError(error);
  return false;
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

void CComm::RecordError(const Error& error) {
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
      RecordError(error);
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
  if (reply_.ConsumeCollectingReset()) {
    parser_.collecting = false;
    parser_.pending.clear();
  }
  const bool text = ReceiveAsText();
  ParseOutput out = ParseChunk(parser_, text, chunk);
  for (const ReplyFrame& frame : out.frames) reply_.Store(frame);
  if (text && !out.text.empty()) {
    if (CommOwner* owner = owner_.load(std::memory_order_acquire)) owner->OnCommText(out.text);
  }
}

}  // namespace quorvan
