#include "ui/display_check.h"

namespace quorvan {

std::optional<std::string> MissingDisplayMessage(const std::function<const char*(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return std::nullopt;
  return std::string(
      "quorvan: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
      "Start it from a desktop session, or use quorvan-cli, which does the same jobs in a terminal.\n");
}

}  // namespace quorvan
