#include "platform/files.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "comm/utf8_path.h"
#include "comm/win32/wide_text.h"
#include "comm/win32/win32_error.h"
#include "platform/file_refusals.h"
#include "update/file_identity.h"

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

// The full name of what is open as `file`, symbolic links followed; empty
// when the system cannot tell.
std::wstring FinalName(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) return name.substr(0, n);
    name.resize(n);  // too small: n counts the terminating null too
  }
}

}  // namespace

Error WriteFileWhole(const std::string& path, std::string_view bytes) {
  const std::string context = "write " + path;
  // The file replaced: `path`, or the one its symbolic links lead to.
  std::wstring target = WideFromUtf8(path);
  FileIdentity identity;
  if (Error asked = IdentifyPath(path, &identity); !asked) {
    if (identity.kind != FileKind::Regular) return NotARegularFile(identity.kind, context);
    // Opened only to ask about the file its links lead to (its attributes
    // and full name), with no right to read or write it.
    HANDLE existing = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) return FileError(context);
    BY_HANDLE_FILE_INFORMATION info{};
    Error refused = GetFileInformationByHandle(existing, &info) ? Ok() : FileError(context);
    if (!refused && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) refused = ReadOnlyFile(context);
    if (!refused) {
      target = FinalName(existing);
      if (target.empty()) refused = FileError(context);
    }
    CloseHandle(existing);
    if (refused) return refused;
  } else if (asked.code != ErrorCode::NotFound) {
    asked.context = context;
    return asked;
  } else if (const DWORD link = GetFileAttributesW(target.c_str());
             link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return LinkToNothing(context);
  }

  const std::wstring temporary = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError(context);
  const bool written = WriteAll(file, bytes) && FlushFileBuffers(file);
  Error failed = written ? Ok() : FileError(context);
  CloseHandle(file);
  if (!failed && !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failed = FileError(context);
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
