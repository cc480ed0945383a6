/*
 * Builds and checks the transfer's fixed-size packets: start byte, block number and its
 * complement, data area, then the CRC-16 of the data area, high byte first. BuildPacket and
 * CheckPacket work on the same layout, and HeaderData and HeaderLength on the same length
 * encoding, so a change to one side must be made in the other.
 */
#include "update/packet.h"

#include <algorithm>

namespace quorvan {

TransferPacket BuildPacket(uint16_t block_counter, std::span<const uint8_t, kPacketDataSize> data) {
  TransferPacket packet;
  // Only the low byte of the counter goes out: counter 256 is sent as block number 0, with
  // complement 0xFF.
  const auto number = static_cast<uint8_t>(block_counter & 0xFF);
  packet[0] = kStx;
  packet[1] = number;
  packet[2] = static_cast<uint8_t>(~number);
  std::copy(data.begin(), data.end(), packet.begin() + 3);
  const uint16_t crc = Crc16(data);
  packet[kPacketSize - 2] = static_cast<uint8_t>(crc >> 8);
  packet[kPacketSize - 1] = static_cast<uint8_t>(crc & 0xFF);
  return packet;
}

PacketData FillData() {
  PacketData data;
  data.fill(kFillByte);
  return data;
}

PacketData HeaderData(uint32_t length) {
  PacketData data = FillData();
  // Little-endian: length 153600 (0x25800) gives bytes 00 58 02 00.
  for (size_t i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(length >> (8 * i));
  return data;
}

PacketData SettingsData(const SettingsSnapshot& snapshot) {
  PacketData data = FillData();
  const auto& marker = snapshot.apply ? kApplyMarker : kPassMarker;
  std::copy(marker.begin(), marker.end(), data.begin());
  const auto bytes = snapshot.settings.Bytes();
  std::copy(bytes.begin(), bytes.end(), data.begin() + kMarkerSize);
  return data;
}

uint32_t HeaderLength(std::span<const uint8_t, kPacketDataSize> data) {
  return uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) |
         (uint32_t{data[3]} << 24);
}

PacketCheck CheckPacket(std::span<const uint8_t, kPacketSize> packet) {
  // The checks run in this order, so a packet with several faults reports only the first.
  if (packet[0] != kStx) return PacketCheck::NoStx;
  if (static_cast<uint8_t>(~packet[1]) != packet[2]) return PacketCheck::BadComplement;
  const uint16_t crc = Crc16(packet.subspan<3, kPacketDataSize>());
  if (packet[kPacketSize - 2] != (crc >> 8) || packet[kPacketSize - 1] != (crc & 0xFF)) {
    return PacketCheck::BadCrc;
  }
  return PacketCheck::Ok;
}

}  // namespace quorvan
