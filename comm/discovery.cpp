#include "comm/discovery.h"

namespace quorvan {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters, not bytes: the names are UTF-8 here and UTF-16 on the original
// platform, and the port-number limit counts characters.
size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

std::string_view DropLastChar(std::string_view text) {
  if (text.empty()) return text;
  size_t end = text.size() - 1;
  while (end > 0 && IsContinuationByte(text[end])) --end;
  return text.substr(0, end);
}

// Byte offset of character `index`, or the text's size when it has fewer.
size_t OffsetOfChar(std::string_view text, size_t index) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    if (chars == index) return i;
    ++chars;
  }
  return text.size();
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The decimal reading of the port-number text. At most four digits fit the
// text, so the value cannot overflow.
int32_t ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int32_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// The name ends at its first zero character, as a platform string does.
std::string_view UpToZero(std::string_view name) { return name.substr(0, name.find('\0')); }

}  // namespace

int32_t PortNumberFromName(std::string_view name) {
  name = UpToZero(name);
  const size_t marker = name.find(kPortMarker);
  // Without the marker the text is taken from the fourth character on
  // (position -1 + 4), which is always far longer than a port text.
  const std::string_view rest = marker == std::string_view::npos
                                    ? name.substr(OffsetOfChar(name, 3))
                                    : name.substr(marker + kPortMarker.size());
  if (CharCount(rest) > kPortTextMaxChars) return 0;
  return ReadDecimal(DropLastChar(rest));
}

int32_t FindDetectorPort(const DeviceNameList& devices) {
  if (devices.status == DeviceListStatus::kNoList) return 1;
  for (const std::string& raw : devices.names) {
    const std::string_view name = UpToZero(raw);
    if (name.find(kDetectorMatchText) != std::string_view::npos) return PortNumberFromName(name);
  }
  return devices.status == DeviceListStatus::kWalkError ? 1 : 0;
}

int32_t FindDetectorPort(DeviceList& devices) { return FindDetectorPort(devices.FriendlyNames()); }

std::string FoundPortName(const DeviceNameList& devices) {
  const int32_t number = FindDetectorPort(devices);
  return number > 0 ? "COM" + std::to_string(number) : std::string();
}

}  // namespace quorvan
