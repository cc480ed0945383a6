#pragma once
// Byte sources for the streams: an update file read in pieces (never held
// whole) and a memory buffer. Both are read on the job's thread only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "comm/error.h"
#include "update/file_identity.h"
#include "update/sha256.h"
#include "update/transfer.h"

namespace quorvan {

// An update file as the job measured it: which file it was, and the SHA-256
// of the bytes it held.
struct MeasuredFile {
  FileIdentity identity;
  Sha256Digest sha256{};
};

// An update file. The job opens it once to measure it (reading it whole)
// and then again as the stream's source; the source hands out exactly the
// bytes the file held when it was measured, and fails with "<name> changed
// during the update (...)" as soon as the file or the path shows otherwise:
// a read that ends early, a file that grows or is rewritten, a path that
// names another file, and at the latest with its last byte, bytes that are
// not the ones measured (a file edited in place with its old time put back).
class FileByteSource final : public ByteSource {
 public:
  ~FileByteSource() override;
  FileByteSource(const FileByteSource&) = delete;
  FileByteSource& operator=(const FileByteSource&) = delete;

  // Opens `path` for binary reading, a regular file only. `name` is what
  // messages call it ("VRGpsFW.bin").
  static Error Open(const std::string& path, std::string name, std::unique_ptr<FileByteSource>* out);
  // Opens `path` again: refused unless it is still the file `measured`
  // describes, unchanged; its bytes are checked against the measured
  // SHA-256 as they are read.
  static Error Reopen(const std::string& path, std::string name, const MeasuredFile& measured,
                      std::unique_ptr<FileByteSource>* out);

  // Reads a source just opened through to its end, in pieces of bounded
  // size: what the file is and held.
  Error Measure(MeasuredFile* measured);

  Error Read(std::span<uint8_t> buffer, size_t* got) override;
  void OnWritten() override;
  const std::string& Path() const { return path_; }
  const FileIdentity& Identity() const { return identity_; }

 private:
  FileByteSource(std::FILE* file, std::string path, std::string name, FileIdentity identity);
  // Ok while the open file and the path are still what was opened.
  Error CheckUnchanged() const;
  Error Changed(const std::string& facts) const;
  // Feeds the bytes just handed out to the hash: later (OnWritten) while
  // they are few, at once otherwise and with the last byte of the file,
  // whose digest must then be the one measured.
  Error Hash(std::span<const uint8_t> bytes);

  std::FILE* file_;
  std::string path_;
  std::string name_;
  FileIdentity identity_;  // as opened
  uint64_t delivered_ = 0;
  Sha256 hash_;                          // of the bytes handed out
  std::vector<uint8_t> unhashed_;        // handed out, not yet in hash_
  std::optional<Sha256Digest> measured_;  // what the bytes must hash to
  std::optional<Sha256Digest> digest_;    // once the last byte was handed out
};

// "<name> changed during the update (facts)".
Error FileChangedError(const std::string& name, const std::string& facts);
// The facts of a change from `was` to `now` ("was 153600 bytes, now 194560").
std::string ChangeFacts(const FileIdentity& was, const FileIdentity& now);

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
