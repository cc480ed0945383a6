#pragma once
// The texts the serial link shows (what each kind of error is called, how an
// error's parts are put together), in one table, and how every layer's
// table fills its "{name}" slots. Byte for byte what users and their
// scripts know.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace quorvan {

namespace comm_messages {

// What each ErrorCode is called when nothing more is known.
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kNotFound = "no such port or file";
inline constexpr std::string_view kPermissionDenied = "permission denied";
inline constexpr std::string_view kBusy = "busy (held by another program)";
inline constexpr std::string_view kNotSerial = "not a serial device";
inline constexpr std::string_view kTimeout = "no reply within the time limit";
inline constexpr std::string_view kDeviceLost = "device lost";
inline constexpr std::string_view kRefused = "refused by the detector";
inline constexpr std::string_view kStopped = "stopped on request";
inline constexpr std::string_view kIo = "input/output error";
inline constexpr std::string_view kUnknownError = "unknown error";

// An error's parts: "{cause} ({hint})"; "{context}: {cause}", where an
// outer context goes in front of an inner one the same way.
inline constexpr std::string_view kCauseWithHint = "{cause} ({hint})";
inline constexpr std::string_view kInContext = "{context}: {cause}";

// The link's own.
inline constexpr std::string_view kOpenComNumber = "open COM{number}";
inline constexpr std::string_view kMonitorDidNotStop = "the serial monitor did not stop";

}  // namespace comm_messages

// `text` with each "{name}" slot of `values` filled in, left to right; a
// value is not looked into for slots, and an unknown slot stays as it is.
using Slot = std::pair<std::string_view, std::string_view>;
std::string FillSlots(std::string_view text, std::span<const Slot> values);
inline std::string FillSlots(std::string_view text, std::initializer_list<Slot> values) {
  return FillSlots(text, std::span<const Slot>(values.begin(), values.size()));
}

}  // namespace quorvan
