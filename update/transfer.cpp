#include "update/transfer.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "comm/clock.h"
#include "comm/comm.h"
#include "update/messages.h"
#include "update/packet.h"
#include "update/stop_request.h"

namespace quorvan {
namespace {

namespace msg = update_messages;

using std::chrono::milliseconds;
using std::chrono::microseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr uint8_t kCan = 0x18;

std::string Count(std::string_view text, int64_t n) { return msg::FillSlots(text, {{"{n}", std::to_string(n)}}); }

std::string FormatBound(milliseconds bound) {
  if (bound.count() % 1000 == 0) return Count(msg::kSeconds, bound.count() / 1000);
  return Count(msg::kMilliseconds, bound.count());
}

// "850 ms", "10 s" (whole seconds from one on).
std::string FormatElapsed(SteadyClock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<milliseconds>(elapsed).count();
  if (ms < 1000) return Count(msg::kMilliseconds, ms);
  return Count(msg::kSeconds, (ms + 500) / 1000);
}

std::string ByteName(uint8_t b) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", b);
  std::string name = hex;
  switch (b) {
    case kAck: return name + " ACK";
    case kNak: return name + " NAK";
    case kCan: return name + " CAN";
    case kEot: return name + " EOT";
    case kStx: return name + " STX";
    default: break;
  }
  if (b >= 0x20 && b < 0x7F) name += std::string(" '") + static_cast<char>(b) + "'";
  return name;
}

// The first poll at or after `from` that does something: repeats the
// command, calls the hook (sound), or is past the limit.
int NextActingPoll(int from, bool sound) {
  auto acts = [&](int poll) {
    return poll % kHandshakeRepeatPolls == 0 || (sound && poll % kHandshakeHookPolls == 0) ||
           poll > kHandshakePollLimit;
  };
  int poll = from;
  while (!acts(poll)) ++poll;
  return poll;
}

}  // namespace

void OtherBytes::Add(uint8_t byte) {
  ++count;
  if (std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(distinct), byte) !=
      values.begin() + static_cast<std::ptrdiff_t>(distinct)) {
    return;
  }
  if (distinct < values.size()) {
    values[distinct++] = byte;
  } else {
    more = true;
  }
}

std::string OtherBytes::Describe() const {
  if (count == 0) return {};
  std::string text = msg::FillSlots(count == 1 ? msg::kOtherByteArrived : msg::kOtherBytesArrived,
                                    {{"{count}", std::to_string(count)}});
  for (size_t i = 0; i < distinct; ++i) {
    if (i > 0) text += msg::kListSeparator;
    text += ByteName(values[i]);
  }
  if (more) text += msg::kListMore;
  return text;
}

struct Transfer::Stream {
  uint16_t block = 0;    // the block counter: the next packet's
  uint16_t current = 0;  // block counter of the packet in packet_
  uint32_t bytes = 0;    // the byte counter of the reports
  int64_t last_acked = -1;  // block counter of the last packet acknowledged, -1: none
  std::string where;     // set when something other than a packet failed
  TransferResult result;
};

std::string TransferResult::Describe() const {
  if (error.ok()) return std::string(msg::kTransferDone);
  return error.Message();
}

Transfer::Transfer(CComm& comm, Clock& clock, TransferLimits limits, const StopRequest* stop)
    : comm_(comm), clock_(clock), limits_(limits), stop_(stop) {}

Error Transfer::SendCommand(std::string_view command) {
  const size_t n = std::min(command.size(), command_line_.size() - 1);
  std::copy_n(command.begin(), n, command_line_.begin());
  command_line_[n] = kCr;
  return comm_.Write(std::span<const uint8_t>(command_line_.data(), n + 1));
}

