// The simulated detector's behaviour without a terminal: command lines,
// identity faults, the hand-over of the raw stream to a binary exchange, and
// its own reading of the wire, checked against the protocol's vectors.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/receive_parser.h"
#include "sim/detector.h"
#include "sim/wire.h"

namespace quorvan::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A Line that keeps each Send as a separate chunk, counts Gap calls, notes Vanish and stores trace
// events, so a test can check both the bytes sent and how they were split.
class RecordingLine final : public Line {
 public:
  void Send(std::span<const uint8_t> bytes) override { sends.emplace_back(bytes.begin(), bytes.end()); }
  void Gap() override { ++gaps; }
  void Vanish() override { vanished = true; }
  void Trace(std::string_view event) override { trace.emplace_back(event); }

  // Concatenates the chunks in the order they were sent.
  Bytes All() const {
    Bytes all;
    for (const Bytes& s : sends) all.insert(all.end(), s.begin(), s.end());
    return all;
  }
  std::vector<Bytes> sends;
  int gaps = 0;
  bool vanished = false;
  std::vector<std::string> trace;
};

// Command text as raw bytes, with no line end added.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The identity frame for a default Identity, which every healthy answer here is compared with.
Bytes Frame() {
  ReplyFrame f = BuildIdentityFrame(Identity{});
  return Bytes(f.begin(), f.end());
}

TEST(SimDetector, CommandLinesArriveInAnyPieces) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    int requests;
  };
  // Line ends may be CR, LF or both; blank lines and unknown commands send nothing, and text
  // without a line end gives nothing yet; a line longer than kMaxCommandBytes is dropped whole,
  // even with "in" at its end, and the next line counts.
  const std::vector<Case> cases = {
      {"one piece", {"in\r"}, 1},
      {"byte by byte", {"i", "n", "\r"}, 1},
      {"CR LF and blank lines", {"in\r\n\r\nin\n"}, 2},
      {"two in one piece", {"in\rin\r"}, 2},
      {"unknown command", {"xx\r"}, 0},
      {"no line end yet", {"in"}, 0},
      {"overlong line is noise", {std::string(kMaxCommandBytes + 5, 'a') + "in\r", "in\r"}, 1},
  };
  for (const Case& c : cases) {
    RecordingLine line;
    Detector detector({}, line);
    for (const std::string& p : c.pieces) detector.OnBytes(Text(p));
    EXPECT_EQ(detector.IdentityRequests(), c.requests) << c.name;
    // Each answered request sends exactly one full frame.
    EXPECT_EQ(line.All().size(), static_cast<size_t>(c.requests) * kReplyFrameSize) << c.name;
  }
}

TEST(SimDetector, IdentityFaults) {
  struct Case {
    std::string name;
    IdentityFaults faults;
    int requests;
    Bytes expected;  // everything sent
    int gaps;
    bool vanished;
  };
  // The frames the faults should produce: the default frame with byte 101 raised by one, and with
  // bytes 1 and 2 exchanged.
  Bytes bad_sum = Frame();
  bad_sum[101]++;
  Bytes swapped = Frame();
  std::swap(swapped[1], swapped[2]);
  const Bytes twice = [] {
    Bytes b = Frame();
    Bytes f = Frame();
    b.insert(b.end(), f.begin(), f.end());
    return b;
  }();

  // silent answers none of five requests; answer_only 2 answers just the second of three; split 10
  // sends one frame with ten gaps; vanish_after 2 answers the first request and vanishes at the
  // second.
  const std::vector<Case> cases = {
      {"healthy", {}, 2, twice, 0, false},
      {"silent", {.silent = true}, 5, {}, 0, false},
      {"bad checksum", {.bad_checksum = true}, 1, bad_sum, 0, false},
      {"swapped markers", {.swap_markers = true}, 1, swapped, 0, false},
      {"answer only the 2nd", {.answer_only = 2}, 3, Frame(), 0, false},
      {"split in tens", {.split = 10}, 1, Frame(), 10, false},
      {"vanish at the 2nd", {.vanish_after = 2}, 2, Frame(), 0, true},
  };
  for (const Case& c : cases) {
    RecordingLine line;
    Detector detector({Identity{}, c.faults, ""}, line);
    // Requests stop once the detector has vanished.
    for (int i = 0; i < c.requests && !detector.Vanished(); ++i) detector.OnBytes(Text("in\r"));
    EXPECT_EQ(line.All(), c.expected) << c.name;
    EXPECT_EQ(line.gaps, c.gaps) << c.name;
    EXPECT_EQ(line.vanished, c.vanished) << c.name;
    EXPECT_EQ(detector.Vanished(), c.vanished) << c.name;
  }
}

TEST(SimDetector, NoiseBeforeTheFrameHoldsNoStartByte) {
  RecordingLine line;
  // A noise of 500 puts 500 bytes before the frame.
  Detector detector({Identity{}, {.noise = 500}, ""}, line);
  detector.OnBytes(Text("in\r"));
  Bytes all = line.All();
  ASSERT_EQ(all.size(), 500 + kReplyFrameSize);
  // No noise byte equals kFrameStart, so a reader hunting for the start byte cannot lock on before
  // the real frame.
  EXPECT_EQ(std::count(all.begin(), all.begin() + 500, kFrameStart), 0);
  EXPECT_EQ(Bytes(all.begin() + 500, all.end()), Frame());
}

