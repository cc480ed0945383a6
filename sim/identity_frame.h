#pragma once
// The simulated detector's identity frame: 103 bytes, "in" answered with it.

#include <array>
#include <cstdint>
#include <string>

#include "comm/receive_parser.h"

namespace quorvan::sim {

struct Identity {
  std::string model = "K-310     ";  // up to 10 bytes, space padded by the builder
  std::string firmware = "1.00";     // up to 8 bytes, zero padded
  std::string database = "26.11";
  std::string loader = "2.1";
  // As the reply carries them: some fields as list positions, the others as
  // values. These show the lists' default items.
  std::array<uint8_t, 16> settings{4, 2, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80};
};

// A valid frame: 0x02 0xAA 0x55, the fields, checksum, 0x03.
ReplyFrame BuildIdentityFrame(const Identity& identity);

// The reply bytes that carry the stored values of a received settings block,
// for a detector of `model` (the model field, padded or not). A value that no
// reply byte can carry, and the field the model shows no list for, keep the
// byte of `previous`.
std::array<uint8_t, 16> ReplySettingsFor(const std::array<uint8_t, 16>& values,
                                         const std::array<uint8_t, 16>& previous,
                                         const std::string& model);

}  // namespace quorvan::sim
