/*
 * Makes text read from a device printable. Control bytes, DEL and lone high bytes become \xNN
 * escapes, and backslashes are doubled so that an escape cannot be confused with literal text.
 * Two-byte UTF-8 sequences for U+00A0..U+00FF pass through unchanged. OtherModelText uses this to
 * word a model mismatch.
 */
#include "cli/device_text.h"

#include "device/model.h"

namespace quorvan::cli {
namespace {

void AppendHex(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string_view TrimmedRight(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  // An empty or all-space text yields an empty view.
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

std::string EscapeDeviceText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // For example, a line feed byte 0x0A becomes "\x0a".
    if (c < 0x20 || c == 0x7F) {
      AppendHex(out, c);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               IsContinuation(static_cast<unsigned char>(text[i + 1]))) {
      // U+0080 to U+00FF: the device byte widened.
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (code < 0xA0) {
        AppendHex(out, code);
      } else {
        out.append(text.substr(i, 2));
      }
      // Skips the continuation byte just consumed.
      ++i;
    } else {
      // Nothing the decoder makes; shown as the byte it is rather than passed on.
      AppendHex(out, c);
    }
  }
  return out;
}

std::string OtherModelText(std::string_view model_text) {
  // Trailing spaces are trimmed from both names, and only the device's name is escaped.
  return "the detector is a \"" + EscapeDeviceText(TrimmedRight(model_text)) + "\", this build is for \"" +
         std::string(TrimmedRight(BuildModelId())) + "\"";
}

}  // namespace quorvan::cli
