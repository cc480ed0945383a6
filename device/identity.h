#pragma once
// The identity exchange: "in" and the 103-byte reply frame.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "comm/error.h"
#include "comm/receive_parser.h"

namespace quorvan {

class CComm;
class CommOwner;
class StatusView;
class View;
struct DetectorSession;

inline constexpr std::array<uint8_t, 3> kIdentityRequest{0x69, 0x6E, 0x0D};  // "in" CR

// Frame offsets.
inline constexpr size_t kModelOffset = 3, kModelLength = 10;
inline constexpr size_t kFirmwareOffset = 13, kDatabaseOffset = 21, kLoaderOffset = 29;
inline constexpr size_t kVersionLength = 8;
inline constexpr size_t kSettingsOffset = 38;
inline constexpr size_t kChecksumOffset = 101;

// Low 8 bits of the sum of bytes 1 to 100.
uint8_t FrameChecksum(std::span<const uint8_t, kReplyFrameSize> frame);
bool CheckReplyFrame(std::span<const uint8_t, kReplyFrameSize> frame);

struct QueryStats {
  int requests = 0;  // identity requests written
  int polls = 0;     // polls made
  Error write_error; // the last request that did not go out (a stalled line), if any
};

// Configures and opens the session's port (a message box "Fail COM PORT
// connect/..." when the open fails), gives it `owner` as the receiver of
// text, and sets the connected flag. Does nothing while DetectorPort is 0.
void ConnectDetector(DetectorSession& session, StatusView& view, CommOwner* owner = nullptr);

// Sends "in" and polls DeviceReply; a valid frame or nothing. Ends at once
// with nothing when the port is lost (the port's LinkError() says so).
std::optional<ReplyFrame> QueryIdentity(CComm& comm, QueryStats* stats = nullptr);

struct IdentityTexts {
  std::string model, firmware, database, loader;  // UTF-8, byte for code point
};
// A field as display text: each byte one code point, ending at the field's end
// or its first zero byte.
std::string DecodeDeviceText(std::span<const uint8_t> field);
IdentityTexts DecodeIdentity(const ReplyFrame& frame);
std::array<uint8_t, 16> SettingsBytesOf(const ReplyFrame& frame);

// Puts the four texts into the information boxes; returns the model text.
std::string ShowIdentity(const ReplyFrame& frame, View& view);

bool ModelMatches(std::string_view model_text, std::string_view build_model_id);

}  // namespace quorvan
