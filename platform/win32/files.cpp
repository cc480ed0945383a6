#include "platform/files.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "comm/utf8_path.h"
#include "comm/win32/wide_text.h"
#include "comm/win32/win32_error.h"

namespace quorvan::platform {
namespace {

Error FileError(const std::string& context) {
  return ErrorFromWin32(GetLastError(), context, OsOperation::kFile);
}

// Writes all of `bytes` to `file`; a short write is an error too.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

Error WriteFileWhole(const std::string& path, std::string_view bytes) {
  const std::wstring target = WideFromUtf8(path);
  const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError("write " + path);
  const bool written = WriteAll(file, bytes) && FlushFileBuffers(file);
  Error failed = written ? Ok() : FileError("write " + path);
  CloseHandle(file);
  if (!failed && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failed = FileError("write " + path);
  }
  if (failed) DeleteFileW(temporary.c_str());
  return failed;
}

Error AppendRecord(const std::string& path, std::string_view record) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(path).parent_path(), ec);
  // Append-only access: every write goes to the end of the file as one piece,
  // whoever else appends at the same time.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError("append to " + path);
  Error failed;
  DWORD written = 0;
  if (record.size() > MAXDWORD || !WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) {
    failed = FileError("append to " + path);
  } else if (written != record.size()) {
    failed = MakeError(ErrorCode::Io, "append to " + path + ": only " + std::to_string(written) + " of " +
                                          std::to_string(record.size()) + " bytes written");
  }
  CloseHandle(file);
  return failed;
}

}  // namespace quorvan::platform
