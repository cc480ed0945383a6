#pragma once
// An update file edited in place the way a tool that hides its edit does:
// the same file, the same length, its modification time put back.

#include <filesystem>
#include <fstream>
#include <string_view>

namespace quorvan::testing {

// Writes `bytes` over the file's own at `offset`, then puts its time back.
// False when the system refused the writer (a file held open for an update
// on a system that keeps writers out); the file is then as it was.
inline bool EditInPlace(const std::filesystem::path& path, std::streamoff offset, std::string_view bytes) {
  const auto stamp = std::filesystem::last_write_time(path);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file.seekp(offset).write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush()) return false;
  }
  std::filesystem::last_write_time(path, stamp);
  return true;
}

}  // namespace quorvan::testing
