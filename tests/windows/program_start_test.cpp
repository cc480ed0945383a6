// Starting the driver installer and the sound tool through the shell, with
// stand-ins (record_start.exe, copied under the real names) that write down
// how they were started. Folders carry Cyrillic and Korean letters.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/startup.h"
#include "app/win32/driver_installer.h"
#include "app/win32/programs.h"
#include "app/sound_tool.h"
#include "comm/win32/wide_text.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;

// A started program writes its record within milliseconds; only a broken
// start comes near this.
constexpr auto kRecordBound = 20s;

std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8); }

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(64 * 1024, '\0');
  DWORD got = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(file);
  text.resize(got);
  return text;
}

// The record of a stand-in started as `program`, once it is there.
std::optional<std::string> WaitRecord(const std::string& program) {
  const std::string record = program + ".record";
  const auto deadline = std::chrono::steady_clock::now() + kRecordBound;
  // Whole once its last line, the folder, is there: the name can be seen
  // for a moment before the file can be opened (wine moves it into place so).
  for (;;) {
    if (Exists(record)) {
      std::string text = ReadAll(record);
      if (text.find("\nfolder ") != std::string::npos && text.back() == '\n') return text;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    // "старт-시작": the paths go through the wide API whole.
    root_ = Utf8FromWide(temp) + "quorvan-\xD1\x81\xD1\x82\xD0\xB0\xD1\x80\xD1\x82-\xEC\x8B\x9C\xEC\x9E\x91-" +
            std::to_string(GetCurrentProcessId()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryW(Wide(root_).c_str(), nullptr)) << GetLastError();
    stand_in_ = RunningProgramFolder() + "\\record_start.exe";
    ASSERT_TRUE(Exists(stand_in_)) << stand_in_;
  }
  void TearDown() override {
    // Stand-ins end right after writing; a leftover only costs a temp folder.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Wide(root_)), ignored);
  }

  std::string Folder(const std::string& name) {
    const std::string path = root_ + "\\" + name;
    CreateDirectoryW(Wide(path).c_str(), nullptr);
    return path;
  }
  std::string Place(const std::string& folder, const std::string& name) {
    const std::string path = folder + "\\" + name;
    EXPECT_TRUE(CopyFileW(Wide(stand_in_).c_str(), Wide(path).c_str(), FALSE)) << path;
    return path;
  }

  std::string root_;
  std::string stand_in_;
};

TEST_F(ProgramStart, DriverInstallerBesideTheProgramSilentAndHidden) {
  const std::string program = Folder("\xD0\xBF\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD0\xB0");
  const std::string amd64 = Place(program, "dpinst_amd64.exe");
  const std::string x86 = Place(program, "dpinst_x86.exe");
  const std::string exe = program + "\\app.exe";

  struct Case {
    uint16_t architecture;
    std::string started;
  };
  for (const Case& c : {Case{kArchitectureAmd64, amd64}, Case{0, x86}, Case{12, x86}}) {
    DeleteFileW(Wide(c.started + ".record").c_str());
    ASSERT_EQ(InstallerPath(exe, c.architecture), c.started);
    EXPECT_TRUE(StartDriverInstaller(InstallerPath(exe, c.architecture)).ok());
    const std::optional<std::string> record = WaitRecord(c.started);
    ASSERT_TRUE(record) << "not started: " << c.started;
    EXPECT_EQ(*record, "program " + c.started + "\nargument /S\nshow " + std::to_string(SW_HIDE) + "\nfolder " +
                           CurrentFolder() + "\n");
  }
}

TEST_F(ProgramStart, AMissingInstallerIsReportedNotShown) {
  const std::string program = Folder("empty");
  const Error error = StartDriverInstaller(InstallerPath(program + "\\app.exe", kArchitectureAmd64));
  EXPECT_EQ(error.code, ErrorCode::NotFound) << error.Message();
  EXPECT_EQ(StartDriverInstaller("").code, ErrorCode::NotFound);
}

TEST_F(ProgramStart, TheInstallerIsChosenForThisMachineBesideThisProgram) {
  const std::string exe = RunningExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.substr(exe.rfind('\\') + 1), "program_start_test.exe");
  // A 64-bit wine on x86-64 (and a 32-bit program on 64-bit Windows): 9.
  EXPECT_EQ(NativeArchitecture(), kArchitectureAmd64);
  EXPECT_EQ(DriverInstallerPath(), ProgramFolder(exe) + "\\dpinst_amd64.exe");
}

TEST_F(ProgramStart, SoundToolFromTheCurrentFolderThenTheProgramsShown) {
  const std::string current = Folder("\xED\x98\x84\xEC\x9E\xAC");  // "현재"
  const std::string program = Folder("program");

  // Only beside the program.
  const std::string beside = Place(program, kSoundToolName);
  SoundToolStart start = StartSoundTool(current, program);
  EXPECT_TRUE(start.started) << start.error.Message();
  EXPECT_EQ(start.path, beside);
  std::optional<std::string> record = WaitRecord(beside);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, "program " + beside + "\nshow " + std::to_string(SW_SHOW) + "\nfolder " + CurrentFolder() + "\n");

  // In both: the current folder's.
  const std::string here = Place(current, kSoundToolName);
  start = StartSoundTool(current, program);
  EXPECT_TRUE(start.started);
  EXPECT_EQ(start.path, here);
  EXPECT_TRUE(WaitRecord(here));
}

TEST_F(ProgramStart, NoSoundToolIsNoError) {
  const std::string current = Folder("current");
  const std::string program = Folder("program");
  // Not looked for anywhere else: a tool on PATH is not ours to start.
  const std::string elsewhere = Folder("elsewhere");
  Place(elsewhere, kSoundToolName);
  wchar_t saved_path[32768];
  const DWORD saved_length = GetEnvironmentVariableW(L"PATH", saved_path, 32768);
  SetEnvironmentVariableW(L"PATH", Wide(elsewhere).c_str());
  // A folder of that name is no program either.
  CreateDirectoryW(Wide(current + "\\" + kSoundToolName).c_str(), nullptr);

  const SoundToolStart start = StartSoundTool(current, program);
  SetEnvironmentVariableW(L"PATH", saved_length > 0 && saved_length < 32768 ? saved_path : nullptr);
  EXPECT_FALSE(start.started);
  EXPECT_TRUE(start.error.ok());
  EXPECT_TRUE(start.path.empty());
  EXPECT_FALSE(FindSoundTool("", ""));
}

}  // namespace
}  // namespace quorvan
