#include "comm/port_table.h"

#include "comm/com_port_name.h"

namespace quorvan {

std::optional<uint8_t> PortTable::Enter(const std::string& path) {
  for (const auto& [number, entered] : entered_) {
    if (entered == path) return number;
  }
  // On Windows the number is the port: a port named so keeps it, unless
  // another spelling of it took the number first.
  if (auto com = ComPortNumber(path); com && !entered_.contains(*com)) {
    entered_[*com] = path;
    return com;
  }
  for (unsigned n = 1; n <= 255; ++n) {
    if (!entered_.contains(static_cast<uint8_t>(n))) {
      entered_[static_cast<uint8_t>(n)] = path;
      return static_cast<uint8_t>(n);
    }
  }
  return std::nullopt;
}

std::optional<std::string> PortTable::PathOf(uint8_t number) const {
  if (auto it = entered_.find(number); it != entered_.end()) return it->second;
  return std::nullopt;
}

}  // namespace quorvan
