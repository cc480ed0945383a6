#pragma once
// File names are UTF-8 inside the program. A std::filesystem::path made from
// a plain std::string reads it in the system's narrow code page, which on
// Windows is not UTF-8 and cannot hold every name: these go through char8_t,
// which is UTF-8 everywhere.

#include <filesystem>
#include <string>

namespace quorvan {

inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace quorvan
