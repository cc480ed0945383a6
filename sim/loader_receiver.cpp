/*
 * Receives a firmware or sound stream byte by byte. Feed walks a small state machine: text lines,
 * packets, the end frame, then the closing "q". Each packet and end frame is checked and answered,
 * and its data is stored in the current session. Timed output ('C' repeats and CAN storms) goes
 * through NextTick and Tick. Every answer passes through Emit, so an armed hold can keep it back
 * until Release. Fault switches in faults_ are checked against the packet arrival count.
 */
#include "sim/loader_receiver.h"

#include <algorithm>

namespace quorvan::sim {
namespace {

// Long enough for any command line; anything longer is noise.
constexpr size_t kMaxLineBytes = 16;

}  // namespace

LoaderReceiver::LoaderReceiver(uint32_t image_size, LoaderFaults faults)
    : image_blocks_(image_size / wire::kDataSize), faults_(faults) {}

// Resets only the per-session state. vanished_, hold_done_ and applied_ survive, so the hold fires
// once over the whole run. Start can also be reached from OnLine in the middle of a transfer,
// which abandons that transfer.
std::vector<uint8_t> LoaderReceiver::Start(LoaderStream stream, TimePoint now) {
  sessions_.emplace_back();
  Current().stream = stream;
  state_ = State::BetweenPackets;
  packet_.clear();
  line_.clear();
  expected_ = 0;
  arrivals_ = 0;
  loader_open_ = false;
  pending_.reset();
  finished_ = false;
  next_storm_.reset();
  if (faults_.can_storm_ready) {
    next_ready_.reset();
    next_storm_ = now + kStormEveryMs;
    return Emit(std::vector<uint8_t>(kStormBurst, kCan));
  }
  if (faults_.never_ready) {
    next_ready_.reset();
    return {};
  }
  next_ready_ = now + kReadyRepeatMs;
  // Checked before Emit, so with hold_at 0 the very first 'C' is the one held.
  HoldIf(faults_.hold_at == 0);
  return Emit({wire::kReady});
}

std::optional<LoaderReceiver::TimePoint> LoaderReceiver::NextTick() const {
  if (state_ == State::Idle || vanished_) return std::nullopt;
  // Once the header has arrived, 'C' no longer repeats; only a running storm keeps ticking. The
  // earlier of the two times wins.
  std::optional<TimePoint> ready = Current().header_seen ? std::nullopt : next_ready_;
  if (next_storm_ && (!ready || *next_storm_ < *ready)) return next_storm_;
  return ready;
}

std::vector<uint8_t> LoaderReceiver::Tick(TimePoint now) {
  auto due = NextTick();
  if (!due || now < *due) return {};
  // A due storm wins; a 'C' that is due at the same time goes out on a later Tick.
  if (next_storm_ && now >= *next_storm_) {
    next_storm_ = now + kStormEveryMs;
    return Emit(std::vector<uint8_t>(kStormBurst, kCan));
  }
  next_ready_ = now + kReadyRepeatMs;
  return Emit({wire::kReady});
}

void LoaderReceiver::HoldIf(bool reached) {
  // Arms only once, and only in the stream named by hold_stream; reaching the point again later is
  // ignored.
  if (!reached || hold_done_ || !faults_.hold_stream || *faults_.hold_stream != Current().stream) return;
  hold_done_ = true;
  holding_ = true;
}

std::vector<uint8_t> LoaderReceiver::Emit(std::vector<uint8_t> out) {
  if (!holding_) return out;
  held_.insert(held_.end(), out.begin(), out.end());
  return {};
}

std::vector<uint8_t> LoaderReceiver::Release() {
  holding_ = false;
  std::vector<uint8_t> held;
  held.swap(held_);
  return held;
}

std::vector<uint8_t> LoaderReceiver::Feed(std::span<const uint8_t> bytes, TimePoint now,
                                          size_t* consumed) {
  std::vector<uint8_t> out;
  size_t i = 0;
  // The loop stops right after the byte that makes the state Idle (the CR of "q") or that
  // vanishes, leaving the rest unread.
  for (; i < bytes.size() && state_ != State::Idle && !vanished_; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Idle:
        break;
      case State::BetweenPackets:
        if (b == wire::kStx) {
          packet_.assign(1, b);
          line_.clear();
          state_ = State::InPacket;
        } else if (b == wire::kEot && Current().header_seen) {
          line_.clear();
          state_ = State::InEndFrame;
        } else if (b == wire::kCr) {
          OnLine(now, out);
        } else if (line_.size() < kMaxLineBytes) {
          line_.push_back(static_cast<char>(b));
        }
        break;
      case State::InPacket:
        packet_.push_back(b);
        if (packet_.size() == wire::kPacketSize) {
          // The state goes back before OnPacket, so the next byte is read between packets whatever
          // the packet held.
          state_ = State::BetweenPackets;
          OnPacket(out, now);
        }
        break;
      case State::InEndFrame:
        // The end frame is EOT plus one byte; that byte is read here and then only text lines are
        // expected.
        state_ = State::AwaitClose;
        OnEndFrame(b, out);
        break;
      case State::AwaitClose:
        if (b == wire::kCr) {
          OnLine(now, out);
        } else if (line_.size() < kMaxLineBytes) {
          line_.push_back(static_cast<char>(b));
        }
        break;
    }
  }
  // After a vanish every byte counts as used, so nothing is passed on to the command parser.
  if (consumed) *consumed = vanished_ ? bytes.size() : i;
  return Emit(std::move(out));
}