// A binary exchange that takes bytes up to and including a 0x04.
class UntilEot final : public ByteStreamHandler {
 public:
  explicit UntilEot(Bytes& got) : got_(got) {}
  // Returns how many bytes it took; at a 0x04 it sets *done and returns the count up to and
  // including that byte, leaving the rest to the detector.
  size_t OnBytes(std::span<const uint8_t> bytes, bool* done) override {
    for (size_t i = 0; i < bytes.size(); ++i) {
      got_.push_back(bytes[i]);
      if (bytes[i] == 0x04) {
        *done = true;
        return i + 1;
      }
    }
    // No 0x04 yet: every byte is taken and the exchange stays open.
    return bytes.size();
  }

 private:
  Bytes& got_;
};

TEST(SimDetector, CommandHandsTheStreamOverAndGetsItBack) {
  RecordingLine line;
  Detector detector({}, line);
  Bytes got;
  // The command answers 'C', then hands the rest of the stream to the handler.
  detector.AddCommand("up", [&](Detector& d) {
    d.line().Send(Bytes{'C'});
    d.HandOver(std::make_unique<UntilEot>(got));
  });
  // "in" inside the stream is data; after the 0x04 it is a command again.
  detector.OnBytes(Text("up\r\x01in\r"));
  // The handler takes 0x02 and 0x04 and stops; the trailing "in\r" is read as a command and
  // answered with a frame.
  detector.OnBytes(Text("\x02\x04in\r"));
  EXPECT_EQ(got, Text("\x01in\r\x02\x04"));
  EXPECT_EQ(detector.IdentityRequests(), 1);
  EXPECT_EQ(line.sends.front(), Bytes{'C'});
  // One byte from the command and one identity frame; the "in" inside the stream got no answer.
  EXPECT_EQ(line.All().size(), 1 + kReplyFrameSize);
}

}  // namespace
}  // namespace quorvan::sim

namespace quorvan::sim {
namespace {

// The detector's CRC and packet reading, against the protocol's own vectors
// (not against the sender's code, which it is there to judge).
TEST(SimWire, CrcAndPacketsAsTheProtocolGivesThem) {
  // The CRC of "123456789", of a full 1024-byte block of 0xFF, and of empty input, which gives 0.
  const std::string digits = "123456789";
  EXPECT_EQ(wire::Crc16(Bytes(digits.begin(), digits.end())), 0x31C3);
  EXPECT_EQ(wire::Crc16(Bytes(1024, 0xFF)), 0xC084);
  EXPECT_EQ(wire::Crc16({}), 0x0000);

  // Header packets of the firmware stream for the two image sizes.
  struct Header {
    uint32_t length;
    Bytes first;  // data bytes 0 to 3
    uint8_t crc_high, crc_low;
  };
  // The length sits little-endian in data bytes 0 to 3: 0x39FFF becomes FF 9F 03 00.
  for (const Header& h : {Header{0x39FFF, {0xFF, 0x9F, 0x03, 0x00}, 0xF2, 0x0D},
                          Header{0x2FFFF, {0xFF, 0xFF, 0x02, 0x00}, 0x65, 0xE6}}) {
    // Start byte 0x02, then 0x00 and its complement 0xFF, then 1024 data bytes padded with 0xFF,
    // then the CRC, high byte first.
    Bytes packet = {0x02, 0x00, 0xFF};
    packet.insert(packet.end(), h.first.begin(), h.first.end());
    packet.resize(3 + 1024, 0xFF);
    packet.push_back(h.crc_high);
    packet.push_back(h.crc_low);
    // 3 + 1024 + 2 = 1029 bytes.
    ASSERT_EQ(packet.size(), wire::kPacketSize);
    const wire::PacketView view(packet.data(), wire::kPacketSize);
    EXPECT_EQ(wire::CheckPacket(view), wire::PacketFault::None) << h.length;
    EXPECT_EQ(wire::HeaderLength(wire::DataOf(view)), h.length);

    struct Damage {
      size_t at;
      wire::PacketFault fault;
    };
    // One bit flipped at a time: at byte 0 the start byte is lost, at byte 2 the complement no
    // longer matches, and a data byte at 703 or the CRC low byte at 1028 fails the CRC.
    for (const Damage& d : {Damage{0, wire::PacketFault::NoStx}, Damage{2, wire::PacketFault::Complement},
                            Damage{3 + 700, wire::PacketFault::Crc}, Damage{1028, wire::PacketFault::Crc}}) {
      Bytes damaged = packet;
      damaged[d.at] ^= 0x01;
      EXPECT_EQ(wire::CheckPacket(wire::PacketView(damaged.data(), wire::kPacketSize)), d.fault) << d.at;
    }
  }
}

}  // namespace
}  // namespace quorvan::sim
