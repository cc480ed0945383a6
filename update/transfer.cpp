#include "update/transfer.h"

#include <algorithm>

#include "comm/clock.h"
#include "comm/comm.h"
#include "update/packet.h"
#include "update/stop_request.h"

namespace quorvan {
namespace {

using std::chrono::milliseconds;
using std::chrono::microseconds;

// The fixed pauses of the protocol, the times the detector's loader has always
// been given: after 'C', before the header, between the end frame and "q".
// They are pauses before writes, not waits for an answer, so they stay.
constexpr milliseconds kReadyPauseMs{100};
constexpr milliseconds kHeaderPauseMs{700};
constexpr milliseconds kPacketPauseMs{1};
constexpr milliseconds kNoPauseMs{0};
constexpr milliseconds kClosePauseMs{500};

std::string FormatBound(milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

struct Transfer::Stream {
  uint16_t block = 0;    // the block counter: the next packet's
  uint16_t current = 0;  // block counter of the packet in packet_
  uint32_t bytes = 0;    // the byte counter of the reports
  int64_t last_acked = -1;  // block counter of the last packet acknowledged, -1: none
  std::string where;     // set when something other than a packet failed
  TransferResult result;
};

std::string TransferResult::Describe() const {
  if (error.ok()) return "done";
  return error.context + ": " + detail;
}

Transfer::Transfer(CComm& comm, Clock& clock, TransferLimits limits, const StopRequest* stop)
    : comm_(comm), clock_(clock), limits_(limits), stop_(stop) {}

void Transfer::SendCommand(std::string_view command) {
  const size_t n = std::min(command.size(), command_line_.size() - 1);
  std::copy_n(command.begin(), n, command_line_.begin());
  command_line_[n] = kCr;
  comm_.WriteBytes(command_line_.data(), static_cast<int32_t>(n + 1));
}

bool Transfer::AwaitReceiverReady(std::string_view command, HandshakeVariant variant,
                                  const TransferReports& reports, int* polls) {
  const bool sound = variant == HandshakeVariant::Sound;
  uint8_t slot = 0;  // the last byte read; kept when nothing was waiting
  int count = 0;
  auto done = [&](bool ready) {
    if (polls) *polls = count;
    return ready;
  };
  for (;;) {
    if (stop_ && stop_->Requested()) return done(false);
    if (slot == kReceiverReady) {
      clock_.Pause(kReadyPauseMs);
      return done(true);
    }
    uint8_t byte = 0;
    if (comm_.ReadBytes(&byte, 1) == 1) {
      slot = byte;
    } else if (!comm_.IsOpen() || comm_.LinkError()) {
      return done(false);
    }
    // The pause between polls, cut short by the next byte. A 'C' just read
    // needs no pause: the next poll returns at once.
    if (slot != kReceiverReady) comm_.WaitReadable(limits_.poll_wait);
    ++count;
    if (count > kHandshakePollLimit) return done(false);
    if (count % kHandshakeRepeatPolls == 0) {
      if (sound) slot = ' ';
      SendCommand(command);
    }
    if (sound && count % kHandshakeHookPolls == 0 && reports.OnHandshakePoll) {
      reports.OnHandshakePoll(count);
    }
  }
}

void Transfer::Fail(Stream& s, Error error, std::string detail) {
  if (s.result.error) return;  // the first failure is the one to tell
  error.context = s.where.empty() ? "packet " + std::to_string(s.current) : s.where;
  s.result.error = std::move(error);
  s.result.failed_block = s.current;
  s.result.detail = std::move(detail);
}

bool Transfer::StopBeforeWrite(Stream& s, bool again) {
  if (!stop_ || !stop_->Requested()) return false;
  // Says how far the detector got, for the person who must run it again:
  // "stopped before packet 17 was sent (packets 0 to 16 acknowledged)".
  std::string what = s.where.empty() ? "packet " + std::to_string(s.current) : "the " + s.where;
  std::string detail = "stopped before " + what + (again ? " was sent again (it was refused; " : " was sent (");
  detail += s.last_acked < 0 ? "no packet acknowledged)"
                             : "packets 0 to " + std::to_string(s.last_acked) + " acknowledged)";
  Fail(s, MakeError(ErrorCode::Stopped, ""), std::move(detail));
  return true;
}

bool Transfer::LinkLost(Stream& s) {
  Error link = comm_.LinkError();
  if (link.ok() && comm_.IsOpen()) return false;
  if (link.ok()) {
    Fail(s, MakeError(ErrorCode::DeviceLost, ""), "port closed");
  } else {
    std::string detail = ErrorCodeText(link.code);
    if (!link.context.empty()) detail += " (" + link.context + ")";
    Fail(s, MakeError(link.code, "", link.os_code), detail);
  }
  return true;
}

Transfer::Reply Transfer::AwaitReply(Stream& s, microseconds read_pause) {
  const auto deadline = std::chrono::steady_clock::now() + limits_.reply_bound;
  for (;;) {
    uint8_t byte = 0;
    const int32_t n = comm_.ReadBytes(&byte, 1);
    if (n == 1 && byte == kAck) return Reply::Ack;
    if (n == 1 && byte == kNak) return Reply::Nak;
    // Anything else (a late 'C', noise) is dropped.
    if (n == 0 && LinkLost(s)) return Reply::Failed;
    if (std::chrono::steady_clock::now() >= deadline) {
      Fail(s, MakeError(ErrorCode::Timeout, ""), "no reply within " + FormatBound(limits_.reply_bound));
      return Reply::Failed;
    }
    if (n == 0) comm_.WaitReadable(read_pause);
  }
}

bool Transfer::Exchange(Stream& s, milliseconds pause_before_repeat, microseconds read_pause,
                        bool nak_is_ack) {
  int naks = 0;
  for (;;) {
    const Reply reply = AwaitReply(s, read_pause);
    if (reply == Reply::Failed) return false;
    if (reply == Reply::Nak) ++s.result.naks;
    if (reply == Reply::Ack) s.last_acked = s.current;
    if (reply == Reply::Ack || nak_is_ack) return true;
    if (++naks >= limits_.max_naks_per_packet) {
      Fail(s, MakeError(ErrorCode::Refused, ""), "refused " + std::to_string(naks) + " times in a row");
      return false;
    }
    if (pause_before_repeat > kNoPauseMs) clock_.Pause(pause_before_repeat);
    if (StopBeforeWrite(s, true)) return false;
    comm_.WriteBytes(packet_.data(), static_cast<int32_t>(kPacketSize));
    if (LinkLost(s)) return false;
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
      Fail(s, MakeError(error.code, "", error.os_code), error.Message());
      return false;
    }
    if (n == 0) break;
    *got += n;
  }
  return true;
}

TransferResult Transfer::MainPhase(Stream& s, ByteSource& source, uint32_t length_value,
                                   const TransferReports& reports) {
  clock_.Pause(kHeaderPauseMs);
  packet_ = BuildPacket(0, HeaderData(length_value));
  s.current = 0;
  clock_.Pause(kPacketPauseMs);
  if (StopBeforeWrite(s)) return s.result;
  if (reports.ReportProgress) reports.ReportProgress(0);
  comm_.WriteBytes(packet_.data(), static_cast<int32_t>(kPacketSize));
  if (LinkLost(s)) return s.result;
  ++s.result.packets_sent;
  if (reports.ReportPacket) reports.ReportPacket(0, true);
  s.block = 1;

  for (;;) {
    if (!Exchange(s, kPacketPauseMs, limits_.poll_wait, false)) return s.result;
    s.bytes += kPacketDataSize;
    PacketData data = FillData();
    size_t got = 0;
    if (!ReadSource(s, source, data, &got)) return s.result;
    if (got == 0) return s.result;  // the last packet has been acknowledged

    packet_ = BuildPacket(s.block, data);
    s.current = s.block;
    clock_.Pause(kPacketPauseMs);
    if (StopBeforeWrite(s)) return s.result;
    if (reports.ReportProgress) reports.ReportProgress(s.bytes);
    comm_.WriteBytes(packet_.data(), static_cast<int32_t>(kPacketSize));
    if (LinkLost(s)) return s.result;
    ++s.result.packets_sent;
    if (reports.ReportPacket) reports.ReportPacket(s.bytes, false);
    ++s.block;
  }
}

bool Transfer::WriteEndFrame(Stream& s, uint8_t second_byte) {
  end_frame_ = {kEot, second_byte};
  s.where = "end frame";
  if (StopBeforeWrite(s)) return false;
  comm_.WriteBytes(end_frame_.data(), static_cast<int32_t>(end_frame_.size()));
  if (LinkLost(s)) return false;
  // The detector's answer to the end frame is not read: it stays queued and
  // the next handshake drops it.
  clock_.Pause(kClosePauseMs);
  s.where = "closing command";
  if (StopBeforeWrite(s)) return false;
  SendCommand(kCloseCommand);
  return !LinkLost(s);
}

TransferResult Transfer::SendFirmwareStream(ByteSource& firmware, uint32_t firmware_length,
                                            uint32_t image_size,
                                            const std::function<SettingsSnapshot()>& read_settings,
                                            const TransferReports& reports) {
  Stream s;
  if (MainPhase(s, firmware, image_size, reports).error) return s.result;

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
    if (x == kLoaderStartBlock && loader) {
      std::copy(kLoaderMarker.begin(), kLoaderMarker.end(), data.begin());
      size_t got = 0;
      if (!ReadSource(s, *loader, std::span<uint8_t>(data).subspan(kMarkerSize), &got)) {
        return s.result;
      }
      if (got == 0) {
        data = FillData();  // an empty loader: a plain fill block, no marker
      } else {
        loader_left = true;
      }
    } else if (x > kLoaderStartBlock && loader_left) {
      size_t got = 0;
      if (!ReadSource(s, *loader, data, &got)) return s.result;
      if (got == 0) loader_left = false;
    }

    packet_ = BuildPacket(s.block, data);
    s.current = s.block;
    if (StopBeforeWrite(s)) return s.result;
    comm_.WriteBytes(packet_.data(), static_cast<int32_t>(kPacketSize));
    if (LinkLost(s)) return s.result;
    ++s.result.packets_sent;
    if (!Exchange(s, kNoPauseMs, 2 * limits_.poll_wait, false)) return s.result;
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
  comm_.WriteBytes(packet_.data(), static_cast<int32_t>(kPacketSize));
  if (LinkLost(s)) return s.result;
  ++s.result.packets_sent;
  // The settings block is never written twice: a NAK ends the wait like an
  // ACK, as the detector's loader expects.
  if (!Exchange(s, kNoPauseMs, limits_.poll_wait, true)) return s.result;

  WriteEndFrame(s, packet_[1]);
  return s.result;
}

TransferResult Transfer::SendSoundStream(ByteSource& sound, uint32_t sound_length,
                                         const TransferReports& reports) {
  Stream s;
  if (MainPhase(s, sound, sound_length, reports).error) return s.result;
  WriteEndFrame(s, kSoundEndByte);
  return s.result;
}

}  // namespace quorvan
