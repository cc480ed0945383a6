// Update files on Windows: found by UTF-8 names outside the ANSI code page,
// a device refused without being opened for reading, a file that is
// replaced or grows after it was measured told apart from the one measured,
// and no writer while one is open.

#include <gtest/gtest.h>
#include <windows.h>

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
  MeasuredFile measured;
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &measured.identity).ok());
  FileIdentity again;
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_TRUE(measured.identity.Unchanged(again));

  folder.Write("VRSound.bin", 4096);  // the same file, grown
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_TRUE(measured.identity.SameFile(again));
  EXPECT_FALSE(measured.identity.Unchanged(again));

  folder.Write("other.bin", 2048);  // another file put in its place
  fs::remove(folder.path / "VRSound.bin");
  fs::rename(folder.path / "other.bin", folder.path / "VRSound.bin");
  ASSERT_TRUE(IdentifyPath(folder.Utf8("VRSound.bin"), &again).ok());
  EXPECT_FALSE(measured.identity.SameFile(again));

  std::unique_ptr<FileByteSource> source;
  const Error reopened = FileByteSource::Reopen(folder.Utf8("VRSound.bin"), "VRSound.bin", measured, &source);
  EXPECT_NE(reopened.Message().find("VRSound.bin changed during the update"), std::string::npos)
      << reopened.Message();
}

// While an update file is open to be measured or sent, no other writer gets
// it, however it shares: an edit in place could keep its size and put its
// time back. Readers still may. A file some program has open for writing is
// not opened, and the message says why.
TEST(WindowsFileIdentity, NoWriterWhileAnUpdateFileIsOpen) {
  Folder folder;
  folder.Write("VRGpsFW.bin", 3000);
  const std::wstring wide = (folder.path / "VRGpsFW.bin").wstring();
  const std::string path = folder.Utf8("VRGpsFW.bin");
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  auto open = [&](DWORD access) {
    return CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };

  std::unique_ptr<FileByteSource> source;
  ASSERT_TRUE(FileByteSource::Open(path, "VRGpsFW.bin", &source).ok());
  for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{FILE_APPEND_DATA}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
    SCOPED_TRACE(access);
    const HANDLE writer = open(access);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  }
  EXPECT_FALSE(std::ofstream(folder.path / "VRGpsFW.bin", std::ios::binary | std::ios::app) << "more");
  const HANDLE reader = open(GENERIC_READ);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  MeasuredFile measured;
  ASSERT_TRUE(source->Measure(&measured).ok());
  EXPECT_EQ(measured.identity.size, 3000u);

  source.reset();
  const HANDLE writer = open(GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const Error held = FileByteSource::Open(path, "VRGpsFW.bin", &source);
  EXPECT_EQ(held.Message(), "open " + path + ": in use by another program");
  EXPECT_EQ(source, nullptr);
  CloseHandle(writer);
}

}  // namespace
}  // namespace quorvan::testing
