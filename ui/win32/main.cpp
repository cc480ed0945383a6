// quorvan.exe: the main window as a native dialog.
//
//   quorvan.exe [--port COMn]
//   quorvan.exe --version
//
// --port skips discovery and opens the port given. Without it, a start-up
// that finds no detector starts the driver installer beside the program,
// when there is one, and pauses first.

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

#include "comm/win32/wide_text.h"
#include "app/session_start.h"
#include "platform/system.h"
#include "ui/win32/detector_link.h"
#include "ui/win32/ledrith_window.h"

namespace {

constexpr int kExitUsage = 1;
constexpr wchar_t kUsage[] =
    L"quorvan.exe [--port COMn]\n\n--port  open this port, without looking for the detector\n"
    L"--version  show the program's name and version";

// A window program has no console of its own: the text goes where its
// standard output was sent, else to the console it was started from, else
// into a message box.
void Say(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE console = INVALID_HANDLE_VALUE;
  if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    out = console;
  }
  DWORD written = 0;
  const bool said = out != nullptr && out != INVALID_HANDLE_VALUE &&
                    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  if (!said) MessageBoxW(nullptr, quorvan::WideFromUtf8(text).c_str(), L"quorvan", MB_OK | MB_ICONINFORMATION);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::optional<std::string> port;
  bool version = false;
  bool usage_error = argv == nullptr;
  for (int i = 1; !usage_error && i < argc; ++i) {
    const std::wstring arg = argv[i];
    std::optional<std::wstring> given;
    if (arg == L"--port" && i + 1 < argc) {
      given = argv[++i];
    } else if (arg.rfind(L"--port=", 0) == 0) {
      given = arg.substr(7);
    } else if (arg == L"--version") {
      version = true;
    } else {
      usage_error = true;
    }
    // One window, one detector: a second --port is not taken over the first.
    if (given && port) usage_error = true;
    if (given) port = quorvan::Utf8FromWide(*given);
  }
  if (argv != nullptr) LocalFree(argv);
  if (usage_error || (port && port->empty())) {
    MessageBoxW(nullptr, kUsage, L"quorvan", MB_OK | MB_ICONERROR);
    return kExitUsage;
  }
  if (version) {
    Say(std::string("quorvan ") + QUORVAN_VERSION + "\r\n");
    return 0;
  }

  quorvan::win32::CLedrithWindow window(quorvan::win32::MakeSerialPort());
  // The link needs the window's controller; the opening runs in RunModal.
  quorvan::platform::System& system = quorvan::platform::ThisSystem();
  const quorvan::DriverStep driver = quorvan::win32::InstalledDriverStep();
  window.SetLink(quorvan::StartSession(system, window.Controller(), port, &driver), &system);
  window.RunModal();
  return 0;
}
