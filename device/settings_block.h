#pragma once
// The sixteen setting bytes as they travel: in the reply frame (offsets 38 to
// 53) and in the settings packet (data offsets 4 to 19), in this order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvan {

inline constexpr size_t kSettingsCount = 16;

// The sixteen fields, numbered as they travel (reply offset 38 + n, settings
// packet data offset 4 + n).
enum class SettingField : uint8_t {
  AtoRadius = 0, Level, Zone, Ospd, Amspd, Acspd, Aospd, Clock,
  Osl, BandX, BandKu, BandKa, Strelka, Gps, Atspd, AtoSpeed,
};

struct DeviceSettings {
  uint8_t AtoRadius = 100;
  uint8_t Level = 3;
  uint8_t Zone = 3;
  uint8_t Ospd = 120;
  uint8_t Amspd = 40;
  uint8_t Acspd = 50;
  uint8_t Aospd = 40;
  uint8_t Clock = 12;
  uint8_t Osl = 1;
  uint8_t BandX = 1;
  uint8_t BandKu = 0;
  uint8_t BandKa = 0;
  uint8_t Strelka = 1;
  uint8_t Gps = 1;
  uint8_t Atspd = 80;
  uint8_t AtoSpeed = 80;

  std::array<uint8_t, kSettingsCount> Bytes() const;
  static DeviceSettings FromBytes(const std::array<uint8_t, kSettingsCount>& bytes);
  bool operator==(const DeviceSettings&) const = default;
};

// What the settings packet carries, taken at the moment it is built.
struct SettingsSnapshot {
  bool apply = false;  // ApplySettings: "APLY" when set, else "PASS"
  DeviceSettings settings;
};

}  // namespace quorvan
