// quorvan.exe itself, started with --port against quorvan-sim (whose
// terminal tests/windows/with_sim.sh makes a COM port of the prefix and
// names in QUORVAN_TEST_PORT): the window comes up on that port without
// looking for the detector, its information boxes show the identity, and a
// close ends the program. Given two ports, it says how it is used instead.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/win32/programs.h"
#include "comm/win32/wide_text.h"
#include "ui/control_ids.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindowBound = 30s;
constexpr DWORD kExitBoundMs = 15000;

struct Search {
  DWORD process;
  HWND found = nullptr;
};

// The program's main window: a dialog of its process holding the model box.
HWND MainWindowOf(DWORD process) {
  Search search{process};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner != s->process || !IsWindowVisible(window) || GetDlgItem(window, kIdInfoModel) == nullptr) {
          return TRUE;
        }
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A message box of the process: a dialog without the model box.
HWND MessageBoxOf(DWORD process) {
  Search search{process};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (owner != s->process || !IsWindowVisible(window) || std::wstring(name) != L"#32770" ||
            GetDlgItem(window, kIdInfoModel) != nullptr) {
          return TRUE;
        }
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring FirstLine(HWND box) {
  if (SendMessageW(box, LB_GETCOUNT, 0, 0) < 1) return {};
  const LRESULT length = SendMessageW(box, LB_GETTEXTLEN, 0, 0);
  if (length <= 0 || length > 256) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(box, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

TEST(WindowProgram, WithAGivenPortTheIdentityShows) {
  const char* port = std::getenv("QUORVAN_TEST_PORT");
  if (port == nullptr || *port == '\0') GTEST_SKIP() << "no simulator (run by with_sim.sh)";
  const std::string number = std::string(port).substr(3);
  const std::filesystem::path exe =
      std::filesystem::path(WideFromUtf8(RunningExecutablePath())).parent_path() / "quorvan.exe";
  ASSERT_TRUE(std::filesystem::exists(exe)) << exe;

  // Each way of naming the port; the simulator answers each run anew.
  for (const std::string& given : {std::string(port), "\\\\.\\COM" + number, "com" + number}) {
    std::wstring command = L"\"" + exe.wstring() + L"\" --port " + WideFromUtf8(given);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started))
        << GetLastError();
    CloseHandle(started.hThread);

    HWND window = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
    while (window == nullptr && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
      window = MainWindowOf(started.dwProcessId);
      if (window == nullptr) std::this_thread::sleep_for(20ms);
    }
    if (window == nullptr) {
      TerminateProcess(started.hProcess, 1);
      CloseHandle(started.hProcess);
      FAIL() << given << ": no window";
    }

    // The opening runs before the window first shows.
    EXPECT_EQ(FirstLine(GetDlgItem(window, kIdInfoModel)), L"K-310     ") << given;
    EXPECT_EQ(FirstLine(GetDlgItem(window, kIdInfoFirmware)), L"FW1.2.34") << given;
    EXPECT_EQ(FirstLine(GetDlgItem(window, kIdInfoDatabase)), L"DB000456") << given;
    EXPECT_EQ(FirstLine(GetDlgItem(window, kIdInfoLoader)), L"BL0007.1") << given;

    PostMessageW(window, WM_CLOSE, 0, 0);
    const DWORD ended = WaitForSingleObject(started.hProcess, kExitBoundMs);
    EXPECT_EQ(ended, WAIT_OBJECT_0) << given << ": the program did not end on close";
    if (ended != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 1);
    DWORD code = 1;
    GetExitCodeProcess(started.hProcess, &code);
    EXPECT_EQ(code, 0u) << given;
    CloseHandle(started.hProcess);
  }
}

// One window, one detector: a second --port is a usage error, shown before
// any window of the program's own.
TEST(WindowProgram, TwoPortsAreAUsageError) {
  const std::filesystem::path exe =
      std::filesystem::path(WideFromUtf8(RunningExecutablePath())).parent_path() / "quorvan.exe";
  std::wstring command = L"\"" + exe.wstring() + L"\" --port COM1 --port COM2";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &started))
      << GetLastError();
  CloseHandle(started.hThread);

  HWND message = nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
  while (message == nullptr && MainWindowOf(started.dwProcessId) == nullptr &&
         std::chrono::steady_clock::now() < deadline && WaitForSingleObject(started.hProcess, 0) == WAIT_TIMEOUT) {
    message = MessageBoxOf(started.dwProcessId);
    if (message == nullptr) std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(message, nullptr) << "no usage message";
  if (message != nullptr) PostMessageW(message, WM_COMMAND, IDOK, 0);
  const DWORD ended = WaitForSingleObject(started.hProcess, message != nullptr ? kExitBoundMs : 0);
  if (ended != WAIT_OBJECT_0) TerminateProcess(started.hProcess, 2);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(started.hProcess);
}

}  // namespace
}  // namespace quorvan
