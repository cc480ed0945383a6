/*
 * Converts between Windows COM port numbers and the names they go by. It builds the name a number
 * is opened by, parses the accepted spellings back to a number, and counts two names as one port
 * when the texts match or both parse to the same number. Letter case is ignored for ASCII only.
 */
#include "comm/com_port_name.h"

namespace quorvan {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr std::string_view kComPrefix = "COM";
// Numbers up to this one get the plain name: 4 gives "COM4", while 12 gives the namespace form of
// "COM12".
constexpr uint8_t kLastPlainComName = 4;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

std::string ComDeviceName(uint8_t port_number) {
  std::string name = port_number <= kLastPlainComName ? std::string() : std::string(kDeviceNamespace);
  name += kComPrefix;
  name += std::to_string(port_number);
  return name;
}

std::optional<uint8_t> ComPortNumber(std::string_view name) {
  // The namespace prefix must match exactly, while "COM" is matched in any case.
  if (name.substr(0, kDeviceNamespace.size()) == kDeviceNamespace) {
    name.remove_prefix(kDeviceNamespace.size());
  } else if (name.ends_with(':')) {
    // The DOS device form, which opens the same port; the device namespace
    // has no such form.
    name.remove_suffix(1);
  }
  if (!StartsWithNoCase(name, kComPrefix)) return std::nullopt;
  const std::string_view digits = name.substr(kComPrefix.size());
  // "COM0" and "COM07" are refused here. "COM999" passes this check but is refused by the range
  // check below. A namespace name with a trailing colon keeps its colon and fails on the digit
  // check.
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<uint8_t>(value);
}

bool SamePortName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::optional<uint8_t> com_a = ComPortNumber(a);
  // A text that is not a COM name matches only an identical text. A nullopt from b never equals a
  // number.
  return com_a && com_a == ComPortNumber(b);
}

}  // namespace quorvan
