// Files kept for the user on Windows: a file replaced whole, and what is not a
// file that may change (a folder, a device, a read-only file) refused and
// left as it was.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

// A folder named in Cyrillic under the temporary folder, removed and made again on construction so
// each test starts empty.
struct Folder {
  Folder() {
    path = fs::temp_directory_path() / fs::path(u8"quorvan-сохранение");
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() {
    // Attributes are reset first so that remove_all can also delete the read-only file the second
    // test leaves; only entries directly in the folder are reset.
    for (const auto& entry : fs::directory_iterator(path)) SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path);
  }
  // Turns a name inside the folder into UTF-8 bytes in a std::string, the form WriteFileWhole is
  // given.
  std::string Utf8(const char* name) const {
    const std::u8string text = (path / name).u8string();
    return std::string(text.begin(), text.end());
  }
  std::string Read(const char* name) const {
    std::ifstream in(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path path;
};

TEST(WindowsFiles, WholeFileReplacesTheOldOne) {
  Folder folder;
  // WriteFileWhole returns an Error that tests false on success, so ASSERT_FALSE means the write
  // worked.
  ASSERT_FALSE(WriteFileWhole(folder.Utf8("settings.json"), "old"));
  ASSERT_FALSE(WriteFileWhole(folder.Utf8("settings.json"), "new and longer"));
  EXPECT_EQ(folder.Read("settings.json"), "new and longer");
  // Exactly one entry shows that no temporary or leftover file remains beside the replaced one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
}

TEST(WindowsFiles, WhatIsNotAFileThatMayChangeIsRefusedAndLeftAsItWas) {
  Folder folder;
  fs::create_directory(folder.path / "a-folder");
  std::ofstream(folder.path / "read-only.json") << "old";
  ASSERT_TRUE(SetFileAttributesW((folder.path / "read-only.json").c_str(), FILE_ATTRIBUTE_READONLY));
  struct Case {
    std::string path;
    ErrorCode code;
    const char* said;
  };
  const Case cases[] = {
      {folder.Utf8("a-folder"), ErrorCode::Io, ": is a folder, not a regular file"},
      {folder.Utf8("read-only.json"), ErrorCode::PermissionDenied, ": permission denied (the file is read-only)"},
      {"NUL", ErrorCode::Io, ": is a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Error error = WriteFileWhole(c.path, "new");
    EXPECT_EQ(error.code, c.code) << error.Message();
    // Each message must contain "write ", then the path as given, then the case's own text.
    EXPECT_NE(error.Message().find("write " + c.path + c.said), std::string::npos) << error.Message();
  }
  EXPECT_TRUE(fs::is_directory(folder.path / "a-folder"));
  EXPECT_EQ(folder.Read("read-only.json"), "old");
  // Still two entries: a refused write leaves nothing new in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quorvan::platform
