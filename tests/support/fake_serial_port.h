#pragma once
// A SerialPort that plays a script: bytes the "detector" sends, faults on
// request, and a responder that answers what the host writes. Everything the
// host wrote is kept for the test to read.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/serial_port.h"

namespace quorvan::testing {

class FakeSerialPort final : public SerialPort {
 public:
  // Called with each write; returns bytes to queue as the detector's answer.
  using Responder = std::function<std::vector<uint8_t>(std::span<const uint8_t> written)>;

  Error Open(const std::string& path, const LineSettings& settings) override {
    std::lock_guard lock(mutex_);
    if (open_error_) return open_error_;
    path_ = path;
    settings_ = settings;
    open_ = true;
    lost_ = false;
    return Ok();
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    open_ = false;
    changed_.notify_all();
  }
  bool IsOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  Error WriteAll(std::span<const uint8_t> bytes) override {
    std::vector<uint8_t> answer;
    Responder responder;
    {
      std::lock_guard lock(mutex_);
      if (lost_) return MakeError(ErrorCode::DeviceLost, "write " + path_);
      if (stalls_ > 0) {
        --stalls_;
        return MakeError(ErrorCode::Timeout, "write " + path_, "the detector stopped reading", "write stalled 1 s");
      }
      written_.insert(written_.end(), bytes.begin(), bytes.end());
      writes_.emplace_back(bytes.begin(), bytes.end());
      responder = responder_;
    }
    if (responder) answer = responder(bytes);
    Feed(answer);
    return Ok();
  }
  Error ReadAvailable(std::span<uint8_t> buffer, size_t* taken) override {
    std::lock_guard lock(mutex_);
    *taken = 0;
    if (lost_ && incoming_.empty()) return MakeError(ErrorCode::DeviceLost, "read " + path_);
    while (*taken < buffer.size() && !incoming_.empty()) {
      buffer[(*taken)++] = incoming_.front();
      incoming_.pop_front();
    }
    return Ok();
  }
  Error WaitReadable(std::chrono::microseconds bound) override {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !incoming_.empty() || lost_ || woken_ || !open_; };
    ++waiting_;
    changed_.notify_all();
    bool timed_out = false;
    if (bound.count() < 0) {
      changed_.wait(lock, ready);
    } else if (bound.count() == 0) {
      // A zero bound only looks: some thread libraries round any timed wait
      // up to a timer tick, which thousands of polls would add up.
      timed_out = !ready();
    } else {
      timed_out = !changed_.wait_for(lock, bound, ready);
    }
    --waiting_;
    ++wake_ups_;
    if (timed_out) return MakeError(ErrorCode::Timeout, "wait " + path_);
    woken_ = false;
    if (!incoming_.empty()) return Ok();
    if (lost_) return MakeError(ErrorCode::DeviceLost, "wait " + path_);
    return Ok();
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  void DropDtr() override {}
  void Purge() override {
    std::lock_guard lock(mutex_);
    incoming_.clear();
  }

  // --- test side ---
  void Feed(std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  void Feed(const std::vector<uint8_t>& bytes) { Feed(std::span<const uint8_t>(bytes)); }
  void Lose() {
    std::lock_guard lock(mutex_);
    lost_ = true;
    changed_.notify_all();
  }
  void SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  void FailOpenWith(Error error) { open_error_ = std::move(error); }
  // The next `count` writes fail as a stalled line does (Timeout).
  void StallWrites(int count) {
    std::lock_guard lock(mutex_);
    stalls_ = count;
  }
  // Waits until everything fed has been read and a reader waits again (the
  // monitor has handled what it read); false after `bound`.
  bool WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return incoming_.empty() && waiting_ > 0; });
  }
  // How often WaitReadable returned, for whatever reason.
  int WakeUps() const {
    std::lock_guard lock(mutex_);
    return wake_ups_;
  }
  std::vector<uint8_t> Written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  std::vector<std::vector<uint8_t>> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  std::string Path() const {
    std::lock_guard lock(mutex_);
    return path_;
  }
  LineSettings Settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint8_t> incoming_;
  std::vector<uint8_t> written_;
  std::vector<std::vector<uint8_t>> writes_;
  Responder responder_;
  Error open_error_;
  std::string path_;
  LineSettings settings_;
  bool open_ = false;
  bool lost_ = false;
  bool woken_ = false;
  int stalls_ = 0;
  int waiting_ = 0;
  int wake_ups_ = 0;
};

}  // namespace quorvan::testing
