// Feeds the receive parser chunks of any size in either mode, switching modes
// mid-stream and abandoning frames the way the identity query does, and checks
// what the parser promises:
//   - every frame starts with 0x02 and holds 103 bytes;
//   - in frame mode no byte is invented or reordered: the frames and the new
//     partial frame are exactly the old partial frame followed by the chunk
//     without the bytes that arrive outside a frame and are not 0x02;
//   - in text mode no byte is lost: the text is the unfinished frame, then the
//     chunk with each line feed widened to CR LF, then exactly one zero.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "comm/receive_parser.h"

namespace {

using quorvan::kFrameStart;
using quorvan::kReplyFrameSize;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckFrameMode(const std::vector<uint8_t>& before, const std::vector<uint8_t>& chunk,
                    const quorvan::ParseOutput& out, const quorvan::ReceiveParserState& state) {
  Check(out.text.empty());
  // The bytes the parser must keep, in order: a byte outside a frame is kept
  // only when it starts one.
  std::vector<uint8_t> expected = before;
  size_t in_frame = before.size();
  for (uint8_t b : chunk) {
    if (in_frame == 0 && b != kFrameStart) continue;
    expected.push_back(b);
    in_frame = (in_frame + 1) % kReplyFrameSize;
  }
  std::vector<uint8_t> got;
  for (const quorvan::ReplyFrame& frame : out.frames) {
    Check(frame[0] == kFrameStart);
    got.insert(got.end(), frame.begin(), frame.end());
  }
  got.insert(got.end(), state.pending.begin(), state.pending.end());
  Check(got == expected);
  Check(state.pending.size() == in_frame);
  Check(state.collecting == !state.pending.empty());
  Check(state.pending.empty() || state.pending[0] == kFrameStart);
}

void CheckTextMode(const std::vector<uint8_t>& before, const std::vector<uint8_t>& chunk,
                   const quorvan::ParseOutput& out, const quorvan::ReceiveParserState& state) {
  Check(out.frames.empty());
  std::vector<uint8_t> expected = before;
  for (uint8_t b : chunk) {
    if (b == 0x0A) expected.push_back(0x0D);
    expected.push_back(b);
  }
  expected.push_back(0x00);
  Check(out.text == expected);
  Check(!state.collecting && state.pending.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  quorvan::ReceiveParserState state;
  while (input.remaining_bytes() > 0) {
    const uint8_t control = input.ConsumeIntegral<uint8_t>();
    const bool text_mode = (control & 0x01) != 0;
    // What the monitor does when the identity query asks for a fresh frame.
    if ((control & 0x02) != 0) {
      state.collecting = false;
      state.pending.clear();
    }
    // The monitor hands over at most 200 bytes at a time; longer chunks cost
    // nothing here and reach the same code.
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, 400);
    const std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(length);
    const std::vector<uint8_t> before = state.pending;
    const quorvan::ParseOutput out = quorvan::ParseChunk(state, text_mode, chunk);
    if (text_mode) {
      CheckTextMode(before, chunk, out, state);
    } else {
      CheckFrameMode(before, chunk, out, state);
    }
  }
  return 0;
}
