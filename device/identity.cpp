/*
 * Runs the identity exchange with the detector and turns its reply into texts. ConnectDetector
 * opens the session's port. QueryIdentity then writes the request, waits on the port's DeviceReply
 * and returns the first frame whose markers and checksum hold. The decoding functions cut the
 * model, version and settings fields from that frame.
 */
#include "device/identity.h"

#include <algorithm>

#include "comm/comm.h"
#include "device/messages.h"
#include "device/model.h"
#include "device/session.h"
#include "device/timing.h"
#include "device/view.h"

namespace quorvan {
namespace {
constexpr uint8_t kFrameEnd = 0x03;
constexpr uint8_t kMarkerA = 0xAA, kMarkerB = 0x55;

// The start, end and marker bytes are checked first, so the checksum is only summed for a frame
// whose markers are right.
bool MarkersRight(std::span<const uint8_t, kReplyFrameSize> frame) {
  return frame[0] == kFrameStart && frame[kReplyFrameSize - 1] == kFrameEnd && frame[1] == kMarkerA &&
         frame[2] == kMarkerB;
}

void SendRequest(CComm& comm, QueryStats& stats) {
  // The request is counted even when the write fails. Only the latest failure is kept, and a later
  // success does not clear it.
  if (Error error = comm.Write(kIdentityRequest)) stats.write_error = std::move(error);
  ++stats.requests;
}
}  // namespace

uint8_t FrameChecksum(std::span<const uint8_t, kReplyFrameSize> frame) {
  uint8_t sum = 0;
  // Byte 0 is left out, and the uint8_t wrap keeps the low 8 bits: bytes adding up to 300 give 44.
  for (size_t i = 1; i < kChecksumOffset; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  return sum;
}

bool CheckReplyFrame(std::span<const uint8_t, kReplyFrameSize> frame) {
  return MarkersRight(frame) && FrameChecksum(frame) == frame[kChecksumOffset];
}

void ConnectDetector(DetectorSession& session, StatusView& view, CommOwner* owner) {
  if (session.DetectorPort.load() == 0) return;
  CComm& comm = session.comm;
  // The port number is kept in 8 bits, as the serial port object stores it.
  comm.SetLineParameters(static_cast<uint8_t>(session.port_settings.port),
                         static_cast<uint32_t>(session.port_settings.speed), 8, 0, 0);
  // This failure returns without a message box and leaves connected unset; only a failed open is
  // shown to the user.
  if (!comm.CreateWaitEvents()) return;
  if (!comm.OpenPort()) {
    view.ShowMessageBox(kPortNotOpenText, kStatusCaption, true);
    return;
  }
  comm.SetOwnerWindow(owner);
  session.connected.store(1);
}

std::optional<ReplyFrame> QueryIdentity(CComm& comm, QueryStats* stats_out) {
  QueryStats scratch;
  QueryStats& stats = stats_out ? *stats_out : scratch;
  stats = {};
  if (!comm.IsOpen()) return std::nullopt;

  DeviceReply& reply = comm.Reply();
  reply.Reset();
  SendRequest(comm, stats);
  // Poll 0 is a multiple of kIdentityRepeatPolls, so the first failed poll resends at once. Later
  // resends come every kIdentityRepeatPolls polls, and the query gives up after kIdentityLastPoll
  // + 2 polls.
  for (int poll = 0;; ++poll) {
    ++stats.polls;
    // The original slept one poll here; waiting on the reply instead ends
    // the poll the moment a frame is complete, and keeps the counts.
    reply.WaitReady(kIdentityPollBound);
    if (!comm.IsOpen()) return std::nullopt;  // lost: LinkError() says why
    ReplyFrame copy;
    // A frame that fails the check is dropped, and polling goes on.
    if (reply.Take(copy) && CheckReplyFrame(copy)) return copy;
    if (poll % kIdentityRepeatPolls == 0) {
      reply.Reset();
      SendRequest(comm, stats);
      if (!comm.IsOpen()) return std::nullopt;
    }
    if (poll > kIdentityLastPoll) return std::nullopt;
  }
}

std::string DecodeDeviceText(std::span<const uint8_t> field) {
  std::string text;
  for (uint8_t b : field) {
    if (b == 0) break;
    // One byte, one code point (U+0000 to U+00FF), written as UTF-8.
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      // Two bytes for 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

IdentityTexts DecodeIdentity(const ReplyFrame& frame) {
  std::span<const uint8_t> bytes(frame);
  return IdentityTexts{
      DecodeDeviceText(bytes.subspan(kModelOffset, kModelLength)),
      DecodeDeviceText(bytes.subspan(kFirmwareOffset, kVersionLength)),
      DecodeDeviceText(bytes.subspan(kDatabaseOffset, kVersionLength)),
      DecodeDeviceText(bytes.subspan(kLoaderOffset, kVersionLength)),
  };
}

std::array<uint8_t, 16> SettingsBytesOf(const ReplyFrame& frame) {
  std::array<uint8_t, 16> settings{};
  // Bytes 38 to 53 of the frame.
  std::copy_n(frame.begin() + kSettingsOffset, settings.size(), settings.begin());
  return settings;
}

std::string ShowIdentity(const ReplyFrame& frame, View& view) {
  IdentityTexts texts = DecodeIdentity(frame);
  view.ShowIdentity(texts);
  return texts.model;
}

bool ModelMatches(std::string_view model_text, std::string_view build_model_id) {
  // The comparison is exact, padding included: "K-310" does not match "K-310     ".
  return model_text == build_model_id;
}

}  // namespace quorvan
