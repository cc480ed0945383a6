// Stands in for the programs that start-up and close start (the driver
// installer, the sound tool): it writes down how it was started, as
// "<its own path>.record", and ends. Lines: "program <path>", one
// "argument <text>" per argument, "show <state>" (the show state it was
// given, or "default"), "folder <current folder>".

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "comm/win32/wide_text.h"

int main() {
  using quorvan::Utf8FromWide;
  wchar_t self[4096];
  const DWORD length = GetModuleFileNameW(nullptr, self, 4096);
  if (length == 0 || length >= 4096) return 1;
  const std::wstring own(self, length);

  std::string record = "program " + Utf8FromWide(own) + "\n";
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) record += "argument " + Utf8FromWide(arguments[i]) + "\n";
    LocalFree(arguments);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  record += "show " +
            ((startup.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(startup.wShowWindow) : std::string("default")) +
            "\n";
  wchar_t folder[4096];
  const DWORD folder_length = GetCurrentDirectoryW(4096, folder);
  record += "folder " + Utf8FromWide(std::wstring(folder, folder_length < 4096 ? folder_length : 0)) + "\n";

  // Written aside and moved into place, so a reader never sees half of it.
  const std::wstring part = own + L".record.part";
  HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(file);
  if (!ok || written != record.size()) return 1;
  return MoveFileExW(part.c_str(), (own + L".record").c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
