// Update files on Windows: found by UTF-8 names outside the ANSI code page,
// a device refused without being opened for reading, and a file that is
// replaced or grows after it was measured told apart from the one measured.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "update/file_identity.h"
#include "update/file_source.h"

namespace quorvan::testing {
namespace {

namespace fs = std::filesystem;

// A folder of its own under the test's temporary folder, named in Cyrillic
// and Korean; its UTF-8 name is what the program would carry.
struct Folder {
  Folder() {
    path = fs::temp_directory_path() / fs::path(u8"quorvan-файлы-파일");
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::string Utf8(const char* name) const {
    const std::u8string text = (path / name).u8string();
    return std::string(text.begin(), text.end());
  }
  void Write(const char* name, size_t bytes) const {
    std::ofstream(path / name, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  }
  fs::path path;
};

TEST(WindowsFileIdentity, NonAsciiFolderOpensAndReadsWhole) {
  Folder folder;
  folder.Write("VRGpsFW.bin", 3000);
  std::unique_ptr<FileByteSource> source;
  const Error opened = FileByteSource::Open(folder.Utf8("VRGpsFW.bin"), "VRGpsFW.bin", &source);
  ASSERT_TRUE(opened.ok()) << opened.Message();
  EXPECT_EQ(source->Identity().kind, FileKind::Regular);
  EXPECT_EQ(source->Identity().size, 3000u);
  std::vector<uint8_t> buffer(4096);
  size_t got = 0;
  ASSERT_TRUE(source->Read(buffer, &got).ok());
  EXPECT_EQ(got, 3000u);
}

TEST(WindowsFileIdentity, MissingFolderAndDeviceAreRefused) {
  Folder folder;
  std::unique_ptr<FileByteSource> source;
  EXPECT_EQ(FileByteSource::Open(folder.Utf8("none.bin"), "none.bin", &source).code, ErrorCode::NotFound);
  const Error folder_error = FileByteSource::Open(folder.Utf8(""), "folder", &source);
  EXPECT_NE(folder_error.Message().find("is a folder, not a regular file"), std::string::npos)
      << folder_error.Message();
  const Error device = FileByteSource::Open("NUL", "NUL", &source);
  EXPECT_NE(device.Message().find("not a regular file"), std::string::npos) << device.Message();
  EXPECT_EQ(source, nullptr);
}

TEST(WindowsFileIdentity, ReplacedOrGrownFileIsNotTheMeasuredOne) {
  Folder folder;
  folder.Write("VRSound.bin", 2048);
  FileIdentity measured;
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &measured).ok());
  FileIdentity again;
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_TRUE(measured.Unchanged(again));

  folder.Write("VRSound.bin", 4096);  // the same file, grown
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_TRUE(measured.SameFile(again));
  EXPECT_FALSE(measured.Unchanged(again));

  folder.Write("other.bin", 2048);  // another file put in its place
  fs::remove(folder.path / "VRSound.bin");
  fs::rename(folder.path / "other.bin", folder.path / "VRSound.bin");
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_FALSE(measured.SameFile(again));

  std::unique_ptr<FileByteSource> source;
  const Error reopened = FileByteSource::Reopen(folder.Utf8("VRSound.bin"), "VRSound.bin", measured, &source);
  EXPECT_NE(reopened.Message().find("VRSound.bin changed during the update"), std::string::npos)
      << reopened.Message();
}

}  // namespace
}  // namespace quorvan::testing
