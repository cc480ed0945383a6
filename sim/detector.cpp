/*
 * Simulates the detector's side of the line. OnBytes cuts host bytes into command lines, and
 * OnLine looks each one up in a name table that the constructor seeds with the identity command.
 * AnswerIdentity builds the identity frame, applies the configured faults and sends it. A handler
 * given through HandOver takes raw bytes ahead of line parsing until it reports done, and once the
 * detector has vanished OnBytes reads nothing more.
 */
#include "sim/detector.h"

#include <algorithm>
#include <vector>

namespace quorvan::sim {

Detector::Detector(DetectorOptions options, Line& line) : options_(std::move(options)), line_(line) {
  AddCommand(std::string(wire::kIdentityCommand), [](Detector& d) { d.AnswerIdentity(); });
}

void Detector::AddCommand(std::string name, Command command) {
  commands_[std::move(name)] = std::move(command);
}

// Loops over the whole buffer, so when a binary handler finishes partway through, the bytes after
// it are parsed as command lines in the same call.
void Detector::OnBytes(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && !vanished_) {
    if (stream_) {
      bool done = false;
      size_t used = stream_->OnBytes(bytes, &done);
      if (!done) return;  // a handler that goes on takes every byte
      stream_.reset();
      // The min guards against a handler that reports using more bytes than it was given.
      bytes = bytes.subspan(std::min(used, bytes.size()));
      continue;
    }
    const uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    if (b == '\r' || b == '\n') {
      // A line that overran the limit is dropped whole, and the flag clears at its line end so the
      // next line parses normally; empty lines, such as the LF after a CR, are skipped.
      const bool drop = overlong_;
      overlong_ = false;
      std::string command;
      command.swap(pending_line_);
      if (!drop && !command.empty()) OnLine(command);
      continue;
    }
    if (overlong_) continue;
    // For example, a 65th byte with no line end clears the 64 kept bytes and drops everything up
    // to the next CR or LF.
    if (pending_line_.size() >= kMaxCommandBytes) {
      pending_line_.clear();
      overlong_ = true;
      continue;
    }
    pending_line_.push_back(static_cast<char>(b));
  }
}

void Detector::OnLine(std::string_view command) {
  if (options_.faults.nmea) {
    // A receiver talks whatever it is told; its sentences hold 'C's and no
    // frame start.
    if (command == "in") {
      line_.Trace("request " + std::to_string(++identity_requests_));
    } else {
      line_.Trace("ignored " + std::string(command.substr(0, 16)));
    }
    static constexpr std::string_view kSentences =
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    line_.Send({reinterpret_cast<const uint8_t*>(kSentences.data()), kSentences.size()});
    return;
  }
  auto found = commands_.find(command);
  if (found == commands_.end()) {
    line_.Trace("ignored " + std::string(command.substr(0, 16)));
    return;
  }
  // Copy: a command may replace itself in the table.
  Command run = found->second;
  run(*this);
}

void Detector::Vanish() {
  vanished_ = true;
  line_.Vanish();
}

void Detector::HandOver(std::unique_ptr<ByteStreamHandler> handler) { stream_ = std::move(handler); }

void Detector::AnswerIdentity() {
  const int request = ++identity_requests_;
  const IdentityFaults& f = options_.faults;
  line_.Trace("request " + std::to_string(request));
  // With vanish_after 3, requests 1 and 2 are answered and the third closes the line.
  if (f.vanish_after > 0 && request >= f.vanish_after) {
    line_.Trace("vanish " + std::to_string(request));
    vanished_ = true;
    line_.Vanish();
    return;
  }
  // Requests are still counted while silent, so answer_only 2 answers just the second request.
  if (f.silent || (f.answer_only > 0 && request != f.answer_only)) return;

  wire::Frame frame = BuildIdentityFrame(options_.identity);
  if (f.swap_markers) std::swap(frame[1], frame[2]);
  if (f.bad_checksum) frame[wire::kChecksumAt] = static_cast<uint8_t>(frame[wire::kChecksumAt] + 1);

  if (f.noise > 0) {
    std::vector<uint8_t> noise(f.noise);
    for (uint8_t& b : noise) {
      // A start byte in the noise would begin a frame of its own and swallow
      // the real one; noise here means bytes the host must skip.
      do {
        // A linear congruential step from a fixed seed makes the noise the same on every run; the
        // byte is taken from the state's upper bits.
        noise_seed_ = noise_seed_ * 1103515245u + 12345u;
        b = static_cast<uint8_t>(noise_seed_ >> 16);
      } while (b == wire::kFrameStart);
    }
    line_.Send(noise);
  }
  // For example, a 10-byte frame with split 4 goes out as 4, 4 and 2 bytes, with a Gap before each
  // later piece.
  const size_t piece = f.split > 0 ? f.split : frame.size();
  for (size_t at = 0; at < frame.size(); at += piece) {
    if (at > 0) line_.Gap();
    line_.Send(std::span<const uint8_t>(frame).subspan(at, std::min(piece, frame.size() - at)));
  }
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  line_.Trace("answer " + std::to_string(request) + " " + std::to_string(now.count()));
}

}  // namespace quorvan::sim
