#pragma once
// The simulated detector's loader: the receive side of the transfer protocol
// as a pure state machine. The simulator feeds it what arrives on the line and
// sends what it returns; nothing here does I/O or reads a clock of its own.
//
// After "up" or "sd" it answers 'C' (again once a second until the header
// arrives), takes 1029-byte packets (STX, block number and complement, CRC),
// answers ACK or NAK, and after the end frame waits for "q". Faults can be
// switched on to test the sender.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/wire.h"

namespace quorvan::sim {

enum class LoaderStream { Firmware, Sound };

// "k-th packet" counts packets as they arrive, from 1, repeats included.
// Zero switches a fault off.
struct LoaderFaults {
  uint32_t nak_once = 0;      // NAK the k-th packet (its repeat is taken)
  uint32_t nak_every = 0;     // NAK every k-th packet
  bool nak_always = false;    // NAK every packet
  uint32_t drop_ack = 0;      // take the k-th packet but send no answer
  bool never_ready = false;   // never send 'C'
  uint32_t vanish_after = 0;  // go away after answering the k-th packet
  uint32_t corrupt = 0;       // damage one data byte of the k-th packet on arrival
  uint32_t ack_twice = 0;     // answer the k-th packet with two ACKs
  uint32_t can_storm = 0;     // answer the k-th packet with CAN bytes, and keep sending them
  bool can_storm_ready = false;  // CAN bytes instead of 'C', without end
  // Hold the answer to the k-th packet of this stream (k = 0: the first 'C')
  // until Release(), so that a test can act at that moment.
  std::optional<LoaderStream> hold_stream = std::nullopt;
  uint32_t hold_at = 0;
};

// A storm sends this many CAN bytes every kStormEveryMs: a little more than
// a sender that reads one byte a millisecond takes, so it never sees quiet.
inline constexpr uint8_t kCan = wire::kCan;
inline constexpr size_t kStormBurst = 2;
inline constexpr std::chrono::milliseconds kStormEveryMs{1};

struct PacketRecord {
  uint32_t block = 0;    // the block counter as the receiver counts it
  std::string kind;      // header, data, fill, loader, settings, repeat, damaged
  std::string reply;     // ack, nak, none
  std::string problem;   // why a NAK was sent: crc, complement, block, fault
};

struct LoaderSession {
  LoaderStream stream = LoaderStream::Firmware;
  uint32_t header_length = 0;
  bool header_seen = false;
  bool end_frame_seen = false;
  bool end_frame_matches = false;  // its second byte was the expected one
  bool closed = false;             // "q" arrived
  std::vector<uint8_t> image;      // firmware: the image blocks as received
  std::vector<uint8_t> loader;     // from "BOOT" at image block 204, trailing 0xFF trimmed
  std::optional<std::array<uint8_t, wire::kSettingsBlockSize>> settings;
  std::vector<uint8_t> sound;      // trimmed to the header's length
  std::vector<PacketRecord> packets;
};

class LoaderReceiver {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // A loader sends 'C' this often while it waits for the header.
  static constexpr std::chrono::milliseconds kReadyRepeatMs{1000};

  // image_size: the model's image size (N = image_size / 1024 image blocks).
  LoaderReceiver(uint32_t image_size, LoaderFaults faults);

  // The command line "up" or "sd" arrived: a new session. Returns the answer.
  std::vector<uint8_t> Start(LoaderStream stream, TimePoint now);
  // Bytes that arrived while Active(). Returns the answer bytes. Stops after
  // "q" (or when it vanishes); *consumed then tells where the command
  // parser's bytes begin.
  std::vector<uint8_t> Feed(std::span<const uint8_t> bytes, TimePoint now,
                            size_t* consumed = nullptr);
  // 'C' (or a storm's CAN bytes) again when it is time. NextTick() says
  // when that is, if ever.
  std::vector<uint8_t> Tick(TimePoint now);
  std::optional<TimePoint> NextTick() const;

  // The hold fault was reached: answers are kept until Release(), which
  // returns them. Holding() says whether it holds now.
  bool Holding() const { return holding_; }
  std::vector<uint8_t> Release();

  // Between Start and "q": bytes belong to the loader, not the command parser.
  bool Active() const { return state_ != State::Idle; }
  // The vanish fault was reached: the simulator must go away now.
  bool Vanished() const { return vanished_; }

  // Every session so far, the running one last.
  const std::vector<LoaderSession>& Sessions() const { return sessions_; }
  // Settings from an "APLY" block of a completed firmware stream, once.
  std::optional<wire::Settings> TakeAppliedSettings();
  // True once per session that ended with its end frame (files to record).
  bool TakeFinishedSession();

 private:
  enum class State { Idle, BetweenPackets, InPacket, InEndFrame, AwaitClose };

  void OnPacket(std::vector<uint8_t>& out, TimePoint now);
  void OnEndFrame(uint8_t second_byte, std::vector<uint8_t>& out);
  void OnLine(TimePoint now, std::vector<uint8_t>& out);
  void Store(uint32_t counter, wire::DataView data);
  std::string Classify(uint32_t counter, wire::DataView data) const;
  void CommitPending();
  LoaderSession& Current() { return sessions_.back(); }
  const LoaderSession& Current() const { return sessions_.back(); }

  uint32_t image_blocks_;
  LoaderFaults faults_;
  State state_ = State::Idle;
  std::vector<LoaderSession> sessions_;
  std::vector<uint8_t> packet_;      // the packet being collected
  std::string line_;                 // text between packets ("up", "q")
  uint32_t expected_ = 0;            // block counter of the next new packet
  uint32_t arrivals_ = 0;            // packets arrived in this session
  bool loader_open_ = false;         // loader continuation blocks may follow
  std::optional<wire::Data> pending_;  // firmware: the last block, maybe the settings
  std::optional<wire::Settings> applied_;
  bool finished_ = false;
  bool vanished_ = false;
  std::optional<TimePoint> next_ready_;
  std::optional<TimePoint> next_storm_;  // a storm runs
  bool holding_ = false;
  bool hold_done_ = false;  // the hold fault fires once
  std::vector<uint8_t> held_;

  // What the answer becomes while a hold lasts: nothing now, all at Release().
  std::vector<uint8_t> Emit(std::vector<uint8_t> out);
  void HoldIf(bool reached);
};

}  // namespace quorvan::sim
