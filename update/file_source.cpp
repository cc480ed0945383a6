#include "update/file_source.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace quorvan {
namespace {

Error FileError(int err, const std::string& context) {
  const std::error_code code(err, std::generic_category());
  if (code == std::errc::no_such_file_or_directory) return MakeError(ErrorCode::NotFound, context, err);
  if (code == std::errc::permission_denied) return MakeError(ErrorCode::PermissionDenied, context, err);
  return MakeError(ErrorCode::Io, context, err);
}

}  // namespace

FileByteSource::~FileByteSource() {
  if (file_) std::fclose(file_);
}

Error FileByteSource::Open(const std::string& path, std::unique_ptr<FileByteSource>* out) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return FileError(errno, "open " + path);
  out->reset(new FileByteSource(file, path));
  return Ok();
}

Error FileByteSource::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = std::fread(buffer.data(), 1, buffer.size(), file_);
  if (*got < buffer.size() && std::ferror(file_)) {
    return FileError(errno, "read " + path_);
  }
  return Ok();
}

Error MeasureFileLength(const std::string& path, uint32_t* length) {
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return FileError(errno, "open " + path);
  Error error;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) != 0 || (size = std::ftell(file)) < 0) {
    error = FileError(errno, "size of " + path);
  } else {
    *length = static_cast<uint32_t>(static_cast<unsigned long>(size));
  }
  std::fclose(file);
  return error;
}

Error MemoryByteSource::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = std::min(buffer.size(), bytes_.size() - offset_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), *got, buffer.begin());
  offset_ += *got;
  return Ok();
}

}  // namespace quorvan