bool Transfer::AwaitReceiverReady(std::string_view command, HandshakeVariant variant,
                                  const TransferReports& reports, HandshakeStats* stats_out) {
  HandshakeStats scratch;
  HandshakeStats& stats = stats_out ? *stats_out : scratch;
  stats = {};
  stats.commands = 1;  // the caller's
  const bool sound = variant == HandshakeVariant::Sound;
  const microseconds period = limits_.poll_wait;
  const auto start = SteadyClock::now();
  uint8_t slot = 0;  // the last byte read; kept when nothing was waiting
  int count = 0;
  auto done = [&](bool ready, Error error = {}) {
    stats.polls = count;
    stats.elapsed = SteadyClock::now() - start;
    stats.error = std::move(error);
    return ready;
  };
  auto port_gone = [&] {
    Error link = comm_.LinkError();
    return link ? link : MakeError(ErrorCode::DeviceLost, "", std::string(msg::kPortClosed), {});
  };
  for (;;) {
    if (stop_ && stop_->Requested()) return done(false);
    if (slot == kReceiverReady) {
      clock_.Pause(kReadyPauseMs);
      return done(true);
    }
    uint8_t byte = 0;
    Error read_error;
    const bool got = comm_.ReadBytes(&byte, 1, &read_error) == 1;
    if (got) {
      slot = byte;
      if (byte != kReceiverReady) stats.other.Add(byte);
    } else if (read_error || !comm_.IsOpen()) {
      return done(false, read_error ? read_error : port_gone());
    }

    // The pause of poll count + 1. A 'C' just read needs none: the next poll
    // sees it at once. Nothing read: the silent polls after this one, up to
    // the next that does something, share one wait that a byte cuts short.
    // A byte read: the poll takes its time, so a detector that sends without
    // pause still gets one poll a period, as it always has.
    int reached = count + 1;
    if (slot != kReceiverReady && period.count() > 0) {
      if (got) {
        // Looked at again after the sleep: some thread libraries end a sleep
        // a few microseconds early, and a poll never ends before its time.
        const auto poll_end = start + reached * period;
        while (SteadyClock::now() < poll_end) std::this_thread::sleep_until(poll_end);
      } else {
        const int last = NextActingPoll(reached, sound);
        const auto due = start + last * period;
        Error waited = comm_.WaitForByte(std::chrono::duration_cast<microseconds>(due - SteadyClock::now()));
        if (waited && waited.code != ErrorCode::Timeout) return done(false, waited);
        const auto now = SteadyClock::now();
        if (waited.code == ErrorCode::Timeout || now >= due) {
          reached = last;
        } else {
          // A byte arrived in the pause of this poll: the next poll reads it.
          const auto elapsed = static_cast<int>((now - start) / period);
          reached = std::clamp(elapsed + 1, count + 1, last);
        }
      }
    }
    count = reached;
    if (count > kHandshakePollLimit) {
      std::string facts = msg::FillSlots(msg::kAskedTimes, {{"{count}", std::to_string(stats.commands)},
                                                             {"{time}", FormatElapsed(SteadyClock::now() - start)}});
      if (stats.other.count > 0) facts += std::string(msg::kFactsSeparator) + stats.other.Describe();
      return done(false, MakeError(ErrorCode::Timeout, "", msg::FillSlots(msg::kNoReceiverReady, {{"{command}", command}}),
                                   facts));
    }
    if (count % kHandshakeRepeatPolls == 0) {
      if (stop_ && stop_->Requested()) return done(false);  // not even the repeat
      if (sound) slot = ' ';
      ++stats.commands;
      if (Error error = SendCommand(command)) return done(false, error);
    }
    if (sound && count % kHandshakeHookPolls == 0 && reports.OnHandshakePoll) {
      reports.OnHandshakePoll(count);
    }
  }
}

void Transfer::Fail(Stream& s, Error error) {
  if (s.result.error) return;  // the first failure is the one to tell
  s.result.error = error.Within(s.where.empty() ? Count(msg::kPacket, s.current) : s.where);
  s.result.failed_block = s.current;
}

