/*
 * Cuts each chunk at its first zero byte and at 1024 bytes, then appends it to a buffer trimmed
 * from the front to 32768 bytes.
 */
#include "app/received_text.h"

#include <algorithm>

namespace quorvan {

std::string_view ReceivedChunk(std::span<const uint8_t> text) {
  const size_t limit = std::min(text.size(), kReceivedChunkChars);
  // A 2000-byte chunk with no zero keeps 1024 bytes; a zero at index 5 keeps 5.
  const auto end = std::find(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(limit), uint8_t{0});
  return std::string_view(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(end - text.begin()));
}

void ReceivedTextBuffer::Append(std::span<const uint8_t> text) {
  text_ += ReceivedChunk(text);
  if (text_.size() > kReceivedTextKeptChars) text_.erase(0, text_.size() - kReceivedTextKeptChars);
}

}  // namespace quorvan
