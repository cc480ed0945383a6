#pragma once
// What the detector sends after the opening sequence, kept for the session
// in one place for every window: each chunk the serial monitor hands over
// up to its first zero byte, the latest part only.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvan {

// One received chunk: at most this many bytes up to its first zero byte.
inline constexpr size_t kReceivedChunkChars = 1024;
// The received text has no control of its own in the window's layout; the
// session keeps the latest part of it, this long at most.
inline constexpr size_t kReceivedTextKeptChars = 32768;

// One received chunk as kept: each byte one character of the same value
// (Latin-1 when a window shows it), no code page.
std::string_view ReceivedChunk(std::span<const uint8_t> text);

class ReceivedTextBuffer {
 public:
  void Append(std::span<const uint8_t> text);
  // One byte a character.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quorvan
