#pragma once
// Which file a path names, and whether an open file is still the one it was:
// the update job measures a file once and must send that file, not whatever
// the path names a moment later. The platform answers these questions (a
// POSIX device and inode, a Windows volume and file index); the rest of the
// core only compares the answers.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "comm/error.h"

namespace quorvan {

enum class FileKind { Regular, Folder, Fifo, Device, Socket, Other };

struct FileIdentity {
  uint64_t volume = 0;    // device (POSIX) or volume serial number
  uint64_t index = 0;     // inode (POSIX) or file index
  uint64_t size = 0;      // bytes
  int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  FileKind kind = FileKind::Other;

  bool SameFile(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
  // The same file with the same length and the same modification time.
  bool Unchanged(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && modified_ns == other.modified_ns && kind == other.kind;
  }
};

// "a folder", "a FIFO", ...; for messages.
const char* FileKindText(FileKind kind);

// Errors met on a file are in the file's words ("open <path>: no such
// file", "read <path>: permission denied"); the platform's error mapper
// gives them.

// Opens `path` for binary reading, but only when it is a regular file: a
// folder, a FIFO or a device is refused without waiting on it (opening a FIFO
// would wait for a writer). On success *file is open and *identity describes
// it; where the system allows it, no other program writes the file while it
// is open. Implemented by the platform.
Error OpenRegularFile(const std::string& path, std::FILE** file, FileIdentity* identity);

// What the open `file` is now. Implemented by the platform.
Error IdentifyOpenFile(std::FILE* file, const std::string& path, FileIdentity* identity);

// What `path` names now, links followed. Implemented by the platform.
Error IdentifyPath(const std::string& path, FileIdentity* identity);

// Reads up to buffer.size() bytes of the open `file` (`path` names it in
// messages); *got says how many, fewer only at its end or on an error.
// Implemented by the platform.
Error ReadOpenFile(std::FILE* file, const std::string& path, std::span<uint8_t> buffer, size_t* got);

}  // namespace quorvan
