#pragma once
// The simulated detector's behaviour, apart from the pseudo-terminal: bytes
// from the host come in through OnBytes(), are cut into command lines (CR or
// LF ends a line) and dispatched by name through a table of commands. "in" is
// answered with the identity frame, with the faults the options ask for.
//
// A command that starts a binary exchange (the loader's "up" and "sd") hands
// the raw byte stream to a ByteStreamHandler until that handler is done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sim/identity_frame.h"

namespace quorvan::sim {

// How the detector misbehaves on the identity request.
struct IdentityFaults {
  bool silent = false;        // never answer
  bool bad_checksum = false;  // checksum one too high
  bool swap_markers = false;  // 0x55 0xAA instead of 0xAA 0x55
  int answer_only = 0;        // answer only this request (1 = the first); 0: all
  size_t noise = 0;           // bytes of noise before each frame (never 0x02)
  size_t split = 0;           // write the frame in pieces of this many bytes
  int vanish_after = 0;       // close the line when this request arrives; 0: never
  // Not a detector at all but a GPS receiver on the same kind of port: every
  // line it is sent, "in" included, is answered with NMEA sentences.
  bool nmea = false;
};

struct DetectorOptions {
  Identity identity;
  IdentityFaults faults;
  std::string record_dir;  // where the loader side writes what it received
};

// The detector's side of the line.
class Line {
 public:
  virtual ~Line() = default;
  // Every byte, in order.
  virtual void Send(std::span<const uint8_t> bytes) = 0;
  // The short pause between the pieces of a split frame.
  virtual void Gap() = 0;
  // Closes the line for good: the detector disappears.
  virtual void Vanish() = 0;
  // One line of the event trace ("request 3", "answer 3 <ns>", ...).
  virtual void Trace(std::string_view event) = 0;
};

// Takes the raw bytes from the host after a command started a binary
// exchange.
class ByteStreamHandler {
 public:
  virtual ~ByteStreamHandler() = default;
  // Takes bytes from the host. Until it sets *done it owns every byte it is
  // given (it keeps what it cannot use yet). When it sets *done it returns
  // how many it used; the rest is read as command lines again.
  virtual size_t OnBytes(std::span<const uint8_t> bytes, bool* done) = 0;
};

// Longest command line kept; a longer run of bytes without a line end is
// noise and is dropped up to the next line end.
inline constexpr size_t kMaxCommandBytes = 64;

class Detector {
 public:
  using Command = std::function<void(Detector&)>;

  Detector(DetectorOptions options, Line& line);

  // Adds or replaces the handler of a command line.
  void AddCommand(std::string name, Command command);

  // Bytes from the host, as they arrive (any split).
  void OnBytes(std::span<const uint8_t> bytes);
  // One complete command line, without its line end.
  void OnLine(std::string_view command);

  // From now on the raw bytes go to `handler` until it is done.
  void HandOver(std::unique_ptr<ByteStreamHandler> handler);

  // Answers an identity request now (the "in" command), faults applied.
  void AnswerIdentity();
  // Closes the line for good (a fault on request); the simulator then ends.
  void Vanish();

  Line& line() { return line_; }
  DetectorOptions& options() { return options_; }
  const DetectorOptions& options() const { return options_; }
  int IdentityRequests() const { return identity_requests_; }
  bool Vanished() const { return vanished_; }

 private:
  DetectorOptions options_;
  Line& line_;
  std::map<std::string, Command, std::less<>> commands_;
  std::unique_ptr<ByteStreamHandler> stream_;
  std::string pending_line_;
  bool overlong_ = false;
  int identity_requests_ = 0;
  bool vanished_ = false;
  uint32_t noise_seed_ = 0x1234567u;
};

}  // namespace quorvan::sim