bool Transfer::StopBeforeWrite(Stream& s, bool again) {
  if (!stop_ || !stop_->Requested()) return false;
  // Says how far the detector got, for the person who must run it again:
  // "stopped before packet 17 was sent (packets 0 to 16 acknowledged)".
  const std::string what =
      s.where.empty() ? Count(msg::kPacket, s.current) : msg::FillSlots(msg::kThePart, {{"{part}", s.where}});
  const std::string acknowledged =
      s.last_acked < 0 ? std::string(msg::kNoPacketAcknowledged)
                       : msg::FillSlots(msg::kPacketsAcknowledged, {{"{last}", std::to_string(s.last_acked)}});
  Fail(s, MakeError(ErrorCode::Stopped, "",
                    msg::FillSlots(again ? msg::kStoppedBeforeAgain : msg::kStoppedBefore, {{"{what}", what}}),
                    again ? msg::FillSlots(msg::kRefusedThen, {{"{acknowledged}", acknowledged}}) : acknowledged));
  return true;
}

// The cause in its own words; the port's path when the words do not say
// where ("device lost (write /dev/ttyACM0)").
void Transfer::FailOn(Stream& s, const Error& error) {
  Error cause = error;
  if (cause.what.empty()) cause.what = ErrorCodeText(cause.code);
  if (cause.hint.empty()) cause.hint = cause.context;
  cause.context.clear();
  Fail(s, std::move(cause));
}

void Transfer::FailClosed(Stream& s) {
  if (Error link = comm_.LinkError()) {
    FailOn(s, link);
  } else {
    Fail(s, MakeError(ErrorCode::DeviceLost, "", std::string(msg::kPortClosed), {}));
  }
}

bool Transfer::Send(Stream& s, std::span<const uint8_t> bytes) {
  comm_.DropReceived();
  if (!comm_.IsOpen()) {
    FailClosed(s);
    return false;
  }
  if (Error error = comm_.Write(bytes)) {
    FailOn(s, error);
    return false;
  }
  return true;
}

Transfer::Reply Transfer::AwaitReply(Stream& s) {
  const auto deadline = SteadyClock::now() + limits_.reply_bound;
  OtherBytes other;
  for (;;) {
    // Block until a byte arrives (the reply is not there the moment its
    // packet has gone); wake now and then while nothing does.
    const auto now = SteadyClock::now();
    const auto slice = std::min<SteadyClock::duration>(std::max<SteadyClock::duration>(deadline - now, {}),
                                                       kQuietWakeMs);
    Error waited = comm_.WaitForByte(std::chrono::duration_cast<microseconds>(slice) + microseconds(1));
    if (waited && waited.code != ErrorCode::Timeout) {
      FailOn(s, waited);
      return Reply::Failed;
    }
    // Everything waiting, one byte at a time: the first ACK or NAK is the
    // reply; anything before it (a late 'C', noise) is dropped.
    for (;;) {
      uint8_t byte = 0;
      Error read_error;
      const int32_t n = comm_.ReadBytes(&byte, 1, &read_error);
      if (n == 1 && byte == kAck) return Reply::Ack;
      if (n == 1 && byte == kNak) return Reply::Nak;
      if (n == 1) {
        other.Add(byte);
        if (SteadyClock::now() < deadline) continue;
      } else if (read_error) {
        FailOn(s, read_error);
        return Reply::Failed;
      }
      break;
    }
    if (!comm_.IsOpen()) {
      FailClosed(s);
      return Reply::Failed;
    }
    if (SteadyClock::now() >= deadline) {
      Fail(s, MakeError(ErrorCode::Timeout, "", msg::FillSlots(msg::kNoReplyWithin, {{"{bound}", FormatBound(limits_.reply_bound)}}),
                        other.Describe()));
      return Reply::Failed;
    }
  }
}

