/*
 * Fills "{name}" slots by copying the text up to each '{' and testing the slots there in their
 * given order; the first slot that matches wins.
 */
#include "comm/messages.h"

#include <algorithm>

namespace quorvan {

std::string FillSlots(std::string_view text, std::span<const Slot> values) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text, at, open - at);
    at = open;
    bool filled = false;
    for (const auto& [slot, value] : values) {
      if (text.substr(open).starts_with(slot)) {
        out += value;
        at = open + slot.size();
        filled = true;
        break;
      }
    }
    // No slot matches at this '{', so it is copied alone and the scan resumes just past it, which
    // leaves an unknown slot as written.
    if (!filled) {
      out += '{';
      ++at;
    }
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

}  // namespace quorvan
