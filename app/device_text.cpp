#include "app/device_text.h"

#include <utility>

#include "app/messages.h"
#include "device/model.h"
#include "update/messages.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;
namespace {

void AppendHex(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that starts `text` (at least one byte),
// and its code point; a length of 0 when it is not one: a stray byte, a
// sequence cut short or too long, a surrogate, past U+10FFFF.
std::pair<size_t, char32_t> Utf8Sequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {1, lead};
  // The lead byte gives the length and the first bits; the shortest form
  // of each length starts at `least`.
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4) return {0, 0};
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  const char32_t least = kLeast[length];
  char32_t code = lead & (0x7Fu >> length);
  if (text.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(c)) return {0, 0};
    code = (code << 6) | (c & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, 0};
  return {length, code};
}

// Code points a terminal acts on or that reorder what it shows.
bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

std::string_view TrimmedRight(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

std::string EscapeDeviceText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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
      ++i;
    } else {
      // Nothing the decoder makes; shown as the byte it is rather than passed on.
      AppendHex(out, c);
    }
  }
  return out;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto [length, code] = Utf8Sequence(text);
    const size_t taken = length == 0 ? 1 : length;
    if (length == 0 || IsControl(code)) {
      for (size_t i = 0; i < taken; ++i) AppendHex(out, static_cast<unsigned char>(text[i]));
    } else {
      out.append(text.substr(0, taken));
    }
    text.remove_prefix(taken);
  }
  return out;
}

std::string OtherModelText(std::string_view model_text) {
  return FillSlots(msg::kOtherModel, {{"{model}", EscapeDeviceText(TrimmedRight(model_text))},
                                      {"{build}", TrimmedRight(BuildModelId())}});
}

}  // namespace quorvan
