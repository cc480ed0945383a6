// File identity on Windows: volume serial number and file index, from
// GetFileInformationByHandle of the open file and of the path. Paths are
// UTF-8 inside the program and UTF-16 for the system, so names outside the
// ANSI code page open too.

#include "update/file_identity.h"
#include "update/messages.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "comm/win32/win32_error.h"

namespace quorvan {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeToUnixEpoch = 116444736000000000LL;

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// Called when a call has failed: a code of 0 then is still a failure.
Error FromWin32(DWORD code, std::string context) {
  return ErrorFromWin32(code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : code, std::move(context), OsOperation::kFile);
}

Error IdentityOfHandle(HANDLE handle, const std::string& context, FileIdentity* identity) {
  *identity = FileIdentity{};
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) {
    identity->kind = FileKind::Device;
    return Ok();
  }
  if (type == FILE_TYPE_PIPE) {
    identity->kind = FileKind::Fifo;
    return Ok();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return FromWin32(GetLastError(), context);
  identity->volume = info.dwVolumeSerialNumber;
  identity->index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime);
  identity->modified_ns = (ticks - kFileTimeToUnixEpoch) * 100;
  identity->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Regular;
  return Ok();
}

// A handle for asking about `path` only: no data access, folders allowed,
// shared with everyone so that it never stands in anybody's way.
HANDLE OpenForQuery(const std::string& path) {
  return CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

Error OpenRegularFile(const std::string& path, std::FILE** file, FileIdentity* identity) {
  *file = nullptr;
  // Asked first without opening for reading: a device such as a COM port
  // must not be opened (and held) only to be refused.
  HANDLE query = OpenForQuery(path);
  if (query == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), "open " + path);
  Error error = IdentityOfHandle(query, "open " + path, identity);
  CloseHandle(query);
  if (error) return error;
  if (identity->kind != FileKind::Regular) {
    return MakeError(ErrorCode::Io, "open " + path,
                     update_messages::FillSlots(update_messages::kFileIsNotRegular,
                                                {{"{kind}", FileKindText(identity->kind)}}),
                     {});
  }
  // Others may read it, and rename or delete it (which the path's identity
  // then shows), but not write it while it is measured or sent: an edit in
  // place would keep its size and could put its time back. A program that
  // has it open for writing already keeps it from being opened.
  HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), "open " + path);
  // The file may have been replaced between the question and the open: the
  // identity is the open file's.
  if (Error opened = IdentityOfHandle(handle, "open " + path, identity)) {
    CloseHandle(handle);
    return opened;
  }
  if (identity->kind != FileKind::Regular) {
    CloseHandle(handle);
    return MakeError(ErrorCode::Io, "open " + path,
                     update_messages::FillSlots(update_messages::kFileIsNotRegular,
                                                {{"{kind}", FileKindText(identity->kind)}}),
                     {});
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return MakeError(ErrorCode::Io, "open " + path, "no descriptor for the file", {});
  }
  *file = _fdopen(fd, "rb");
  if (*file == nullptr) {
    _close(fd);
    return MakeError(ErrorCode::Io, "open " + path, "no stream for the file", {});
  }
  return Ok();
}

Error IdentifyOpenFile(std::FILE* file, const std::string& path, FileIdentity* identity) {
  const intptr_t handle = _get_osfhandle(_fileno(file));
  if (handle == -1) return MakeError(ErrorCode::Io, "stat " + path, "no handle for the file", {});
  return IdentityOfHandle(reinterpret_cast<HANDLE>(handle), "stat " + path, identity);
}

Error IdentifyPath(const std::string& path, FileIdentity* identity) {
  HANDLE query = OpenForQuery(path);
  if (query == INVALID_HANDLE_VALUE) return FromWin32(GetLastError(), "stat " + path);
  Error error = IdentityOfHandle(query, "stat " + path, identity);
  CloseHandle(query);
  return error;
}

Error ReadOpenFile(std::FILE* file, const std::string& path, std::span<uint8_t> buffer, size_t* got) {
  SetLastError(ERROR_SUCCESS);
  *got = std::fread(buffer.data(), 1, buffer.size(), file);
  if (*got < buffer.size() && std::ferror(file)) {
    // The C library read with ReadFile; a failure it met itself leaves no
    // Windows code, and is a read fault all the same, never a success.
    const DWORD code = GetLastError();
    *got = 0;
    return FromWin32(code == ERROR_SUCCESS ? ERROR_READ_FAULT : code, "read " + path);
  }
  return Ok();
}

}  // namespace quorvan
