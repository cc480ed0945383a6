#include <array>

#include "update/transfer.h"

namespace quorvan {
namespace {

// Slicing by eight: kTables[k][v] is the register after byte v followed by k
// zero bytes, so eight bytes fold into the register with eight lookups.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (unsigned v = 0; v < 256; ++v) {
    uint16_t crc = static_cast<uint16_t>(v << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    t[0][v] = crc;
  }
  for (size_t k = 1; k < t.size(); ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      const uint16_t prev = t[k - 1][v];
      t[k][v] = static_cast<uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

constexpr CrcTables kTables = MakeTables();

}  // namespace

// The detector's own byte update: no table, only shifts on 16 bits.
uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
  uint16_t c = static_cast<uint16_t>((crc >> 8) | (crc << 8));
  c ^= byte;
  c ^= static_cast<uint16_t>((c & 0xFF) >> 4);
  c ^= static_cast<uint16_t>(c << 12);
  c ^= static_cast<uint16_t>((c & 0xFF) << 5);
  return c;
}

uint16_t Crc16Bytewise(std::span<const uint8_t> data) {
  uint16_t crc = 0;
  for (uint8_t b : data) crc = Crc16Update(crc, b);
  return crc;
}

uint16_t Crc16(std::span<const uint8_t> data) {
  uint16_t crc = 0;
  const uint8_t* p = data.data();
  size_t n = data.size();
  while (n >= 8) {
    const unsigned x = crc ^ ((unsigned{p[0]} << 8) | p[1]);
    crc = static_cast<uint16_t>(kTables[7][x >> 8] ^ kTables[6][x & 0xFF] ^ kTables[5][p[2]] ^
                                kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^
                                kTables[1][p[6]] ^ kTables[0][p[7]]);
    p += 8;
    n -= 8;
  }
  while (n--) crc = static_cast<uint16_t>((crc << 8) ^ kTables[0][(crc >> 8) ^ *p++]);
  return crc;
}

}  // namespace quorvan