bool Transfer::Exchange(Stream& s, milliseconds pause_before_repeat, bool nak_is_ack, Reply* last) {
  int naks = 0;
  for (;;) {
    const Reply reply = AwaitReply(s);
    if (last) *last = reply;
    if (reply == Reply::Failed) return false;
    if (reply == Reply::Nak) ++s.result.naks;
    if (reply == Reply::Ack) s.last_acked = s.current;
    if (reply == Reply::Ack || nak_is_ack) return true;
    if (++naks >= limits_.max_naks_per_packet) {
      Fail(s, MakeError(ErrorCode::Refused, "", msg::FillSlots(msg::kRefusedInARow, {{"{count}", std::to_string(naks)}}),
                        {}));
      return false;
    }
    if (pause_before_repeat > kNoPauseMs) clock_.Pause(pause_before_repeat);
    if (StopBeforeWrite(s, true)) return false;
    if (!Send(s, packet_)) return false;
  }
}

bool Transfer::ReadSource(Stream& s, ByteSource& source, std::span<uint8_t> data, size_t* got) {
  // A file may hand out less than asked before its end: keep reading until
  // the area is full or the source says it has ended.
  *got = 0;
  while (*got < data.size()) {
    size_t n = 0;
    if (Error error = source.Read(data.subspan(*got), &n)) {
      s.current = s.block;
      s.result.source_failed = true;
      Fail(s, error);
      return false;
    }
    if (n == 0) break;
    *got += n;
  }
  return true;
}

TransferResult Transfer::MainPhase(Stream& s, ByteSource& source, uint32_t length_value,
                                   uint32_t data_length, const TransferReports& reports) {
  clock_.Pause(kHeaderPauseMs);
  packet_ = BuildPacket(0, HeaderData(length_value));
  s.current = 0;
  clock_.Pause(kPacketPauseMs);
  if (StopBeforeWrite(s)) return s.result;
  if (reports.ReportProgress) reports.ReportProgress(0);
  if (!Send(s, packet_)) return s.result;
  ++s.result.packets_sent;
  if (reports.ReportPacket) reports.ReportPacket(0, true);
  s.block = 1;

  // Exactly the length given goes out: the header before it and the fill
  // after it were both worked out from that length.
  uint64_t total = 0;
  for (;;) {
    if (!Exchange(s, kPacketPauseMs, false)) return s.result;
    s.bytes += kPacketDataSize;
    PacketData data = FillData();
    size_t got = 0;
    if (!ReadSource(s, source, data, &got)) return s.result;
    total += got;
    if (total > data_length || (got == 0 && total < data_length)) {
      s.current = s.block;
      s.result.source_failed = true;
      Fail(s, MakeError(ErrorCode::Io, "",
                        got == 0 ? msg::FillSlots(msg::kDataEnded, {{"{got}", std::to_string(total)},
                                                                    {"{length}", std::to_string(data_length)}})
                                 : msg::FillSlots(msg::kDataRanPast, {{"{length}", std::to_string(data_length)}}),
                        {}));
      return s.result;
    }
    if (got == 0) {
      s.result.data_sent = true;  // the last packet has been acknowledged
      return s.result;
    }

    packet_ = BuildPacket(s.block, data);
    s.current = s.block;
    clock_.Pause(kPacketPauseMs);
    if (StopBeforeWrite(s)) return s.result;
    if (reports.ReportProgress) reports.ReportProgress(s.bytes);
    if (!Send(s, packet_)) return s.result;
    ++s.result.packets_sent;
    if (reports.ReportPacket) reports.ReportPacket(s.bytes, false);
    source.OnWritten();
    ++s.block;
  }
}

bool Transfer::WriteEndFrame(Stream& s, uint8_t second_byte) {
  end_frame_ = {kEot, second_byte};
  s.where = msg::kEndFrame;
  if (StopBeforeWrite(s)) return false;
  if (!Send(s, end_frame_)) return false;
  // The detector's answer to the end frame is not read: it stays queued and
  // the next handshake drops it.
  clock_.Pause(kClosePauseMs);
  s.where = msg::kClosingCommand;
  if (StopBeforeWrite(s)) return false;
  if (Error error = SendCommand(kCloseCommand)) {
    FailOn(s, error);
    return false;
  }
  return true;
}

