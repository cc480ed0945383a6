#include "platform/files.h"

#include <windows.h>

#include <filesystem>
#include <system_error>

#include "comm/utf8_path.h"
#include "comm/win32/wide_text.h"
#include "comm/win32/win32_error.h"

namespace quorvan::platform {
namespace {

// A piece of a file read at once: large enough to read quickly, small enough
// to hold nothing much.
constexpr DWORD kReadPieceBytes = 64 * 1024;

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

// What is open as `file`, when it is not a regular file: said as what it
// is. Ok for a file; its attributes go to `attributes`.
Error NotARegularFile(HANDLE file, const std::string& context, DWORD* attributes = nullptr) {
  switch (GetFileType(file)) {
    case FILE_TYPE_DISK: break;
    case FILE_TYPE_CHAR: return MakeError(ErrorCode::Io, context, "not a regular file", "a device");
    case FILE_TYPE_PIPE: return MakeError(ErrorCode::Io, context, "not a regular file", "a pipe");
    default: return MakeError(ErrorCode::Io, context, "not a regular file", "");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return FileError(context);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return MakeError(ErrorCode::Io, context, "not a regular file", "a folder");
  }
  if (attributes != nullptr) *attributes = info.dwFileAttributes;
  return Ok();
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
  // The file replaced: `path`, or the one its symbolic links lead to. Opened
  // only to ask what it is, with no right to read or write it.
  std::wstring target = WideFromUtf8(path);
  HANDLE existing = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (existing != INVALID_HANDLE_VALUE) {
    DWORD attributes = 0;
    Error refused = NotARegularFile(existing, context, &attributes);
    if (!refused && (attributes & FILE_ATTRIBUTE_READONLY)) {
      refused = MakeError(ErrorCode::PermissionDenied, context, "permission denied", "the file is read-only");
    }
    if (!refused) {
      target = FinalName(existing);
      if (target.empty()) refused = FileError(context);
    }
    CloseHandle(existing);
    if (refused) return refused;
  } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    return ErrorFromWin32(error, context, OsOperation::kFile);
  } else if (const DWORD link = GetFileAttributesW(target.c_str());
             link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return MakeError(ErrorCode::NotFound, context, "a symbolic link to a file that is not there", "");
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

Error ReadFilePieces(const std::string& path, const std::function<bool(std::string_view)>& piece) {
  const std::string context = "read " + path;
  // Opening a pipe or a device does not wait; reading one might, so what
  // was opened is judged before anything is read.
  HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileError(context);
  Error error = NotARegularFile(file, context);
  std::string buffer(kReadPieceBytes, '\0');
  while (!error) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), kReadPieceBytes, &got, nullptr)) {
      error = FileError(context);
    } else if (got == 0 || !piece(std::string_view(buffer.data(), got))) {
      break;
    }
  }
  CloseHandle(file);
  return error;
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
