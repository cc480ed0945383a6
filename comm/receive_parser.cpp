#include "comm/receive_parser.h"

#include <algorithm>

namespace quorvan {

void AbandonFrame(ReceiveParserState& state) { state.collecting = false; }

ParseOutput ParseChunk(ReceiveParserState& state, bool text_mode, std::span<const uint8_t> chunk) {
  ParseOutput out;
  if (text_mode) {
    // A frame left unfinished when the mode switched goes out first, as it
    // arrived; then the chunk with each line feed widened to CR LF.
    out.text.reserve(state.pending.size() + 2 * chunk.size() + 1);
    out.text.assign(state.pending.begin(), state.pending.end());
    for (uint8_t b : chunk) {
      if (b == 0x0A) out.text.push_back(0x0D);
      out.text.push_back(b);
    }
    out.text.push_back(0x00);
    state.pending.clear();
    state.collecting = false;
    return out;
  }

  for (uint8_t b : chunk) {
    if (!state.collecting) {
      if (b != kFrameStart) continue;
      state.collecting = true;
      state.pending.clear();
      state.pending.push_back(b);
      continue;
    }
    state.pending.push_back(b);
    if (state.pending.size() == kReplyFrameSize) {
      ReplyFrame frame;
      std::copy(state.pending.begin(), state.pending.end(), frame.begin());
      out.frames.push_back(frame);
      state.collecting = false;
      state.pending.clear();
    }
  }
  return out;
}

}  // namespace quorvan
