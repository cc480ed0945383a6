#pragma once
// Port numbers and the names Windows gives serial ports. On Windows the
// number is the port: COM7 is 7, with no table in between.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvan {

// The device name a port number is opened by: "COM1" to "COM4" as they are,
// from 5 on in the device namespace ("\\.\COM5"), since only COM1 to COM9
// are reserved names outside it. The longest name, "\\.\COM255", has 10
// characters.
std::string ComDeviceName(uint8_t port_number);

// The port number a user's or the platform's name gives: "COM7", "\\.\COM7",
// "COM7:" or the same in any letter case, 1 to 255, decimal without leading
// zeros.
// Anything else is no COM port name (nullopt).
std::optional<uint8_t> ComPortNumber(std::string_view name);

// Whether two names name one port: the same text, or two spellings of one
// COM port ("COM5", "\\.\COM5").
bool SamePortName(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix`, ASCII letters of either case alike:
// Windows names its ports and devices without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace quorvan