void LoaderReceiver::OnLine(TimePoint now, std::vector<uint8_t>& out) {
  // The moved-from string is cleared explicitly, so the next line starts empty.
  const std::string line = std::move(line_);
  line_.clear();
  // "q" closes only after the end frame; between packets it is ignored like any other unknown
  // line.
  if (state_ == State::AwaitClose && line == wire::kCloseCommand) {
    Current().closed = true;
    state_ = State::Idle;
    next_ready_.reset();
    return;
  }
  // A sender that gave up and starts again: a new session.
  std::vector<uint8_t> answer;
  if (line == wire::kFirmwareCommand) {
    answer = Start(LoaderStream::Firmware, now);
  } else if (line == wire::kSoundCommand) {
    answer = Start(LoaderStream::Sound, now);
  }
  out.insert(out.end(), answer.begin(), answer.end());
}

std::string LoaderReceiver::Classify(uint32_t counter,
                                     wire::DataView data) const {
  if (counter == 0) return "header";
  if (Current().stream == LoaderStream::Sound) return "data";
  // x is the image block index, because counter 0 is the header. Classify runs before Store, so
  // loader_open_ still reflects the blocks before this one. A fill block is "fill" even while the
  // loader is open.
  const uint32_t x = counter - 1;
  if (x == wire::kBootBlock && wire::StartsWith(data, wire::kBootMarker)) return "loader";
  if (wire::AllFill(data)) return "fill";
  if (x > wire::kBootBlock && loader_open_) return "loader";
  return "data";
}

void LoaderReceiver::Store(uint32_t counter, wire::DataView data) {
  LoaderSession& session = Current();
  if (counter == 0) {
    session.header_seen = true;
    // The header also stops the 'C' repeats.
    session.header_length = wire::HeaderLength(data);
    next_ready_.reset();
    return;
  }
  if (session.stream == LoaderStream::Sound) {
    session.sound.insert(session.sound.end(), data.begin(), data.end());
    return;
  }
  const uint32_t x = counter - 1;
  // The boot block opens the loader when it starts with the marker; a later all-fill block closes
  // it.
  if (x == wire::kBootBlock) {
    loader_open_ = wire::StartsWith(data, wire::kBootMarker);
  } else if (x > wire::kBootBlock && wire::AllFill(data)) {
    loader_open_ = false;
  }
  // Which block is the settings block is known only at the end frame.
  CommitPending();
  // The image lags one block behind what was accepted. The newest block waits in pending_ until
  // the next block or the end frame commits it.
  pending_.emplace();
  std::copy(data.begin(), data.end(), pending_->begin());
}

void LoaderReceiver::CommitPending() {
  if (!pending_) return;
  Current().image.insert(Current().image.end(), pending_->begin(), pending_->end());
  pending_.reset();
}

