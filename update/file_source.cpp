#include "update/file_source.h"

#include "comm/utf8_path.h"

#include <algorithm>
#include <filesystem>

#include "update/messages.h"

namespace quorvan {
namespace {

namespace msg = update_messages;

// Bytes handed out that a source keeps to hash once they have gone out: a
// few packets' worth. A reader that hands out more before saying so (the
// measure, in large pieces) has them hashed at once.
constexpr size_t kUnhashedMaxBytes = 4 * kPacketDataSize;
// The measure reads a file in pieces of this size, never whole.
constexpr size_t kMeasurePieceBytes = 64 * 1024;

}  // namespace

const char* FileKindText(FileKind kind) {
  switch (kind) {
    case FileKind::Regular: return msg::kRegularFile.data();
    case FileKind::Folder: return msg::kFolder.data();
    case FileKind::Fifo: return msg::kFifo.data();
    case FileKind::Device: return msg::kDevice.data();
    case FileKind::Socket: return msg::kSocket.data();
    case FileKind::Other: break;
  }
  return msg::kNotAFile.data();
}

Error FileChangedError(const std::string& name, const std::string& facts) {
  return MakeError(ErrorCode::Io, "", msg::FillSlots(msg::kFileChanged, {{"{file}", name}}), facts);
}

std::string ChangeFacts(const FileIdentity& was, const FileIdentity& now) {
  if (now.kind != FileKind::Regular) return msg::FillSlots(msg::kFileNowIs, {{"{kind}", FileKindText(now.kind)}});
  if (!was.SameFile(now)) return std::string(msg::kFileReplaced);
  if (was.size != now.size) {
    return msg::FillSlots(msg::kFileResized, {{"{was}", std::to_string(was.size)}, {"{now}", std::to_string(now.size)}});
  }
  return std::string(msg::kFileRewritten);
}

FileByteSource::FileByteSource(std::FILE* file, std::string path, std::string name, FileIdentity identity)
    : file_(file), path_(std::move(path)), name_(std::move(name)), identity_(identity) {
  unhashed_.reserve(kUnhashedMaxBytes);
}

FileByteSource::~FileByteSource() {
  if (file_) std::fclose(file_);
}

Error FileByteSource::Open(const std::string& path, std::string name, std::unique_ptr<FileByteSource>* out) {
  std::FILE* file = nullptr;
  FileIdentity identity;
  if (Error error = OpenRegularFile(path, &file, &identity)) return error;
  out->reset(new FileByteSource(file, path, std::move(name), identity));
  return Ok();
}

Error FileByteSource::Reopen(const std::string& path, std::string name, const MeasuredFile& measured_file,
                             std::unique_ptr<FileByteSource>* out) {
  const FileIdentity& measured = measured_file.identity;
  std::unique_ptr<FileByteSource> file;
  if (Error error = Open(path, name, &file)) {
    // Gone, or now a folder, a FIFO or a device: the file has changed. A
    // file that is there but cannot be read says why itself.
    FileIdentity now;
    if (IdentifyPath(path, &now)) {
      if (error.code == ErrorCode::NotFound) return FileChangedError(name, std::string(msg::kFileGone));
      return error;
    }
    if (now.kind != FileKind::Regular) return FileChangedError(name, ChangeFacts(measured, now));
    return error;
  }
  if (!file->identity_.Unchanged(measured)) return FileChangedError(name, ChangeFacts(measured, file->identity_));
  file->measured_ = measured_file.sha256;
  *out = std::move(file);
  return Ok();
}

Error FileByteSource::Measure(MeasuredFile* measured) {
  std::vector<uint8_t> piece(kMeasurePieceBytes);
  size_t got = 0;
  do {
    if (Error error = Read(piece, &got)) return error;
  } while (got > 0);
  measured->identity = identity_;
  measured->sha256 = digest_.value_or(Sha256Digest{});
  return Ok();
}

Error FileByteSource::Changed(const std::string& facts) const { return FileChangedError(name_, facts); }

Error FileByteSource::CheckUnchanged() const {
  FileIdentity now;
  if (Error error = IdentifyOpenFile(file_, path_, &now)) return error;
  if (!now.Unchanged(identity_)) return Changed(ChangeFacts(identity_, now));
  if (Error error = IdentifyPath(path_, &now)) {
    return error.code == ErrorCode::NotFound ? Changed(std::string(msg::kFileGone)) : error;
  }
  if (!now.Unchanged(identity_)) return Changed(ChangeFacts(identity_, now));
  return Ok();
}

Error FileByteSource::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = 0;
  const uint64_t left = identity_.size - delivered_;
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), left));
  if (wanted > 0) {
    if (Error error = ReadOpenFile(file_, path_, buffer.first(wanted), got)) {
      *got = 0;
      return error;
    }
    delivered_ += *got;
  }
  // Every read, the last one that finds the end included, makes sure the
  // bytes handed out are still the file's: a file cut short, grown,
  // rewritten or replaced under the update ends it here.
  if (Error error = CheckUnchanged()) {
    *got = 0;
    return error;
  }
  if (*got < wanted) {
    *got = 0;
    return Changed(msg::FillSlots(msg::kFileEndedEarly, {{"{got}", std::to_string(delivered_)},
                                                         {"{size}", std::to_string(identity_.size)}}));
  }
  if (Error error = Hash(buffer.first(*got))) {
    *got = 0;
    return error;
  }
  return Ok();
}

Error FileByteSource::Hash(std::span<const uint8_t> bytes) {
  if (!digest_) {
    const bool last = delivered_ == identity_.size;
    if (!last && unhashed_.size() + bytes.size() <= kUnhashedMaxBytes) {
      unhashed_.insert(unhashed_.end(), bytes.begin(), bytes.end());
      return Ok();
    }
    OnWritten();
    hash_.Update(bytes);
    if (!last) return Ok();
    digest_ = hash_.Finish();
  }
  // The same file, the same length and time, other bytes: edited in place
  // and its time put back. Found before the packet with the last byte goes.
  if (measured_ && *digest_ != *measured_) return Changed(std::string(msg::kFileBytesDiffer));
  return Ok();
}

void FileByteSource::OnWritten() {
  if (unhashed_.empty()) return;
  hash_.Update(unhashed_);
  unhashed_.clear();
}

Error MeasureFileLength(const std::string& path, uint32_t* length) {
  std::unique_ptr<FileByteSource> file;
  if (Error error = FileByteSource::Open(path, Utf8FromPath(PathFromUtf8(path).filename()), &file)) {
    return error;
  }
  *length = static_cast<uint32_t>(file->Identity().size);
  return Ok();
}

Error MemoryByteSource::Read(std::span<uint8_t> buffer, size_t* got) {
  *got = std::min(buffer.size(), bytes_.size() - offset_);
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_), *got, buffer.begin());
  offset_ += *got;
  return Ok();
}

}  // namespace quorvan
