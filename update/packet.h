#pragma once
// The data areas of the transfer protocol's packets, shared by the sender and
// the simulated detector's loader. Every byte a rule does not set is 0xFF.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/settings_block.h"
#include "update/transfer.h"

namespace quorvan {

using PacketData = std::array<uint8_t, kPacketDataSize>;

inline constexpr uint8_t kFillByte = 0xFF;
inline constexpr size_t kMarkerSize = 4;
inline constexpr std::array<uint8_t, kMarkerSize> kLoaderMarker{'B', 'O', 'O', 'T'};
inline constexpr std::array<uint8_t, kMarkerSize> kApplyMarker{'A', 'P', 'L', 'Y'};
inline constexpr std::array<uint8_t, kMarkerSize> kPassMarker{'P', 'A', 'S', 'S'};
// Marker plus the sixteen setting bytes.
inline constexpr size_t kSettingsPayloadSize = kMarkerSize + kSettingsCount;
// The sound stream's end frame carries this in place of a block number.
inline constexpr uint8_t kSoundEndByte = 0xFF;

inline constexpr std::string_view kFirmwareCommand = "up";
inline constexpr std::string_view kSoundCommand = "sd";
inline constexpr std::string_view kCloseCommand = "q";

PacketData FillData();
// The stream's length value, 32-bit little-endian, in bytes 0 to 3.
PacketData HeaderData(uint32_t length);
// "APLY" or "PASS", then the sixteen setting bytes in record order.
PacketData SettingsData(const SettingsSnapshot& snapshot);

uint32_t HeaderLength(std::span<const uint8_t, kPacketDataSize> data);

enum class PacketCheck { Ok, NoStx, BadComplement, BadCrc };
// STX, block number against its complement, CRC of the data area.
PacketCheck CheckPacket(std::span<const uint8_t, kPacketSize> packet);

inline std::span<const uint8_t, kPacketDataSize> PacketPayload(const TransferPacket& packet) {
  return std::span<const uint8_t, kPacketDataSize>(packet.data() + 3, kPacketDataSize);
}

}  // namespace quorvan
