#include "comm/port_table.h"

#include <charconv>
#include <string_view>

#include "comm/com_port_name.h"

namespace quorvan {
namespace {
constexpr std::string_view kAcmPrefix = "/dev/ttyACM";

// k+1 for "/dev/ttyACMk" with k in 0..254 written without leading zeros
// (so PathOf gives the same path back), else nullopt.
std::optional<uint8_t> AcmNumber(const std::string& path) {
  std::string_view view(path);
  if (view.substr(0, kAcmPrefix.size()) != kAcmPrefix) return std::nullopt;
  view.remove_prefix(kAcmPrefix.size());
  if (view.empty() || view.size() > 3 || (view.size() > 1 && view[0] == '0')) return std::nullopt;
  unsigned k = 0;
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), k);
  if (ec != std::errc() || end != view.data() + view.size() || k > 254) return std::nullopt;
  return static_cast<uint8_t>(k + 1);
}
}  // namespace

std::optional<uint8_t> PortTable::Enter(const std::string& path) {
  for (const auto& [number, entered] : entered_) {
    if (entered == path) return number;
  }
  // An ACM device claims its own number, and holds it so that no other path
  // is handed the same one; if another path got that number first, numbers
  // already given out stay as they are and the device takes a free one.
  if (auto acm = AcmNumber(path); acm && !entered_.contains(*acm)) {
    entered_[*acm] = path;
    return acm;
  }
  // So does a port named as Windows names it ("COM7", "\\.\COM7"): on
  // Windows the number is the port.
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
  if (number == 0) return std::nullopt;
  if (auto it = entered_.find(number); it != entered_.end()) return it->second;
  return std::string(kAcmPrefix) + std::to_string(number - 1);
}

}  // namespace quorvan
