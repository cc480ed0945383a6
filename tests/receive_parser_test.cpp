#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "comm/receive_parser.h"

namespace quorvan {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame whose bytes are easy to tell apart: 0x02, then 1, 2, 3, ... with
// no further 0x02 unless a test puts one in.
Bytes Frame(uint8_t seed = 0x10) {
  Bytes f(kReplyFrameSize);
  f[0] = kFrameStart;
  for (size_t i = 1; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed + i) == kFrameStart ? 0x7F : static_cast<uint8_t>(seed + i);
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Slice(const Bytes& b, size_t from, size_t count) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

TEST(ReceiveParser, FrameModeCollectsFramesFromAnyChunking) {
  const Bytes a = Frame(0x10), b = Frame(0x40);
  Bytes inner = Frame(0x20);
  inner[50] = kFrameStart;
  inner[70] = kFrameStart;

  struct Case {
    std::string name;
    std::vector<Bytes> chunks;
    std::vector<size_t> frames_after_chunk;  // frames completed by each chunk
    std::vector<Bytes> frames;               // all frames, in order
    size_t pending_at_end;
    bool collecting_at_end;
  };
  const std::vector<Case> cases = {
      {"garbage byte before the frame", {Cat({{0x55}, a})}, {1}, {a}, 0, false},
      {"split 40/40/23", {Slice(a, 0, 40), Slice(a, 40, 40), Slice(a, 80, 23)}, {0, 0, 1}, {a}, 0, false},
      {"second start byte opens a new frame",
       {Cat({a, {kFrameStart, 1, 2, 3, 4, 5, 6}})}, {1}, {a}, 7, true},
      {"0x02 inside a frame is data", {inner}, {1}, {inner}, 0, false},
      {"two frames in one chunk", {Cat({a, b})}, {2}, {a, b}, 0, false},
      {"garbage between frames", {Cat({a, {0x00, 0x55, 0xFF, 0x03}, b})}, {2}, {a, b}, 0, false},
      {"garbage across chunks, frame split at its start byte",
       {{0x11, 0x22}, {0x33}, Slice(a, 0, 1), Slice(a, 1, 102)}, {0, 0, 0, 1}, {a}, 0, false},
      {"one byte at a time", {}, {}, {a}, 0, false},
      {"only garbage", {{0x00, 0x03, 0xAA, 0x55}}, {0}, {}, 0, false},
  };

  for (Case c : cases) {
    if (c.name == "one byte at a time") {
      for (uint8_t byte : a) c.chunks.push_back({byte});
      c.frames_after_chunk.assign(a.size(), 0);
      c.frames_after_chunk.back() = 1;
    }
    ReceiveParserState state;
    std::vector<Bytes> got;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      ParseOutput out = ParseChunk(state, false, c.chunks[i]);
      EXPECT_TRUE(out.text.empty()) << c.name;
      EXPECT_EQ(out.frames.size(), c.frames_after_chunk[i]) << c.name << ", chunk " << i;
      for (const ReplyFrame& f : out.frames) got.emplace_back(f.begin(), f.end());
    }
    EXPECT_EQ(got, c.frames) << c.name;
    EXPECT_EQ(state.pending.size(), c.pending_at_end) << c.name;
    EXPECT_EQ(state.collecting, c.collecting_at_end) << c.name;
  }
}

TEST(ReceiveParser, TextModeExpandsLineFeedsAndEndsWithZero) {
  Bytes all_values(256);
  std::iota(all_values.begin(), all_values.end(), 0);
  Bytes all_expanded;
  for (uint8_t v : all_values) {
    if (v == 0x0A) all_expanded.push_back(0x0D);
    all_expanded.push_back(v);
  }
  all_expanded.push_back(0x00);

  struct Case {
    std::string name;
    Bytes chunk;
    Bytes text;
  };
  const std::vector<Case> cases = {
      {"OK LF", {0x4F, 0x4B, 0x0A}, {0x4F, 0x4B, 0x0D, 0x0A, 0x00}},
      {"CR LF", {0x0D, 0x0A}, {0x0D, 0x0D, 0x0A, 0x00}},
      {"every other byte unchanged", all_values, all_expanded},
      // A full chunk of line feeds grows to twice its size plus the zero:
      // all of it is handed over.
      {"200 line feeds", Bytes(200, 0x0A), [] {
         Bytes t;
         for (int i = 0; i < 200; ++i) t.insert(t.end(), {0x0D, 0x0A});
         t.push_back(0x00);
         return t;
       }()},
  };
  for (const Case& c : cases) {
    ReceiveParserState state;
    ParseOutput out = ParseChunk(state, true, c.chunk);
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_TRUE(out.frames.empty()) << c.name;
    EXPECT_TRUE(state.pending.empty()) << c.name;
  }
}

TEST(ReceiveParser, UnfinishedFrameGoesOutAheadOfTheFirstText) {
  ReceiveParserState state;
  const Bytes start = {0x55, kFrameStart, 0xAA, 0x55, 0x4B, 0x0A};  // 0x55 is dropped
  EXPECT_TRUE(ParseChunk(state, false, start).frames.empty());
  ASSERT_TRUE(state.collecting);

  ParseOutput first = ParseChunk(state, true, Bytes{'O', 'K', 0x0A});
  // The frame's bytes as they arrived (its line feed not widened), then the text.
  EXPECT_EQ(first.text, (Bytes{kFrameStart, 0xAA, 0x55, 0x4B, 0x0A, 'O', 'K', 0x0D, 0x0A, 0x00}));
  EXPECT_FALSE(state.collecting);

  ParseOutput second = ParseChunk(state, true, Bytes{'A'});
  EXPECT_EQ(second.text, (Bytes{'A', 0x00}));
}

// The reader abandons a frame when it asks again. Its bytes stay until the
// next start byte replaces them, so text mode still hands them over first.
TEST(ReceiveParser, AbandonedFrameKeepsItsBytesUntilTheNextStart) {
  ReceiveParserState state;
  ParseChunk(state, false, Bytes{kFrameStart, 0x31, 0x32});
  AbandonFrame(state);
  EXPECT_FALSE(state.collecting);
  EXPECT_EQ(ParseChunk(state, true, Bytes{0x41}).text, (Bytes{kFrameStart, 0x31, 0x32, 0x41, 0x00}));

  ReceiveParserState again;
  ParseChunk(again, false, Bytes{kFrameStart, 0x31, 0x32});
  AbandonFrame(again);
  ParseChunk(again, false, Bytes{0x77, kFrameStart, 0x33});  // 0x77 dropped, a new frame starts
  EXPECT_EQ(ParseChunk(again, true, Bytes{0x41}).text, (Bytes{kFrameStart, 0x33, 0x41, 0x00}));
}

}  // namespace
}  // namespace quorvan
