/*
 * Returns the no-display message unless DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM holds a
 * non-empty value; an empty value counts as unset.
 */
#include "ui/display_check.h"

#include "ui/messages.h"

namespace quorvan {

std::optional<std::string> MissingDisplayMessage(const std::function<const char*(const char*)>& getenv) {
  auto set = [&](const char* name) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return std::nullopt;
  return std::string(ui_messages::kNoDisplay);
}

}  // namespace quorvan