void LoaderReceiver::OnPacket(std::vector<uint8_t>& out, TimePoint now) {
  // This count includes damaged, repeated and refused packets, which is how the k-th-packet faults
  // count.
  ++arrivals_;
  const uint32_t arrival = arrivals_;
  // The byte is flipped before the check, so the packet fails its check and is NAKed.
  if (faults_.corrupt == arrival) packet_[wire::kDataAt + wire::kDataSize / 2] ^= 0x5A;

  LoaderSession& session = Current();
  PacketRecord record;
  const uint8_t number = packet_[1];
  const auto packet = wire::PacketView(packet_.data(), wire::kPacketSize);
  const wire::DataView data = wire::DataOf(packet);
  const wire::PacketFault check = wire::CheckPacket(packet);
  // Only the low byte of the counter travels. With expected_ 256, 0x00 is new and 0xFF is a
  // repeat; any other number is refused as "block".
  const bool is_new = number == (expected_ & 0xFF);
  const bool is_repeat = !is_new && expected_ > 0 && number == ((expected_ - 1) & 0xFF);
  const bool fault_nak = faults_.nak_always || faults_.nak_once == arrival ||
                         (faults_.nak_every != 0 && arrival % faults_.nak_every == 0);

  // Armed before the answer is built; the hold then applies to everything Feed emits, this answer
  // included.
  HoldIf(faults_.hold_at == arrival);
  uint8_t answer = wire::kAck;
  if (check != wire::PacketFault::None) {
    record = {number, "damaged", "nak", wire::FaultName(check)};
    answer = wire::kNak;
  } else if (!is_new && !is_repeat) {
    record = {number, "damaged", "nak", "block"};
    answer = wire::kNak;
  } else if (fault_nak) {
    // A fault NAK stores nothing, so the sender's resend of a new packet is taken as new.
    record = {is_new ? expected_ : expected_ - 1, is_new ? Classify(expected_, data) : "repeat",
              "nak", "fault"};
    answer = wire::kNak;
  } else if (is_new) {
    record = {expected_, Classify(expected_, data), "ack", ""};
    Store(expected_, data);
    ++expected_;
  } else {
    // Our ACK got lost and the sender tried again: take nothing, answer again.
    record = {expected_ - 1, "repeat", "ack", ""};
  }
  // drop_ack only replaces an ACK. A NAKed packet keeps its NAK.
  if (answer == wire::kAck && faults_.drop_ack == arrival) {
    record.reply = "none";
  } else if (faults_.can_storm == arrival) {
    // No answer, only CAN bytes, from now on.
    record.reply = "can";
    out.insert(out.end(), kStormBurst, kCan);
    next_storm_ = now + kStormEveryMs;
  } else {
    // With ack_twice, two ACKs go out for one packet.
    out.push_back(answer);
    if (answer == wire::kAck && faults_.ack_twice == arrival) out.push_back(wire::kAck);
  }
  session.packets.push_back(std::move(record));
  // The answer to this packet is still sent; Feed then stops reading.
  if (faults_.vanish_after == arrival) vanished_ = true;
}

void LoaderReceiver::OnEndFrame(uint8_t second_byte, std::vector<uint8_t>& out) {
  LoaderSession& session = Current();
  session.end_frame_seen = true;
  if (session.stream == LoaderStream::Sound) {
    session.end_frame_matches = second_byte == wire::kSoundEndByte;
    // The last packet is padded, so the sound is cut back to the length the header gave.
    if (session.sound.size() > session.header_length) session.sound.resize(session.header_length);
  } else {
    // The low byte of the last block counter taken. With a header and 3 blocks, expected_ is 4 and
    // last is 3.
    const uint8_t last = static_cast<uint8_t>((expected_ - 1) & 0xFF);
    // A second byte of 3 makes block 3 the settings block; 4 means it was refused, and block 3
    // goes into the image. expected_ >= 2 ensures at least one block followed the header.
    if (pending_ && expected_ >= 2 && second_byte == last) {
      // The last block taken was the settings block.
      std::array<uint8_t, wire::kSettingsBlockSize> settings{};
      std::copy_n(pending_->begin(), settings.size(), settings.begin());
      session.settings = settings;
      pending_.reset();
      for (auto it = session.packets.rbegin(); it != session.packets.rend(); ++it) {
        // The latest accepted record of that block is marked; NAKed tries and repeats are skipped.
        if (it->block == expected_ - 1 && it->reply != "nak" && it->kind != "repeat") {
          it->kind = "settings";
          break;
        }
      }
      session.end_frame_matches = true;
      // Only a block that starts with the apply marker yields settings; they follow the marker.
      if (wire::StartsWith(settings, wire::kApplyMarker)) {
        wire::Settings bytes{};
        std::copy_n(settings.begin() + wire::kMarkerSize, wire::kSettingsCount, bytes.begin());
        applied_ = bytes;
      }
    } else {
      // The settings block was refused (the sender does not repeat it), or
      // the end frame names a block we never saw.
      session.end_frame_matches = second_byte == (expected_ & 0xFF);
      CommitPending();
    }
    // The loader is looked for only from the boot block up to the model's block count, and only
    // when at least one full block lies there.
    const size_t start = size_t{wire::kBootBlock} * wire::kDataSize;
    const size_t end = std::min(session.image.size(), size_t{image_blocks_} * wire::kDataSize);
    if (end >= start + wire::kDataSize &&
        wire::StartsWith(std::span<const uint8_t>(session.image).subspan(start), wire::kBootMarker)) {
      session.loader.assign(session.image.begin() + static_cast<std::ptrdiff_t>(start + wire::kMarkerSize),
                            session.image.begin() + static_cast<std::ptrdiff_t>(end));
      while (!session.loader.empty() && session.loader.back() == wire::kFill) session.loader.pop_back();
    }
  }
  finished_ = true;
  // The end frame is always ACKed, whether or not it matched.
  out.push_back(wire::kAck);
}

std::optional<wire::Settings> LoaderReceiver::TakeAppliedSettings() {
  // Read-and-clear, so each settings block is applied at most once.
  auto applied = applied_;
  applied_.reset();
  return applied;
}

bool LoaderReceiver::TakeFinishedSession() {
  const bool finished = finished_;
  finished_ = false;
  return finished;
}

}  // namespace quorvan::sim
