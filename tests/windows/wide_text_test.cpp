#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "comm/win32/wide_text.h"

namespace quorvan {
namespace {

TEST(WideText, RoundTripsAndReplacesWhatIsNotText) {
  const std::pair<std::string, std::wstring> cases[] = {
      {"", L""},
      {"VRGpsFW.bin", L"VRGpsFW.bin"},
      {"\xD0\x9F\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0", L"\u041F\u0440\u043E\u0448\u0438\u0432\u043A\u0430"},
      {"\xED\x8E\x8C\xEC\x9B\xA8\xEC\x96\xB4", L"\uD38C\uC6E8\uC5B4"},
      {"\xF0\x9F\x93\xA1", L"\U0001F4E1"},  // outside the BMP: a surrogate pair
  };
  for (const auto& [utf8, wide] : cases) {
    EXPECT_EQ(WideFromUtf8(utf8), wide) << utf8;
    EXPECT_EQ(Utf8FromWide(wide), utf8) << utf8;
  }
  EXPECT_EQ(WideFromUtf8("a\xFF" "b"), L"a\uFFFDb");
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a\xEF\xBF\xBD" "b");
  // Zero characters are text like any other; the caller decides where it ends.
  EXPECT_EQ(WideFromUtf8(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

// Names with Cyrillic and Korean letters reach the file system as they are
// and come back the same.
TEST(WideText, NamesSurviveTheFileSystem) {
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::string folder = Utf8FromWide(temp) + "quorvan-\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0-" +
                             std::to_string(GetCurrentProcessId());
  const std::string name = "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0-\xED\x8E\x8C.bin";
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr)) << GetLastError();
  const std::wstring path = WideFromUtf8(folder + "\\" + name);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);

  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WideFromUtf8(folder + "\\*.bin").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  EXPECT_EQ(Utf8FromWide(found.cFileName), name);

  EXPECT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_TRUE(RemoveDirectoryW(WideFromUtf8(folder).c_str()));
}

}  // namespace
}  // namespace quorvan
