#pragma once
// The checks every stream's packets must pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "support/transfer_data.h"
#include "update/packet.h"
#include "update/transfer.h"

namespace quorvan::testing {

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
