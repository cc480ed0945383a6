#include "app/win32/programs.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "comm/win32/wide_text.h"
#include "comm/win32/win32_error.h"

namespace quorvan {
namespace {

constexpr DWORD kExecutablePathChars = 2048;

}  // namespace

std::string RunningExecutablePath() {
  wchar_t buffer[kExecutablePathChars];
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetModuleFileNameW(nullptr, buffer, kExecutablePathChars);
  if (length == 0 || length >= kExecutablePathChars || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return {};
  return Utf8FromWide(std::wstring_view(buffer, length));
}

uint16_t NativeArchitecture() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture;
}

Error ShellStart(const ShellStartRequest& request) {
  const std::string context = "start " + request.program;
  if (request.program.empty()) return MakeError(ErrorCode::NotFound, context);
  const std::wstring program = WideFromUtf8(request.program);
  const std::wstring parameters = WideFromUtf8(request.parameters);

  // The shell may hand the start to extensions that need COM on this thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No asynchronous hand-over: the program may end right after this (the
  // sound tool starts as the window closes), and the start must not die
  // with it. No message box: a failure is returned to the caller instead.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = request.verb;
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = request.show;
  const BOOL started = ShellExecuteExW(&info);
  const DWORD code = started ? ERROR_SUCCESS : GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (started) return Ok();
  return ErrorFromWin32(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code, context, OsOperation::kProgram);
}

}  // namespace quorvan
