#pragma once
// SHA-256 (FIPS 180-4), for the fingerprints of update files: what the job
// measured, what it sent, and what the history keeps. Fed in pieces, so a
// file is never held whole.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace quorvan {

using Sha256Digest = std::array<uint8_t, 32>;

// Lower-case hexadecimal.
std::string HexOf(const Sha256Digest& digest);

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const uint8_t> bytes);
  // The digest of everything fed; the object is spent afterwards.
  Sha256Digest Finish();
  // Lower-case hexadecimal of Finish().
  std::string FinishHex();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;  // bytes fed
};

}  // namespace quorvan
