#pragma once
// The transfer protocol: a command line, the 'C' handshake, 1029-byte packets
// with CRC-16/XMODEM answered ACK/NAK, an end frame and "q". Runs on the job's
// worker thread, the only user of the port while a stream runs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "comm/error.h"
#include "device/settings_block.h"
#include "update/timing.h"

namespace quorvan {

class CComm;
class Clock;
class StopRequest;

inline constexpr uint8_t kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15;
inline constexpr uint8_t kReceiverReady = 0x43, kCr = 0x0D;
inline constexpr size_t kPacketDataSize = 1024;
inline constexpr size_t kPacketSize = 1029;
using TransferPacket = std::array<uint8_t, kPacketSize>;

// Image block where the loader starts ("BOOT").
inline constexpr uint32_t kLoaderStartBlock = 204;

// CRC-16/XMODEM: the byte update the detector's loader expects, and a
// table-driven form that must agree with it.
uint16_t Crc16Update(uint16_t crc, uint8_t byte);
uint16_t Crc16(std::span<const uint8_t> data);
uint16_t Crc16Bytewise(std::span<const uint8_t> data);

TransferPacket BuildPacket(uint16_t block_counter, std::span<const uint8_t, kPacketDataSize> data);

// Something the stream reads from: a file, a memory buffer in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buffer.size() bytes; 0 at the end. A read error is an Error.
  virtual Error Read(std::span<uint8_t> buffer, size_t* got) = 0;
  // The bytes read so far have gone out in a packet. Called while the
  // detector answers it, so work done here does not lengthen the gap from
  // an answer to the next packet.
  virtual void OnWritten() {}
};

enum class HandshakeVariant { Firmware, Sound };

struct TransferReports {
  std::function<void(uint32_t bytes)> ReportProgress;
  std::function<void(uint32_t bytes, bool first)> ReportPacket;
  // Firmware stream: asked once, when the firmware is used up. Null or an
  // empty pointer means no loader.
  std::function<std::unique_ptr<ByteSource>()> OpenLoader;
  // Sound handshake: every tenth poll, with the poll count.
  std::function<void(int poll)> OnHandshakePoll;
};

// The waits a transfer is given (their values and reasons in update/timing.h);
// tests shorten them. The reply bound and the NAK count are bounds the
// original did not have: a detector that stops answering or NAKs one packet
// for ever ends the stream with an error naming the packet.
struct TransferLimits {
  std::chrono::milliseconds reply_bound = kReplyBoundMs;
  int max_naks_per_packet = kMaxNaksPerPacket;
  // The pause of one handshake poll (0: polls follow each other at once).
  std::chrono::microseconds poll_wait = kHandshakePollUs;
};

// Bytes that arrived while we waited for something else ('C', ACK or NAK),
// kept to say what the detector sent instead.
struct OtherBytes {
  uint64_t count = 0;
  std::array<uint8_t, 4> values{};  // the first distinct values seen
  size_t distinct = 0;              // how many of `values` are set
  bool more = false;                // further distinct values were seen

  void Add(uint8_t byte);
  // "" or "4000 other bytes arrived: 0x18 CAN"
  std::string Describe() const;
};

struct HandshakeStats {
  int polls = 0;
  int commands = 0;  // command lines written, the first one included
  std::chrono::steady_clock::duration elapsed{};
  OtherBytes other;
  Error error;       // why it ended without a 'C'
};

struct TransferResult {
  // None on success. Else its context says where the stream was ("packet
  // 17", "end frame", "closing command"), the rest why it failed ("no reply
  // within 10 s", "stopped before packet 17 was sent (packets 0 to 16
  // acknowledged)", "device lost (read /dev/ttyACM0)").
  Error error;
  uint32_t failed_block = 0;   // block counter of the packet that failed
  uint32_t packets_sent = 0;   // first writes (repeats not counted)
  uint32_t naks = 0;
  bool source_failed = false;  // the stream's data could not be read as measured
  // Every packet of the stream's data (the firmware's, the sound's) was
  // acknowledged.
  bool data_sent = false;
  // Firmware stream: the loader went out whole, the packet with its last
  // bytes acknowledged.
  bool loader_sent = false;
  // The detector answered the settings packet with NAK: the stream went on
  // (the packet is never repeated), but its settings were not taken.
  bool settings_refused = false;
  bool ok() const { return error.ok(); }
  std::string Describe() const;  // "packet 17: no reply within 10 s", or "done"
};

