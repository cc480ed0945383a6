#pragma once
// A folder of the test's own under the system's temporary folder, removed
// with everything in it (permissions a test took away given back first).

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvan::testing {

class TempFolder {
 public:
  // `name` tells whose folder it is: /tmp/quorvan-NAME-XXXXXX.
  explicit TempFolder(const std::string& name) {
    std::string templ = (std::filesystem::temp_directory_path() / ("quorvan-" + name + "-XXXXXX")).string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes a file in the folder; its path.
  std::string Write(const char* name, std::string_view bytes) const {
    const std::string file = *this / name;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string operator/(const char* name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvan::testing
