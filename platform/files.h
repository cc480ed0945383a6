#pragma once
// Files the programs keep for the user: written whole or not at all, and
// records appended so that writers never mix.

#include <string>
#include <string_view>

#include "comm/error.h"

namespace quorvan::platform {

// Writes `bytes` to `path` whole or not at all: into a new file in the same
// folder, flushed to the disk, then renamed over `path`. A reader sees the
// old file or the new one, never part of one. Only a regular file is
// replaced: anything else at that name (a folder, a device, a FIFO) is
// refused as what it is, and so is a read-only file, whoever runs the
// program. A symbolic link stays as it is and the file it names is replaced
// (the new file is made in that file's folder, with its mode on POSIX); a
// link that names no file is refused, since the file meant cannot be known
// for sure (a folder gone, a disk not mounted).
Error WriteFileWhole(const std::string& path, std::string_view bytes);

// Appends `record` to `path` with a single write in append mode, making the
// file and its folders when missing. Writers of other processes doing the
// same never interleave within a record. A write that went out in part is an
// error (a full disk, say): the file then ends in a torn record, which its
// readers skip.
Error AppendRecord(const std::string& path, std::string_view record);

}  // namespace quorvan::platform
