/*
 * Packs the sixteen fields into the array in wire order and back again; FromBytes inverts Bytes,
 * so SetFieldValue can change one byte and rebuild the record with the other fields kept.
 */
#include "device/settings_block.h"

namespace quorvan {

std::array<uint8_t, kSettingsCount> DeviceSettings::Bytes() const {
  return {AtoRadius, Level, Zone,  Ospd,   Amspd,  Acspd, Aospd, Clock,
          Osl,       BandX, BandKu, BandKa, Strelka, Gps, Atspd, AtoSpeed};
}

DeviceSettings DeviceSettings::FromBytes(const std::array<uint8_t, kSettingsCount>& b) {
  DeviceSettings s;
  s.AtoRadius = b[0];
  s.Level = b[1];
  s.Zone = b[2];
  s.Ospd = b[3];
  s.Amspd = b[4];
  s.Acspd = b[5];
  s.Aospd = b[6];
  s.Clock = b[7];
  s.Osl = b[8];
  s.BandX = b[9];
  s.BandKu = b[10];
  s.BandKa = b[11];
  s.Strelka = b[12];
  s.Gps = b[13];
  s.Atspd = b[14];
  s.AtoSpeed = b[15];
  return s;
}

}  // namespace quorvan
