#pragma once
// Port numbers stay numbers in the core ("COM %d"). This table turns a number
// into a device path: /dev/ttyACMk is number k+1, and a path given by the user
// (a simulator's pty, say) is entered under the next free number.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quorvan {

class PortTable {
 public:
  // Number for a path: k+1 for /dev/ttyACMk, n for a Windows port name
  // ("COMn", "\\.\COMn", "COMn:", any letter case), else the number it was entered
  // under, else a new number (the lowest free one from 1 up, skipping numbers
  // that /dev/ttyACM paths would claim while they are entered).
  // Returns nullopt only when all 255 numbers are taken.
  std::optional<uint8_t> Enter(const std::string& path);

  // Path for a number: an entered path, else "/dev/ttyACM<n-1>" for n >= 1.
  // Number 0 has no path.
  std::optional<std::string> PathOf(uint8_t number) const;

 private:
  std::map<uint8_t, std::string> entered_;
};

}  // namespace quorvan
