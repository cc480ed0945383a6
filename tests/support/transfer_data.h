#pragma once
// Test data for streams: reproducible byte patterns, and the image a
// firmware stream must leave in the detector, described as flat memory.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "update/packet.h"
#include "update/transfer.h"

namespace quorvan::testing {

inline std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  // Never end on 0xFF, so a receiver that trims the fill finds the last byte.
  if (!bytes.empty() && bytes.back() == 0xFF) bytes.back() = 0x5A;
  return bytes;
}

// The firmware image: the file padded to whole blocks, 0xFF up to the image
// size, and when the loader's start block lies in the fill, "BOOT" and the
// loader from image block 204 on (cut at the image's end).
inline std::vector<uint8_t> ExpectedImage(std::span<const uint8_t> firmware,
                                          const std::optional<std::vector<uint8_t>>& loader,
                                          uint32_t image_size) {
  const size_t b = (firmware.size() + kPacketDataSize - 1) / kPacketDataSize;
  const size_t n = image_size / kPacketDataSize;
  std::vector<uint8_t> image(std::max(b, n) * kPacketDataSize, 0xFF);
  std::copy(firmware.begin(), firmware.end(), image.begin());
  if (loader && !loader->empty() && b <= kLoaderStartBlock && kLoaderStartBlock < n) {
    const size_t start = kLoaderStartBlock * kPacketDataSize;
    const size_t room = n * kPacketDataSize - start;
    std::vector<uint8_t> placed(kMarkerSize + loader->size());
    std::copy(kLoaderMarker.begin(), kLoaderMarker.end(), placed.begin());
    std::copy(loader->begin(), loader->end(), placed.begin() + kMarkerSize);
    std::copy_n(placed.begin(), std::min(room, placed.size()), image.begin() + static_cast<std::ptrdiff_t>(start));
  }
  return image;
}

}  // namespace quorvan::testing
