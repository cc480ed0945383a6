#pragma once
// The receive parser: a pure function of its state and the bytes of a chunk.
// Frame mode gathers 103-byte reply frames that start at 0x02 (a frame ends by
// its count alone); text mode expands each line feed to CR LF and ends the
// text with a zero byte. No I/O here, so it can be table-tested and fuzzed.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvan {

inline constexpr size_t kReplyFrameSize = 103;
inline constexpr uint8_t kFrameStart = 0x02;
using ReplyFrame = std::array<uint8_t, kReplyFrameSize>;

struct ReceiveParserState {
  bool collecting = false;            // inside a frame
  std::vector<uint8_t> pending;       // frame bytes collected so far
};

struct ParseOutput {
  std::vector<ReplyFrame> frames;     // complete frames, in arrival order
  // Text mode: the text handed to the owner, already expanded and ending in
  // one 0x00 (so its size counts the zero byte). Bytes of a frame left
  // unfinished when the mode switched come first. Empty in frame mode.
  std::vector<uint8_t> text;
};

// The reader abandoned the frame being collected (it asked again): the next
// 0x02 starts a new one. Its bytes stay where they are until then, so a frame
// left unfinished when text mode starts still goes out ahead of the first
// text, as the original's receive buffer kept it.
void AbandonFrame(ReceiveParserState& state);

// text_mode is the value of ReceiveAsText read once at the start of a chunk.
ParseOutput ParseChunk(ReceiveParserState& state, bool text_mode,
                       std::span<const uint8_t> chunk);

}  // namespace quorvan
