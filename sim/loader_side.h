#pragma once
// The simulated detector's loader wired into the detector: "up" and "sd"
// hand the line to the loader receiver, which answers on the line, records
// what it received (--record), applies an "APLY" settings block to later
// identity replies, repeats 'C' while it waits for a header, and vanishes on
// request.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "sim/detector.h"
#include "sim/loader_receiver.h"

namespace quorvan::sim {

class LoaderSide {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // image_size: the model's (N image blocks); record_dir may be empty.
  LoaderSide(Detector& detector, LoaderFaults faults, uint32_t image_size, std::string record_dir);

  // Adds the commands "up" and "sd" to the detector.
  void Install();

  // The 'C' repeat: call at NextTick() (the event loop's timeout).
  void Tick(TimePoint now);
  std::optional<TimePoint> NextTick() const { return receiver_.NextTick(); }

  // Ends a hold (--hold): what the loader kept goes out now.
  void Release();

  const LoaderReceiver& Receiver() const { return receiver_; }

  // True once after the "q" that closed a sound stream: the detector would
  // now start again.
  bool TakeSoundClosed() { return std::exchange(sound_closed_, false); }

 private:
  class Stream;
  void Begin(LoaderStream stream);
  size_t OnBytes(std::span<const uint8_t> bytes, bool* done);
  void AfterFeed(std::span<const uint8_t> answer);
  void RecordLog();
  // Traces "loader hold up 10" when the hold fault has just been reached.
  void TraceHold(bool was_holding);

  Detector& detector_;
  LoaderReceiver receiver_;
  std::string record_dir_;
  bool vanish_pending_ = false;
  bool sound_closed_ = false;
};

}  // namespace quorvan::sim
