#pragma once
// Byte sources for the streams: a file read in pieces (never held whole) and a
// memory buffer. Both are read on the job's thread only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "comm/error.h"
#include "update/transfer.h"

namespace quorvan {

class FileByteSource final : public ByteSource {
 public:
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // Opens `path` for binary reading. NotFound, PermissionDenied or Io.
  static Error Open(const std::string& path, std::unique_ptr<FileByteSource>* out);

  Error Read(std::span<uint8_t> buffer, size_t* got) override;
  const std::string& Path() const { return path_; }

 private:
  FileByteSource(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

// The file's length as the job keeps it: the low 32 bits of its size.
Error MeasureFileLength(const std::string& path, uint32_t* length);

// Reads from a buffer it owns.
class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  Error Read(std::span<uint8_t> buffer, size_t* got) override;

 private:
  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
};

}  // namespace quorvan
