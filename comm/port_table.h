#pragma once
// Port numbers stay numbers in the core ("COM %d"), while a port is what the
// system opens it by: a device path, or a Windows port name. This table gives
// each port a number of its own for as long as the session lasts. A Windows
// port name keeps the number it carries (COM7 is 7); any other port takes the
// lowest number free when it is first entered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvan {

class PortTable {
 public:
  // Number for a port: the one it was entered under, else n for a Windows
  // port name ("COMn", "\\.\COMn", "COMn:", any letter case) while n is free,
  // else the lowest free number from 1 up. Returns nullopt only when all 255
  // numbers are taken.
  std::optional<uint8_t> Enter(const std::string& path);

  // The port entered under `number`; nullopt for a number nobody entered.
  std::optional<std::string> PathOf(uint8_t number) const;

 private:
  std::map<uint8_t, std::string> entered_;
};

}  // namespace quorvan
