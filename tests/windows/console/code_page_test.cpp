// quorvan-cli.exe in a console whose code pages are OEM Cyrillic (866): the
// tool writes UTF-8 while it runs and leaves the console as it found it,
// however it ends. Wine gives a program a console only on a display
// (tests/windows/on_display.sh); this test makes one and runs the tool in it.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/win32/programs.h"
#include "comm/win32/wide_text.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;

constexpr UINT kOemCyrillic = 866;
// The tool starts within seconds under wine and ends within a second of
// being told to; only a broken one comes near these.
constexpr auto kStartBound = 30s;
constexpr DWORD kEndBoundMs = 30000;

// The test's own console gets the console events it sends the tool.
BOOL WINAPI KeepRunning(DWORD) { return TRUE; }

class ConsoleCodePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(KeepRunning, TRUE);
  }

  void SetUp() override {
    DWORD mode = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(GetConsoleMode(out, &mode)) << "no console: " << GetLastError();
    ASSERT_TRUE(SetConsoleCP(kOemCyrillic));
    ASSERT_TRUE(SetConsoleOutputCP(kOemCyrillic));
    tool_ = std::filesystem::path(WideFromUtf8(RunningExecutablePath())).parent_path() / "quorvan-cli.exe";
    ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_;
  }

  // Starts the tool with `args` in this console; its standard error goes to
  // `error_pipe` when one is given.
  PROCESS_INFORMATION Start(const std::wstring& args, HANDLE error_pipe = nullptr) {
    std::wstring command = L"\"" + tool_.wstring() + L"\" " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE console = INVALID_HANDLE_VALUE;
    if (error_pipe) {
      console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                            OPEN_EXISTING, 0, nullptr);
      EXPECT_NE(console, INVALID_HANDLE_VALUE) << GetLastError();
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = console;
      startup.hStdError = error_pipe;
    }
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(CreateProcessW(tool_.c_str(), command.data(), nullptr, nullptr, error_pipe != nullptr, 0, nullptr,
                               nullptr, &startup, &started))
        << GetLastError();
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    if (started.hThread) CloseHandle(started.hThread);
    return started;
  }

  static DWORD Ended(PROCESS_INFORMATION& started) {
    DWORD code = 0;
    if (WaitForSingleObject(started.hProcess, kEndBoundMs) != WAIT_OBJECT_0) {
      TerminateProcess(started.hProcess, 1);
      ADD_FAILURE() << "the tool did not end";
    }
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    return code;
  }

  std::filesystem::path tool_;
};

TEST_F(ConsoleCodePages, PutBackWhenTheToolReturns) {
  struct Case {
    const wchar_t* args;
    DWORD exit_code;
  };
  for (const Case& c : {Case{L"--help", 0}, Case{L"info --port COM249", 2}, Case{L"info --port", 1}}) {
    PROCESS_INFORMATION started = Start(c.args);
    ASSERT_NE(started.hProcess, nullptr);
    EXPECT_EQ(Ended(started), c.exit_code) << Utf8FromWide(c.args);
    EXPECT_EQ(GetConsoleOutputCP(), kOemCyrillic) << Utf8FromWide(c.args);
    EXPECT_EQ(GetConsoleCP(), kOemCyrillic) << Utf8FromWide(c.args);
    SetConsoleOutputCP(kOemCyrillic);
  }
}

// Stopped by Ctrl-C while it waits for a detector that never comes: it ends
// with 130 and the console is as it was. (Ctrl-Break and a closing console
// end it the same way; wine sends no Ctrl-Break to a console.)
TEST_F(ConsoleCodePages, PutBackWhenCtrlCEndsTheTool) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherited, 0));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION started = Start(L"info --wait=60 --port COM248", write_end);
  CloseHandle(write_end);
  ASSERT_NE(started.hProcess, nullptr);

  // Its notice of the wait comes once it watches for the events, and after
  // it has set the console to UTF-8.
  const auto deadline = std::chrono::steady_clock::now() + kStartBound;
  DWORD waiting = 0;
  while (waiting == 0 && std::chrono::steady_clock::now() < deadline &&
         PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) {
    if (waiting == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(waiting, 0u) << "no notice of the wait";
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));

  EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  EXPECT_EQ(Ended(started), 130u);
  CloseHandle(read_end);
  EXPECT_EQ(GetConsoleOutputCP(), kOemCyrillic);
  EXPECT_EQ(GetConsoleCP(), kOemCyrillic);
}

}  // namespace
}  // namespace quorvan
