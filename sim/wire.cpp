#include "sim/wire.h"

#include <algorithm>

namespace quorvan::sim::wire {

// The division itself: each message bit, most significant first, enters the
// 16-bit register, and the polynomial is subtracted whenever a one falls out
// of it. Slow and plain on purpose; the host computes the same thing another
// way.
uint16_t Crc16(std::span<const uint8_t> data) {
  constexpr uint16_t kPolynomial = 0x1021;
  uint16_t crc = 0;
  for (const uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool out = ((crc >> 15) & 1u) != ((byte >> bit) & 1u);
      crc = static_cast<uint16_t>(crc << 1);
      if (out) crc ^= kPolynomial;
    }
  }
  return crc;
}

PacketFault CheckPacket(PacketView packet) {
  if (packet[0] != kStx) return PacketFault::NoStx;
  if (packet[1] + packet[2] != 0xFF) return PacketFault::Complement;
  const uint16_t crc = Crc16(DataOf(packet));
  if (packet[kPacketSize - 2] != crc / 256 || packet[kPacketSize - 1] != crc % 256) return PacketFault::Crc;
  return PacketFault::None;
}

const char* FaultName(PacketFault fault) {
  switch (fault) {
    case PacketFault::None: return "";
    case PacketFault::NoStx: return "stx";
    case PacketFault::Complement: return "complement";
    case PacketFault::Crc: return "crc";
  }
  return "";
}

uint32_t HeaderLength(DataView data) {
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length * 256 + data[static_cast<size_t>(i)];
  return length;
}

bool StartsWith(std::span<const uint8_t> data, const Marker& marker) {
  return data.size() >= marker.size() && std::equal(marker.begin(), marker.end(), data.begin());
}

bool AllFill(std::span<const uint8_t> data) {
  return std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == kFill; });
}

}  // namespace quorvan::sim::wire
