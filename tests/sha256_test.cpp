// SHA-256 against the FIPS 180 examples, fed whole and in uneven pieces.

#include <gtest/gtest.h>

#include <string>

#include "update/sha256.h"

namespace quorvan {
namespace {

// Views the string's characters as bytes without copying; the span is valid only while the string
// lives.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Sha256, Fips180Examples) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Lengths at the padding's edges: 55 bytes fit one block, 56 need two.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Case& c : cases) {
    // At most 20 characters are traced, so the million-byte case prints a short label.
    SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)");
    Sha256 whole;
    whole.Update(Bytes(c.message));
    EXPECT_EQ(whole.FinishHex(), c.digest);

    // For the empty message the loop below never runs, so FinishHex follows no Update at all.
    Sha256 pieces;
    std::span<const uint8_t> rest = Bytes(c.message);
    // Piece sizes run 1, 4, 13, 40, 24, 73, 26 and onward, always from 1 to 97, so pieces cross
    // the 64-byte block edges at shifting offsets.
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 % 97 + 1) {
      // The last piece is cut down to what is left.
      const size_t take = std::min(piece, rest.size());
      pieces.Update(rest.first(take));
      rest = rest.subspan(take);
    }
    EXPECT_EQ(pieces.FinishHex(), c.digest);
  }
}

}  // namespace
}  // namespace quorvan
