#pragma once
// The line as the simulated detector reads it: control bytes, command lines,
// packets, markers, the identity frame. Written on its own, apart from the
// host's code, and it must stay that way: the tests take this detector as
// the judge of what the host sends, and a slip shared by both sides would
// pass unseen. Nothing here comes from the host's headers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvan::sim::wire {

// Control bytes.
inline constexpr uint8_t kStx = 0x02;    // first byte of a packet
inline constexpr uint8_t kEot = 0x04;    // first byte of the end frame
inline constexpr uint8_t kAck = 0x06;    // packet taken
inline constexpr uint8_t kNak = 0x15;    // packet refused: send it again
inline constexpr uint8_t kReady = 0x43;  // 'C': ready to receive, CRC mode
inline constexpr uint8_t kCan = 0x18;    // only ever sent as a fault
inline constexpr uint8_t kCr = 0x0D;     // ends a command line

// Command lines, without the CR that ends them.
inline constexpr std::string_view kIdentityCommand = "in";
inline constexpr std::string_view kFirmwareCommand = "up";
inline constexpr std::string_view kSoundCommand = "sd";
inline constexpr std::string_view kCloseCommand = "q";

// A packet: STX, block number, its complement, the data, then the CRC of
// the data, high byte first.
inline constexpr size_t kDataSize = 1024;
inline constexpr size_t kDataAt = 3;
inline constexpr size_t kPacketSize = kDataAt + kDataSize + 2;
using Data = std::array<uint8_t, kDataSize>;
using DataView = std::span<const uint8_t, kDataSize>;
using PacketView = std::span<const uint8_t, kPacketSize>;

// What the data of each kind of packet holds beyond its rule is this byte.
inline constexpr uint8_t kFill = 0xFF;

// Four-letter markers at the start of a packet's data.
inline constexpr size_t kMarkerSize = 4;
using Marker = std::array<uint8_t, kMarkerSize>;
inline constexpr Marker kBootMarker{0x42, 0x4F, 0x4F, 0x54};   // "BOOT": the loader starts here
inline constexpr Marker kApplyMarker{0x41, 0x50, 0x4C, 0x59};  // "APLY": take these settings
inline constexpr Marker kPassMarker{0x50, 0x41, 0x53, 0x53};   // "PASS": keep your own

// The image block (counted from 0, after the header) that carries "BOOT".
inline constexpr uint32_t kBootBlock = 204;
// The settings block: a marker, then one byte per setting.
inline constexpr size_t kSettingsCount = 16;
inline constexpr size_t kSettingsBlockSize = kMarkerSize + kSettingsCount;
using Settings = std::array<uint8_t, kSettingsCount>;
// The sound stream's end frame carries this where the firmware stream's
// names the settings packet's block number.
inline constexpr uint8_t kSoundEndByte = 0xFF;

// The identity frame that answers "in".
inline constexpr size_t kFrameSize = 103;
using Frame = std::array<uint8_t, kFrameSize>;
inline constexpr uint8_t kFrameStart = 0x02;
inline constexpr uint8_t kFrameEnd = 0x03;
inline constexpr uint8_t kFrameMark1 = 0xAA;
inline constexpr uint8_t kFrameMark2 = 0x55;
struct Field {
  size_t at;
  size_t width;
};
inline constexpr Field kModelField{3, 10};  // space padded
inline constexpr Field kFirmwareField{13, 8};  // zero padded, as the next two
inline constexpr Field kDatabaseField{21, 8};
inline constexpr Field kLoaderField{29, 8};
inline constexpr size_t kSettingsAt = 38;
// The sum of bytes 1 to 100, low 8 bits.
inline constexpr size_t kChecksumAt = 101;

// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR),
// bit by bit.
uint16_t Crc16(std::span<const uint8_t> data);

enum class PacketFault { None, NoStx, Complement, Crc };
PacketFault CheckPacket(PacketView packet);
const char* FaultName(PacketFault fault);  // "" for None

inline DataView DataOf(PacketView packet) { return packet.subspan<kDataAt, kDataSize>(); }

// The header's length value: 32 bits, little-endian, in data bytes 0 to 3.
uint32_t HeaderLength(DataView data);

bool StartsWith(std::span<const uint8_t> data, const Marker& marker);
bool AllFill(std::span<const uint8_t> data);

}  // namespace quorvan::sim::wire
