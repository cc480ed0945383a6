#pragma once
// What a stream must put on the wire, described as flat memory: the image the
// detector ends up with, and the checks every stream's packets must pass.

#include <gtest/gtest.h>

#include <algorithm>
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

inline std::span<const uint8_t> Data(const std::vector<uint8_t>& packet) {
  return std::span<const uint8_t>(packet).subspan(3, kPacketDataSize);
}

// Checks a stream's writes from its header through "q": every packet well
// formed and numbered in order, the header's length, the data equal to
// `blocks` (flat), then for the firmware stream the settings packet, and the
// end frame. Returns the settings packet's data (firmware) for more checks.
inline std::vector<uint8_t> ExpectStream(const std::vector<std::vector<uint8_t>>& writes,
                                         uint32_t length_value, std::span<const uint8_t> blocks,
                                         bool firmware) {
  const size_t block_count = blocks.size() / kPacketDataSize;
  const size_t packets = 1 + block_count + (firmware ? 1 : 0);
  EXPECT_EQ(writes.size(), packets + 2) << "packets, end frame, \"q\"";
  if (writes.size() != packets + 2) return {};
  for (size_t k = 0; k < packets; ++k) {
    const auto& p = writes[k];
    EXPECT_EQ(p.size(), kPacketSize) << "packet " << k;
    if (p.size() != kPacketSize) return {};
    EXPECT_EQ(CheckPacket(std::span<const uint8_t, kPacketSize>(p.data(), kPacketSize)), PacketCheck::Ok)
        << "packet " << k;
    EXPECT_EQ(p[1], k & 0xFF) << "packet " << k;
  }
  const auto header = HeaderData(length_value);
  EXPECT_TRUE(std::ranges::equal(Data(writes[0]), header));
  for (size_t x = 0; x < block_count; ++x) {
    EXPECT_TRUE(std::ranges::equal(Data(writes[x + 1]), blocks.subspan(x * kPacketDataSize, kPacketDataSize)))
        << "image block " << x;
  }
  const uint8_t last_number = static_cast<uint8_t>((packets - 1) & 0xFF);
  EXPECT_EQ(writes[packets], (std::vector<uint8_t>{kEot, firmware ? last_number : uint8_t{0xFF}}));
  EXPECT_EQ(writes[packets + 1], (std::vector<uint8_t>{'q', '\r'}));
  if (!firmware) return {};
  auto settings = Data(writes[packets - 1]);
  return {settings.begin(), settings.end()};
}

}  // namespace quorvan::testing
