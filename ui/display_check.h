#pragma once
// Whether the window system can be reached at all, decided before Qt starts
// (Qt aborts when it finds no display).

#include <functional>
#include <optional>
#include <string>

namespace quorvan {

// nullopt when there is a display to try (DISPLAY or WAYLAND_DISPLAY set) or
// the platform is chosen explicitly (QT_QPA_PLATFORM, e.g. offscreen);
// otherwise the message to print. `getenv` reads the environment.
std::optional<std::string> MissingDisplayMessage(const std::function<const char*(const char*)>& getenv);

}  // namespace quorvan