TransferResult Transfer::SendFirmwareStream(ByteSource& firmware, uint32_t firmware_length,
                                            uint32_t image_size,
                                            const std::function<SettingsSnapshot()>& read_settings,
                                            const TransferReports& reports) {
  Stream s;
  if (MainPhase(s, firmware, image_size, firmware_length, reports).error) return s.result;

  std::unique_ptr<ByteSource> loader = reports.OpenLoader ? reports.OpenLoader() : nullptr;

  // B from the length the job measured, N from the image size; image block x
  // travels with block counter x + 1.
  const int64_t firmware_blocks = (int64_t{firmware_length} + kPacketDataSize - 1) / kPacketDataSize;
  const int64_t image_blocks = image_size / kPacketDataSize;

  // The loader goes only where its start block lies in the fill: a firmware
  // that reaches past block 204 keeps all its blocks, and continuation blocks
  // without the "BOOT" block before them would mean nothing to the detector,
  // so no loader byte is sent then.
  bool loader_left = false;
  for (int64_t x = firmware_blocks; x < image_blocks; ++x) {
    PacketData data = FillData();
    // Where this block takes loader bytes, if it takes any.
    std::span<uint8_t> area;
    if (x == kLoaderStartBlock && loader) {
      std::copy(kLoaderMarker.begin(), kLoaderMarker.end(), data.begin());
      area = std::span<uint8_t>(data).subspan(kMarkerSize);
    } else if (x > kLoaderStartBlock && loader_left) {
      area = data;
    }
    bool loader_ends = false;  // this packet carries the loader's last bytes
    if (!area.empty()) {
      size_t got = 0;
      if (!ReadSource(s, *loader, area, &got)) return s.result;
      if (got == 0 && x == kLoaderStartBlock) {
        data = FillData();  // an empty loader: a plain fill block, no marker
      } else if (got == 0) {
        s.result.loader_sent = true;  // it ended with the block before, acknowledged
      }
      loader_left = got == area.size();
      loader_ends = got > 0 && !loader_left;
    }

    packet_ = BuildPacket(s.block, data);
    s.current = s.block;
    if (StopBeforeWrite(s)) return s.result;
    if (!Send(s, packet_)) return s.result;
    ++s.result.packets_sent;
    if (!area.empty()) loader->OnWritten();
    if (!Exchange(s, kNoPauseMs, false)) return s.result;
    if (loader_ends) s.result.loader_sent = true;
    ++s.block;
    s.bytes += kPacketDataSize;
    if (reports.ReportProgress) reports.ReportProgress(s.bytes);
    if (reports.ReportPacket) reports.ReportPacket(s.bytes, false);
  }

  // The settings are taken now: the user may change them while the image goes.
  const SettingsSnapshot settings = read_settings ? read_settings() : SettingsSnapshot{};
  packet_ = BuildPacket(s.block, SettingsData(settings));
  s.current = s.block;
  if (StopBeforeWrite(s)) return s.result;
  if (!Send(s, packet_)) return s.result;
  ++s.result.packets_sent;
  // The settings block is never written twice: a NAK ends the wait like an
  // ACK, as the detector's loader expects. It is no success, though: the
  // detector did not take the settings, and the result says so.
  Reply reply = Reply::Failed;
  if (!Exchange(s, kNoPauseMs, true, &reply)) return s.result;
  s.result.settings_refused = reply == Reply::Nak;

  WriteEndFrame(s, packet_[1]);
  return s.result;
}

TransferResult Transfer::SendSoundStream(ByteSource& sound, uint32_t sound_length,
                                         const TransferReports& reports) {
  Stream s;
  if (MainPhase(s, sound, sound_length, sound_length, reports).error) return s.result;
  WriteEndFrame(s, kSoundEndByte);
  return s.result;
}

}  // namespace quorvan
