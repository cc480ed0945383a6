#pragma once
// The simulated detector's identity frame: 103 bytes, "in" answered with it,
// and the settings it reports after taking an "APLY" block.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sim/wire.h"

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
wire::Frame BuildIdentityFrame(const Identity& identity);

// What a detector of a model is, by its model field (padded or not): how
// large its firmware image is, and which ATO setting it has, the speed
// (reported in byte 15 of the settings) or the search radius (byte 0).
struct DetectorModel {
  uint32_t image_size = 0x39FFF;
  bool speed_list = false;
};
DetectorModel ModelOf(std::string_view model);

// The models a simulated detector knows, by their model field. Its own
// reading of them, kept apart from the program's table so that a mistake in
// one shows against the other (a test holds the two together).
struct KnownModel {
  std::string_view id;  // 10 characters, space padded
  DetectorModel model;
};
std::span<const KnownModel> KnownModels();

// The reply bytes that carry the stored values of a received settings block,
// for a detector of `model` (the model field, padded or not). A value that no
// reply byte can carry, and the ATO setting the model does not have, keep the
// byte of `previous`.
std::array<uint8_t, 16> ReplySettingsFor(const std::array<uint8_t, 16>& values,
                                         const std::array<uint8_t, 16>& previous,
                                         std::string_view model);

}  // namespace quorvan::sim
