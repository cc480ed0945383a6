// Reply frames as the monitor gathers them from any bytes, then checked and
// decoded the way the identity query and `quorvan-cli info` do. Checks:
//   - CheckReplyFrame accepts exactly the frames with both markers, the end
//     byte and the right checksum;
//   - every text is the field's bytes up to its first zero, one code point
//     each, as valid UTF-8, and no longer than its field;
//   - the settings are bytes 38 to 53; the model matches the build only when
//     its field is the build's identity byte for byte;
//   - the --json object built from the texts is valid JSON.
// The first input byte can repair the markers and the checksum, so the
// decoding of valid frames with any content is reached at once.

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "comm/receive_parser.h"
#include "device/identity.h"
#include "device/model.h"

namespace {

using quorvan::ReplyFrame;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Decodes UTF-8 (strictly: shortest forms, no surrogates); false when invalid.
bool DecodeUtf8(std::string_view text, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) return false;
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    out->push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

void CheckText(const std::string& text, std::span<const uint8_t> field) {
  std::u32string code_points;
  Check(DecodeUtf8(text, &code_points));
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  Check(code_points.size() == n);
  for (size_t i = 0; i < n; ++i) Check(code_points[i] == field[i]);
}

// A JSON value grammar small enough for what the writer emits: an object of
// string keys with string, number, boolean or array values.
class JsonChecker {
 public:
  explicit JsonChecker(std::string_view s) : s_(s) {}
  bool Document() { return Value() && pos_ == s_.size(); }

 private:
  bool Value() {
    if (pos_ >= s_.size()) return false;
    const char c = s_[pos_];
    if (c == '{') return Container('}', true);
    if (c == '[') return Container(']', false);
    if (c == '"') return String();
    if (Literal("true") || Literal("false") || Literal("null")) return true;
    return Number();
  }
  bool Container(char close, bool object) {
    ++pos_;
    if (Eat(close)) return true;
    do {
      if (object && !(String() && Eat(':'))) return false;
      if (!Value()) return false;
    } while (Eat(','));
    return Eat(close);
  }
  bool String() {
    if (!Eat('"')) return false;
    std::string raw;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      const auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c < 0x20) return false;
      if (c != '\\') {
        raw.push_back(static_cast<char>(c));
        continue;
      }
      if (pos_ >= s_.size()) return false;
      const char e = s_[pos_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++pos_) {
          if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_]))) return false;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return false;
      }
    }
    std::u32string ignored;
    return Eat('"') && DecodeUtf8(raw, &ignored);
  }
  bool Number() {
    const size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    return pos_ > start && std::isdigit(static_cast<unsigned char>(s_[pos_ - 1]));
  }
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool Eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view s_;
  size_t pos_ = 0;
};

void CheckFrame(const ReplyFrame& frame) {
  uint8_t sum = 0;
  for (size_t i = 1; i <= 100; ++i) sum = static_cast<uint8_t>(sum + frame[i]);
  const bool valid = frame[0] == 0x02 && frame[102] == 0x03 && frame[1] == 0xAA && frame[2] == 0x55 &&
                     frame[101] == sum;
  Check(quorvan::FrameChecksum(frame) == sum);
  Check(quorvan::CheckReplyFrame(frame) == valid);

  const std::span<const uint8_t> bytes(frame);
  const quorvan::IdentityTexts texts = quorvan::DecodeIdentity(frame);
  CheckText(texts.model, bytes.subspan(3, 10));
  CheckText(texts.firmware, bytes.subspan(13, 8));
  CheckText(texts.database, bytes.subspan(21, 8));
  CheckText(texts.loader, bytes.subspan(29, 8));

  const std::array<uint8_t, 16> settings = quorvan::SettingsBytesOf(frame);
  for (size_t i = 0; i < settings.size(); ++i) Check(settings[i] == frame[38 + i]);

  const std::string_view build = quorvan::BuildModelId();
  const bool same_bytes = std::equal(build.begin(), build.end(), frame.begin() + 3,
                                     [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
  Check(quorvan::ModelMatches(texts.model, build) == same_bytes);

  const std::string json = quorvan::JsonText({{"model", texts.model},
                                                   {"firmware", texts.firmware},
                                                   {"database", texts.database},
                                                   {"loader", texts.loader},
                                                   {"settings", settings},
                                                   {"model_matches", same_bytes}});
  Check(JsonChecker(json).Document());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t repair = data[0];
  quorvan::ReceiveParserState state;
  const quorvan::ParseOutput out =
      quorvan::ParseChunk(state, false, std::span<const uint8_t>(data + 1, size - 1));
  for (ReplyFrame frame : out.frames) {
    if (repair & 0x01) {
      frame[1] = 0xAA;
      frame[2] = 0x55;
      frame[102] = 0x03;
    }
    if (repair & 0x02) frame[101] = quorvan::FrameChecksum(frame);
    CheckFrame(frame);
  }
  return 0;
}