class Transfer {
 public:
  // `stop`, when given, is looked at before every write: once requested, the
  // handshake gives up and a stream ends with ErrorCode::Stopped.
  Transfer(CComm& comm, Clock& clock, TransferLimits limits = {}, const StopRequest* stop = nullptr);

  // One command line: the letters, then CR, in one write.
  Error SendCommand(std::string_view command);
  // true when the receiver is ready. Called right after SendCommand(command).
  // `stats`, when given, receives the counts and, when not ready, the cause
  // in stats->error (Timeout for a detector that never sent 'C', the write's
  // or the port's error otherwise). A port that goes away ends the wait at
  // once. Polls keep their count and their time (one poll period each);
  // while nothing arrives, a run of polls that do nothing is one wait.
  bool AwaitReceiverReady(std::string_view command, HandshakeVariant variant,
                          const TransferReports& reports, HandshakeStats* stats = nullptr);

  // The streams run from the header packet through "q". A failure (no reply
  // within the bound, the NAK cap, a lost port, a byte source that cannot be
  // read or does not hold the length given) ends the stream at once: nothing
  // more is written, not even the end frame, so the detector never takes a
  // broken image as complete. Exactly `firmware_length` (`sound_length`)
  // bytes are read from the source.
  //
  // What the detector sent before a packet answers nothing we sent: it is
  // dropped before each write, so a packet's reply is only what arrives
  // after it.

  TransferResult SendFirmwareStream(ByteSource& firmware, uint32_t firmware_length,
                                    uint32_t image_size,
                                    const std::function<SettingsSnapshot()>& read_settings,
                                    const TransferReports& reports);
  TransferResult SendSoundStream(ByteSource& sound, uint32_t sound_length,
                                 const TransferReports& reports);

 private:
  enum class Reply { Ack, Nak, Failed };
  struct Stream;

  TransferResult MainPhase(Stream& s, ByteSource& source, uint32_t length_value, uint32_t data_length,
                           const TransferReports& reports);
  // Waits for the reply to packet_ (already written once), writing it again
  // on NAK after pause_before_repeat (zero: none), up to the NAK cap. With
  // nak_is_ack a NAK ends the wait like an ACK.
  bool Exchange(Stream& s, std::chrono::milliseconds pause_before_repeat, bool nak_is_ack,
                Reply* last = nullptr);
  Reply AwaitReply(Stream& s);
  // Drops what is waiting, then writes `bytes`; false (and the stream
  // failed) when the write did not go out.
  bool Send(Stream& s, std::span<const uint8_t> bytes);
  bool ReadSource(Stream& s, ByteSource& source, std::span<uint8_t> data, size_t* got);
  // Ends the stream with `error`, met where the stream is now. The first
  // failure is the one the result tells.
  void Fail(Stream& s, Error error);
  // The same for an error of the port: its cause in its own words, and where
  // it happened when those words do not say.
  void FailOn(Stream& s, const Error& error);
  // The same for a port found closed: why it closed, or that it did.
  void FailClosed(Stream& s);
  bool WriteEndFrame(Stream& s, uint8_t second_byte);
  // True, with the stream failed as Stopped, when a stop was requested: the
  // caller then writes nothing. `again` for a packet refused and not repeated.
  bool StopBeforeWrite(Stream& s, bool again = false);

  CComm& comm_;
  Clock& clock_;
  TransferLimits limits_;
  const StopRequest* stop_;
  // One packet buffer serves a stream: it stays unchanged until its reply.
  TransferPacket packet_{};
  std::array<uint8_t, 2> end_frame_{};
  std::array<uint8_t, 8> command_line_{};
};

}  // namespace quorvan
