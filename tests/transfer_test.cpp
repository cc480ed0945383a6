// The transfer protocol in memory: wire bytes, counts, pauses, reports and
// bounds, against the simulated loader played by a fake port.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/file_edit.h"
#include "support/transfer_expect.h"
#include "support/transfer_rig.h"
#include "update/file_source.h"
#include "update/packet.h"
#include "update/sha256.h"
#include "update/transfer.h"

namespace quorvan::testing {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Both forms must give 0x31C3 for the ASCII digits 1 to 9, and Crc16 must give 0xC084 for
// FillData. The loop then checks that the two forms agree for lengths from 0 to 1100, on both
// sides of 8, 16 and 1024.
TEST(Crc16, CheckValueAndBothFormsAgree) {
  const std::string digits = "123456789";
  const auto span = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
  EXPECT_EQ(Crc16Bytewise(span), 0x31C3);
  EXPECT_EQ(Crc16(span), 0x31C3);
  EXPECT_EQ(Crc16(FillData()), 0xC084);
  const Bytes random = PatternBytes(1100, 7);
  for (size_t size : {0, 1, 7, 8, 9, 15, 16, 17, 1023, 1024, 1100}) {
    const auto piece = std::span<const uint8_t>(random).first(size);
    EXPECT_EQ(Crc16(piece), Crc16Bytewise(piece)) << size;
  }
}

// Packet layout as checked here: byte 0 is 0x02, byte 1 the block number and byte 2 its
// complement. Bytes 3 to 1026 are the 1024 data bytes, and bytes 1027 and 1028 the CRC, high byte
// first. The header's data holds the image length low byte first (0x39FFF as FF 9F 03 00), then
// 0xFF.
TEST(Packet, HeaderAndFillVectors) {
  struct Case {
    uint32_t length;
    Bytes start;
    uint8_t crc_high, crc_low;
  };
  const Case cases[] = {
      {0x39FFF, {0xFF, 0x9F, 0x03, 0x00}, 0xF2, 0x0D},
      {0x2FFFF, {0xFF, 0xFF, 0x02, 0x00}, 0x65, 0xE6},
  };
  for (const Case& c : cases) {
    const TransferPacket p = BuildPacket(0, HeaderData(c.length));
    EXPECT_EQ((Bytes{p[0], p[1], p[2]}), (Bytes{0x02, 0x00, 0xFF}));
    EXPECT_EQ(Bytes(p.begin() + 3, p.begin() + 7), c.start);
    EXPECT_TRUE(std::all_of(p.begin() + 7, p.begin() + 1027, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(p[1027], c.crc_high) << std::hex << c.length;
    EXPECT_EQ(p[1028], c.crc_low) << std::hex << c.length;
  }
  // Block numbers keep only their low 8 bits: block 0x1FF goes out as 0xFF with complement 0x00.
  // Its CRC is FillData's 0xC084.
  const TransferPacket fill = BuildPacket(0x1FF, FillData());
  EXPECT_EQ((Bytes{fill[1], fill[2], fill[1027], fill[1028]}), (Bytes{0xFF, 0x00, 0xC0, 0x84}));
}

// An empty TransferReports with no hook set, for streams whose reports are not looked at.
TransferReports NoReports() { return {}; }

// The firmware stream's wire image, case by case, against the flat model of
// the image; the simulated loader must end up with the same image.
TEST(FirmwareStream, WireVectors) {
  // fill_packets and settings_number follow from the image length. 0x39FFF holds 231 whole
  // 1024-byte blocks, so 2 firmware packets leave 229 fill packets and the settings go as block
  // 232 (0xE8). Firmware larger than the image pushes the settings past it: 240 KiB − 10 is 240
  // packets, so the settings are block 241 (0xF1). 0x2FFFF holds 191 blocks: 10 + 181 = 191,
  // settings block 192 (0xC0).
  struct Case {
    const char* name;
    uint32_t image_size;
    size_t firmware;
    std::optional<size_t> loader;
    size_t fill_packets;
    uint8_t settings_number;
    bool loader_sent;
  };
  const Case cases[] = {
      {"2048-byte firmware, no loader", 0x39FFF, 2048, std::nullopt, 229, 0xE8, false},
      {"1-byte firmware", 0x39FFF, 1, std::nullopt, 230, 0xE8, false},
      {"0-byte firmware with loader", 0x39FFF, 0, 100, 231, 0xE8, true},
      {"150 blocks and a 3000-byte loader", 0x39FFF, 150 * 1024, 3000, 81, 0xE8, true},
      {"1020-byte loader fills block 204 only", 0x39FFF, 150 * 1024, 1020, 81, 0xE8, true},
      {"B = 204: the first fill packet starts the loader", 0x39FFF, 204 * 1024, 2000, 27, 0xE8, true},
      {"0-byte loader: block 204 plain fill", 0x39FFF, 150 * 1024, 0, 81, 0xE8, false},
      {"B = 205 keeps its firmware, sends no loader", 0x39FFF, 204 * 1024 + 1, 3000, 26, 0xE8, false},
      {"firmware larger than the image", 0x39FFF, 240 * 1024 - 10, 3000, 0, 0xF1, false},
      {"image 0x2FFFF never reaches block 204", 0x2FFFF, 10 * 1024, 3000, 181, 0xC0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig({}, c.image_size);
    rig.PlayLoader();
    rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
    const Bytes firmware = PatternBytes(c.firmware, 1);
    std::optional<Bytes> loader;
    if (c.loader) loader = PatternBytes(*c.loader, 2);
    MemoryByteSource source(firmware);
    TransferReports reports;
    int loader_asks = 0;
    // Counts the asks. Every row must ask exactly once, with or without a loader, even when the
    // firmware covers the loader's block.
    reports.OpenLoader = [&]() -> std::unique_ptr<ByteSource> {
      ++loader_asks;
      if (!loader) return nullptr;
      return std::make_unique<MemoryByteSource>(*loader);
    };
    SettingsSnapshot snapshot;
    snapshot.apply = true;
    snapshot.settings.Zone = 7;
    const TransferResult result = rig.transfer->SendFirmwareStream(
        source, static_cast<uint32_t>(c.firmware), c.image_size, [&] { return snapshot; }, reports);
    ASSERT_TRUE(result.ok()) << result.Describe();
    EXPECT_EQ(loader_asks, 1);

    const Bytes image = ExpectedImage(firmware, loader, c.image_size);
    const auto writes = rig.port->Writes();
    // One write per line: the header, one packet per started KiB of firmware, the fill, the
    // settings packet, the end frame and "q".
    const size_t data_packets = (c.firmware + 1023) / 1024;
    EXPECT_EQ(writes.size(), 1 + data_packets + c.fill_packets + 1 + 2);
    // ExpectStream checks the packets against the flat image and returns the settings packet's
    // data: "APLY", then the settings bytes, then 0xFF from offset 20 to the end.
    const Bytes settings = ExpectStream(writes, c.image_size, image, true);
    ASSERT_EQ(settings.size(), kPacketDataSize);
    EXPECT_EQ(Bytes(settings.begin(), settings.begin() + 4), (Bytes{'A', 'P', 'L', 'Y'}));
    const auto bytes = snapshot.settings.Bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), settings.begin() + 4));
    EXPECT_TRUE(std::all_of(settings.begin() + 20, settings.end(), [](uint8_t b) { return b == 0xFF; }));
    // The settings packet is third from last, before the end frame and "q"; its number byte and
    // the complement of that byte are checked.
    EXPECT_EQ(writes[writes.size() - 3][1], c.settings_number);
    EXPECT_EQ(writes[writes.size() - 3][2], static_cast<uint8_t>(~c.settings_number));

    // The loader counts as sent only if some packet's data begins with kLoaderMarker.
    const bool boot_anywhere = std::any_of(writes.begin(), writes.end(), [](const Bytes& w) {
      return w.size() == kPacketSize && std::equal(kLoaderMarker.begin(), kLoaderMarker.end(), w.begin() + 3);
    });
    EXPECT_EQ(boot_anywhere, c.loader_sent);

    // The simulated loader's own record must agree: the image it assembled, the loader it got
    // (empty when none was sent), the header's length and a matching end frame.
    const sim::LoaderSession& session = rig.loader.Sessions().back();
    EXPECT_TRUE(session.end_frame_matches);
    EXPECT_EQ(session.image, image);
    EXPECT_EQ(session.loader, c.loader_sent ? *loader : Bytes{});
    EXPECT_EQ(session.header_length, c.image_size);
    // apply was set, so the loader applied the settings.
    EXPECT_TRUE(rig.loader.TakeAppliedSettings().has_value());
  }
}

TEST(FirmwareStream, ThreeThousandByteLoaderBlocks) {
  // 150 KiB firmware, 3000-byte loader: blocks 204 to 206 carry it, the
  // settings packet is block 232, the end frame 04 E8.
  TransferRig rig;
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
  const Bytes firmware = PatternBytes(150 * 1024, 3);
  const Bytes loader = PatternBytes(3000, 4);
  MemoryByteSource source(firmware);
  TransferReports reports;
  reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(loader); };
  ASSERT_TRUE(rig.transfer->SendFirmwareStream(source, 150 * 1024, 0x39FFF, nullptr, reports).ok());
  const auto writes = rig.port->Writes();
  // x counts the image's blocks. writes[0] is the header, so image block x is write x + 1.
  auto block = [&](size_t x) { return Data(writes[x + 1]); };
  EXPECT_TRUE(std::ranges::equal(block(203), FillData()));
  EXPECT_TRUE(std::ranges::equal(block(204).first(4), kLoaderMarker));
  // The marker takes the first 4 bytes of block 204, which leaves 1020 for the loader: 1020 + 1024
  // + 956 = 3000, and the rest of block 206 is 0xFF.
  EXPECT_TRUE(std::ranges::equal(block(204).subspan(4), std::span(loader).first(1020)));
  EXPECT_TRUE(std::ranges::equal(block(205), std::span(loader).subspan(1020, 1024)));
  EXPECT_TRUE(std::ranges::equal(block(206).first(956), std::span(loader).subspan(2044)));
  EXPECT_TRUE(std::all_of(block(206).begin() + 956, block(206).end(), [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::ranges::equal(block(207), FillData()));
  EXPECT_EQ(writes[232][1], 0xE8);
  EXPECT_EQ(writes[232][2], 0x17);
  // With no settings function, the settings packet's data starts with "PASS" instead of "APLY",
  // and nothing is applied.
  EXPECT_EQ(Bytes(writes[232].begin() + 3, writes[232].begin() + 7), (Bytes{'P', 'A', 'S', 'S'}));
  EXPECT_EQ(writes[233], (Bytes{0x04, 0xE8}));
  EXPECT_FALSE(rig.loader.TakeAppliedSettings().has_value());
}

TEST(SoundStream, ThreeHundredKibWrapsBlockNumbers) {
  TransferRig rig;
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Sound, TransferRig::Now());
  const Bytes sound = PatternBytes(300 * 1024, 5);
  MemoryByteSource source(sound);
  ASSERT_TRUE(rig.transfer->SendSoundStream(source, 300 * 1024, NoReports()).ok());
  const auto writes = rig.port->Writes();
  // 300 KiB is exactly 300 packets: the header, 300 data packets, the end frame and "q" make 303
  // writes.
  ExpectStream(writes, 300 * 1024, sound, false);
  ASSERT_EQ(writes.size(), 303u);
  // Block numbers wrap at 256: packet 255 goes out as FF 00, and packet 256 as 00 FF.
  EXPECT_EQ((Bytes{writes[255][1], writes[255][2]}), (Bytes{0xFF, 0x00}));
  EXPECT_EQ((Bytes{writes[256][1], writes[256][2]}), (Bytes{0x00, 0xFF}));
  // The sound stream's end frame is 04 FF here, not the number of its last packet.
  EXPECT_EQ(writes[301], (Bytes{0x04, 0xFF}));
  EXPECT_EQ(rig.loader.Sessions().back().sound, sound);
}

// The order of pauses, writes and reports for a small image: the job's log
// and progress bar depend on exactly this.
TEST(FirmwareStream, ReportsPausesAndWritesInOrder) {
  // N = 4, since 4196 bytes hold 4 whole blocks. The 2 data packets (#1, #2) are followed by fill
  // packets #3 and #4, then the settings as #5.
  TransferRig rig({}, 4 * 1024 + 100);  // N = 4
  std::vector<std::string> events;
  // Stands in for the loader: every 1029-byte write gets an ACK, and shorter writes get nothing.
  rig.port->SetResponder([&](std::span<const uint8_t> w) {
    events.push_back("write " + std::to_string(w.size()) + (w.size() == kPacketSize ? " #" + std::to_string(w[1]) : ""));
    // A loader's late 'C' before the first ACK is dropped.
    if (w.size() == kPacketSize && w[1] == 0) return Bytes{'C', 'C', kAck};
    return w.size() == kPacketSize ? Bytes{kAck} : Bytes{};
  });
  TransferReports reports;
  reports.ReportProgress = [&](uint32_t c) { events.push_back("progress " + std::to_string(c)); };
  reports.ReportPacket = [&](uint32_t c, bool first) {
    events.push_back("packet " + std::to_string(c) + (first ? " first" : ""));
  };
  reports.OpenLoader = [&] {
    events.push_back("open loader");
    return std::unique_ptr<ByteSource>();
  };
  MemoryByteSource source(PatternBytes(2048, 6));
  const TransferResult result = rig.transfer->SendFirmwareStream(
      source, 2048, 4 * 1024 + 100,
      [&] {
        events.push_back("settings read");
        return SettingsSnapshot{};
      },
      reports);
  ASSERT_TRUE(result.ok());
  // Data packets report progress before their write, fill packets after it. The loader is asked
  // just before the first fill packet and the settings just before their packet. Nothing is
  // reported for the settings packet, the end frame or "q".
  const std::vector<std::string> expected = {
      "progress 0",    "write 1029 #0", "packet 0 first", "progress 1024", "write 1029 #1",
      "packet 1024",   "progress 2048", "write 1029 #2",  "packet 2048",   "open loader",
      "write 1029 #3", "progress 4096", "packet 4096",    "write 1029 #4", "progress 5120",
      "packet 5120",   "settings read", "write 1029 #5",  "write 2",       "write 2",
  };
  EXPECT_EQ(events, expected);
  // 700 ms first, then 1 ms before each of the header and the two data packets, none for the fill
  // or the settings, and 500 ms at the end.
  EXPECT_EQ(rig.clock.Pauses(), (std::vector<milliseconds>{milliseconds(700), milliseconds(1), milliseconds(1),
                                                           milliseconds(1), milliseconds(500)}));
  // Six packets: header, 2 data, 2 fill and the settings; the end frame and "q" are not counted.
  EXPECT_EQ(result.packets_sent, 6u);
}

TEST(Handshake, SilentDetectorGetsThirtyFourLinesAndIsNotReady) {
  for (HandshakeVariant variant : {HandshakeVariant::Firmware, HandshakeVariant::Sound}) {
    TransferRig rig;
    int hooks = 0, last_hook = 0;
    TransferReports reports;
    reports.OnHandshakePoll = [&](int poll) {
      ++hooks;
      last_hook = poll;
    };
    HandshakeStats stats;
    rig.transfer->SendCommand("sd");
    // With no reply, the wait ends after 10002 polls and 34 lines of "sd": the one sent above and
    // 33 repeats. That fits a repeat every 300 polls, the last at poll 9900.
    EXPECT_FALSE(rig.transfer->AwaitReceiverReady("sd", variant, reports, &stats));
    EXPECT_EQ(stats.polls, 10002);
    EXPECT_EQ(stats.commands, 34);
    EXPECT_EQ(stats.error.code, ErrorCode::Timeout);
    EXPECT_EQ(stats.error.what, "no 'C' from the detector after \"sd\"");
    const auto writes = rig.port->Writes();
    EXPECT_EQ(writes.size(), 34u);
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](const Bytes& w) { return w == Bytes{'s', 'd', '\r'}; }));
    const bool sound = variant == HandshakeVariant::Sound;
    // Only the sound variant calls the poll hook, on every tenth poll: 1000 calls, the last at
    // poll 10000. A detector that never becomes ready gets no pause.
    EXPECT_EQ(hooks, sound ? 1000 : 0);
    EXPECT_EQ(last_hook, sound ? 10000 : 0);
    EXPECT_TRUE(rig.clock.Pauses().empty());
  }
}

TEST(Handshake, ReadyCases) {
  struct Case {
    const char* name;
    HandshakeVariant variant;
    Bytes queued;  // in the receive queue before the command is written
    int polls;
    size_t lines;
  };
  // The 299 junk bytes come one per poll, so the 'C' is read in poll 300, the poll at which the
  // command goes out again. The firmware wait keeps that 'C'; the sound wait drops it and needs
  // the next one, in poll 301.
  Bytes junk_then_c(299, 'x');
  junk_then_c.push_back('C');  // read in poll 300
  Bytes junk_then_cc = junk_then_c;
  junk_then_cc.push_back('C');  // read in poll 301
  const Case cases[] = {
      {"'C' left in the queue", HandshakeVariant::Firmware, {'C'}, 1, 1},
      {"stale ACK dropped, then 'C'", HandshakeVariant::Sound, {kAck, 'C'}, 2, 1},
      {"firmware keeps a 'C' read in poll 300", HandshakeVariant::Firmware, junk_then_c, 300, 2},
      {"sound loses a 'C' read in poll 300", HandshakeVariant::Sound, junk_then_cc, 301, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig;
    rig.port->Feed(c.queued);
    rig.transfer->SendCommand("up");
    HandshakeStats stats;
    EXPECT_TRUE(rig.transfer->AwaitReceiverReady("up", c.variant, {}, &stats));
    EXPECT_EQ(stats.polls, c.polls);
    EXPECT_EQ(rig.port->Writes().size(), c.lines);
    // Each case that becomes ready ends with one 100 ms pause.
    EXPECT_EQ(rig.clock.Pauses(), std::vector<milliseconds>{milliseconds(100)});
  }
}

TEST(Handshake, LostPortEndsTheWaitAtOnce) {
  TransferRig rig;
  // The port is lost before the command, so the wait ends at once. stats.polls starts at -1 so
  // that the 0 is known to be written. The error is DeviceLost, and the link keeps it too.
  rig.port->Lose();
  HandshakeStats stats;
  stats.polls = -1;
  rig.transfer->SendCommand("up");
  EXPECT_FALSE(rig.transfer->AwaitReceiverReady("up", HandshakeVariant::Firmware, {}, &stats));
  EXPECT_EQ(stats.polls, 0);
  EXPECT_EQ(stats.error.code, ErrorCode::DeviceLost);
  EXPECT_EQ(rig.comm->LinkError().code, ErrorCode::DeviceLost);
}

TEST(Nak, DataPacketRepeatedByteForByte) {
  // Arrival 3 is data packet 2: refused once, then taken.
  TransferRig rig({.nak_once = 3});
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Sound, TransferRig::Now());
  const Bytes sound = PatternBytes(4000, 8);
  MemoryByteSource source(sound);
  int reports = 0;
  TransferReports r;
  r.ReportPacket = [&](uint32_t, bool) { ++reports; };
  // Arrival 3 is data packet 2. 4000 bytes make 4 data packets, so the 8 writes are the header, 4
  // data packets, the repeat, the end frame and "q".
  const TransferResult result = rig.transfer->SendSoundStream(source, 4000, r);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.naks, 1u);
  // One report per packet taken, header included; the refused copy reports nothing.
  EXPECT_EQ(reports, 5);
  auto writes = rig.port->Writes();
  ASSERT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[2], writes[3]);
  EXPECT_EQ(writes[2][1], 2);
  // With the repeat removed, the writes must match a clean stream whose last block is padded with
  // 0xFF.
  writes.erase(writes.begin() + 3);
  ExpectStream(writes, 4000, [&] {
    Bytes blocks = sound;
    blocks.resize(4 * 1024, 0xFF);
    return blocks;
  }(), false);
  EXPECT_EQ(rig.clock.Pauses().size(), 1 + 5 + 1 + 1u);  // 700, five first writes, one repeat, 500
  EXPECT_EQ(rig.loader.Sessions().back().sound, sound);
}

TEST(Nak, SettingsPacketRefusedCountsAsTaken) {
  // Header, 1 data packet, 2 fill packets (N = 3), then the settings: arrival 5.
  TransferRig rig({.nak_once = 5}, 3 * 1024);
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
  MemoryByteSource source(PatternBytes(1000, 9));
  const TransferResult result = rig.transfer->SendFirmwareStream(source, 1000, 3 * 1024, nullptr, {});
  ASSERT_TRUE(result.ok()) << result.Describe();
  EXPECT_EQ(result.naks, 1u);
  const auto writes = rig.port->Writes();
  // Seven writes: the header, the data packet, 2 fill packets, the settings, the end frame 04 04
  // naming the settings block, and "q". The refused settings packet is not sent again.
  ASSERT_EQ(writes.size(), 7u);
  EXPECT_EQ(writes[5], (Bytes{0x04, 0x04}));
  EXPECT_EQ(writes[6], (Bytes{'q', '\r'}));
  // The loader kept no settings, since it refused their packet.
  EXPECT_FALSE(rig.loader.Sessions().back().settings.has_value());
  // Taken on the wire, but not a success: the result says the settings
  // were refused.
  EXPECT_TRUE(result.settings_refused);
}

// A reply answers the packet written just before it. An ACK the detector
// sent twice stays in the queue; taken as the next packet's answer it would
// shift every reply by one, and a later NAK would repeat the wrong packet.
TEST(StrayReplies, AnswerNoLaterPacket) {
  // 20 KiB + 5 of firmware: header 1, data 2..22, fill 23..232, settings 233.
  struct Case {
    const char* name;
    sim::LoaderFaults faults;
    bool settings_refused;
  };
  // ack_twice names the arrival whose ACK comes twice, and nak_once a later arrival that is
  // refused. The rows are: header then data packet 3, data packet 4 then packet 7, fill 159 then
  // fill 162, and the last fill before the settings at arrival 233.
  const Case cases[] = {
      {"header's ACK twice, then a NAK", {.nak_once = 4, .ack_twice = 1}, false},
      {"data packet's ACK twice, then a NAK", {.nak_once = 8, .ack_twice = 5}, false},
      {"fill packet's ACK twice, then a NAK", {.nak_once = 163, .ack_twice = 160}, false},
      {"last fill packet's ACK twice, the settings refused", {.nak_once = 233, .ack_twice = 232}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig(c.faults);
    rig.PlayLoader();
    rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
    const Bytes firmware = PatternBytes(20 * 1024 + 5, 15);
    const Bytes loader = PatternBytes(1500, 16);
    MemoryByteSource source(firmware);
    TransferReports reports;
    reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(loader); };
    const TransferResult result = rig.transfer->SendFirmwareStream(
        source, static_cast<uint32_t>(firmware.size()), 0x39FFF, nullptr, reports);
    ASSERT_TRUE(result.ok()) << result.Describe();
    EXPECT_EQ(result.settings_refused, c.settings_refused);
    const sim::LoaderSession& session = rig.loader.Sessions().back();
    EXPECT_EQ(session.image, ExpectedImage(firmware, loader, 0x39FFF));
    // No packet may be recorded with a "block" problem, and the image must still come out exact.
    EXPECT_TRUE(std::none_of(session.packets.begin(), session.packets.end(),
                             [](const sim::PacketRecord& p) { return p.problem == "block"; }));
    EXPECT_EQ(session.settings.has_value(), !c.settings_refused);
  }
}

// While the detector is silent the sender sleeps: a reply wait blocks until a
// byte comes or the bound passes, waking no more than twenty times a second.
TEST(Waits, SilentDetectorWakesTheSenderRarely) {
  TransferLimits limits = FastLimits();
  limits.reply_bound = std::chrono::milliseconds(1000);
  limits.poll_wait = std::chrono::microseconds(1000);
  // drop_ack = 1 loses the header's ACK, so packet 0 waits out the whole 1 s bound. With a 1 ms
  // poll wait, waking on every poll would mean about 1000 wake-ups; at most 20 are allowed.
  TransferRig rig({.drop_ack = 1}, 0x39FFF, limits);
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Sound, TransferRig::Now());
  MemoryByteSource source(PatternBytes(4000, 17));
  const auto started = std::chrono::steady_clock::now();
  const TransferResult result = rig.transfer->SendSoundStream(source, 4000, {});
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.Describe(), "packet 0: no reply within 1 s");
  EXPECT_GE(waited, limits.reply_bound);
  EXPECT_LE(rig.port->WakeUps(), 20);
}

// The handshake's polls keep their count and their time, one poll period
// each; a run of polls in which nothing arrives is one wait. Bytes that are
// not 'C' still come one a poll, and the cause says what they were.
TEST(Waits, HandshakePollsKeepCountAndTime) {
  struct Case {
    const char* name;
    Bytes queued;
    int max_wake_ups;
    std::string cause;
  };
  const Case cases[] = {
      {"silent", {}, 40, "no 'C' from the detector after \"up\" (asked 34 times in"},
      {"a storm of CAN bytes", Bytes(20000, 0x18), 40,
       "no 'C' from the detector after \"up\" (asked 34 times in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferLimits limits = FastLimits();
    // 10002 polls of 100 µs take at least 1.0002 s, yet at most 40 wake-ups are allowed, even
    // while CAN bytes keep arriving.
    limits.poll_wait = std::chrono::microseconds(100);
    TransferRig rig({}, 0x39FFF, limits);
    rig.port->Feed(c.queued);
    rig.transfer->SendCommand("up");
    HandshakeStats stats;
    EXPECT_FALSE(rig.transfer->AwaitReceiverReady("up", HandshakeVariant::Firmware, {}, &stats));
    EXPECT_EQ(stats.polls, 10002);
    EXPECT_EQ(stats.commands, 34);
    EXPECT_EQ(rig.port->Writes().size(), 34u);
    EXPECT_GE(stats.elapsed, 10002 * limits.poll_wait);
    EXPECT_LE(rig.port->WakeUps(), c.max_wake_ups);
    EXPECT_EQ(stats.error.Message().rfind(c.cause, 0), 0u) << stats.error.Message();
    // Only 10002 of the 20000 CAN bytes are read, one per poll, and each is counted as other.
    if (!c.queued.empty()) {
      EXPECT_EQ(stats.other.count, 10002u);
      EXPECT_NE(stats.error.Message().find("; 10002 other bytes arrived: 0x18 CAN)"), std::string::npos)
          << stats.error.Message();
    }
  }
}

// The sound handshake's hook comes every tenth poll, on time, silent or not.
TEST(Waits, SoundHandshakeHookEveryTenthPoll) {
  TransferLimits limits = FastLimits();
  limits.poll_wait = std::chrono::microseconds(100);
  TransferRig rig({}, 0x39FFF, limits);
  std::vector<int> hooks;
  TransferReports reports;
  reports.OnHandshakePoll = [&](int poll) { hooks.push_back(poll); };
  rig.transfer->SendCommand("sd");
  HandshakeStats stats;
  EXPECT_FALSE(rig.transfer->AwaitReceiverReady("sd", HandshakeVariant::Sound, reports, &stats));
  ASSERT_EQ(hooks.size(), 1000u);
  // The hooks land on polls 10, 20, … 10000, one every tenth poll.
  for (size_t i = 0; i < hooks.size(); ++i) ASSERT_EQ(hooks[i], static_cast<int>(10 * (i + 1)));
}

// An error belongs to the operation that met it: a write that stalled fails
// that write, and the next handshake still works.
TEST(LinkErrors, AStalledWriteDoesNotStick) {
  TransferRig rig;
  rig.PlayLoader();
  rig.port->StallWrites(1);
  // With writes stalled, the error comes back from this Write alone. The port stays open and the
  // link's error stays ok, so the handshake that follows answers in its first poll.
  const Error stalled = rig.comm->Write(Bytes{'i', 'n', '\r'});
  EXPECT_EQ(stalled.Message(), "write /dev/fake0: the detector stopped reading (write stalled 1 s)");
  EXPECT_TRUE(rig.comm->IsOpen());
  EXPECT_TRUE(rig.comm->LinkError().ok());
  rig.transfer->SendCommand("up");
  HandshakeStats stats;
  EXPECT_TRUE(rig.transfer->AwaitReceiverReady("up", HandshakeVariant::Firmware, {}, &stats));
  EXPECT_EQ(stats.polls, 1);

  // A stalled write during a stream ends it with the same words.
  MemoryByteSource source(PatternBytes(4096, 18));
  // StallWrites(0) lets writes through again. The report for 2048 bytes comes after data packet
  // 2's ACK, so the stall it sets hits packet 3.
  rig.port->StallWrites(0);
  TransferReports reports;
  reports.ReportPacket = [&](uint32_t bytes, bool) {
    if (bytes == 2048) rig.port->StallWrites(1);
  };
  const TransferResult result = rig.transfer->SendFirmwareStream(source, 4096, 0x39FFF, nullptr, reports);
  EXPECT_EQ(result.Describe(), "packet 3: the detector stopped reading (write stalled 1 s)");
}

// Failures: the stream stops at once, names the packet, and writes nothing
// more (no end frame, no "q").
TEST(Bounds, FailuresNameThePacketAndStopTheStream) {
  struct Case {
    const char* name;
    sim::LoaderFaults faults;
    ErrorCode code;
    uint32_t block;
    std::string described;
    size_t writes;  // packets written, repeats included
  };
  // Writes count the packets sent. A dropped ACK on arrival 4 stops at packet 3 after 4 writes,
  // and NAK always sends the header 10 times. CAN bytes on arrival 3 fail packet 2. vanish_after 6
  // lets packets 0 to 5 through, and packet 6 fails on a read before it is written.
  const Case cases[] = {
      {"no reply within the bound", {.drop_ack = 4}, ErrorCode::Timeout, 3, "packet 3: no reply within 50 ms", 4},
      {"NAK cap on the header", {.nak_always = true}, ErrorCode::Refused, 0, "packet 0: refused 10 times in a row", 10},
      {"CAN bytes instead of a reply", {.can_storm = 3}, ErrorCode::Timeout, 2,
       "packet 2: no reply within 50 ms (2 other bytes arrived: 0x18 CAN)", 3},
      {"device lost after packet 5", {.vanish_after = 6}, ErrorCode::DeviceLost, 6,
       "packet 6: device lost (read /dev/fake0)", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig(c.faults);
    rig.PlayLoader();
    rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
    MemoryByteSource source(PatternBytes(10 * 1024, 10));
    const auto started = std::chrono::steady_clock::now();
    const TransferResult result = rig.transfer->SendFirmwareStream(source, 10 * 1024, 0x39FFF, nullptr, {});
    // FastLimits' 50 ms bound keeps every failure far below 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(result.error.code, c.code);
    EXPECT_EQ(result.failed_block, c.block);
    EXPECT_EQ(result.Describe(), c.described);
    const auto writes = rig.port->Writes();
    EXPECT_EQ(writes.size(), c.writes);
    // Every write is a packet: no end frame and no "q" follow a failure.
    EXPECT_TRUE(std::all_of(writes.begin(), writes.end(), [](const Bytes& w) { return w.size() == kPacketSize; }));
  }
}

// Hands out good_ bytes of 0x11, in pieces no larger than the buffer. After that, every read fails
// with an Io error and nothing read.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(size_t good) : good_(good) {}
  Error Read(std::span<uint8_t> buffer, size_t* got) override {
    if (good_ == 0) {
      *got = 0;
      return MakeError(ErrorCode::Io, "read VRGpsFW.bin", 5);
    }
    *got = std::min(good_, buffer.size());
    std::fill_n(buffer.begin(), *got, 0x11);
    good_ -= *got;
    return Ok();
  }

 private:
  size_t good_;
};

TEST(Bounds, UnreadableSourceEndsTheStream) {
  TransferRig rig;
  rig.PlayLoader();
  rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
  // The 2048 good bytes fill data packets 1 and 2. The read for packet 3 fails, so only the header
  // and those two were written.
  FailingSource source(2048);
  const TransferResult result = rig.transfer->SendFirmwareStream(source, 8192, 0x39FFF, nullptr, {});
  EXPECT_EQ(result.error.code, ErrorCode::Io);
  EXPECT_EQ(result.failed_block, 3u);
  EXPECT_EQ(result.Describe(), "packet 3: read VRGpsFW.bin: input/output error");
  EXPECT_EQ(rig.port->Writes().size(), 3u);
}

// Every fault the simulated loader offers, through a whole update: the
// recoverable ones leave a byte-exact image, the others fail within the bound.
TEST(SimulatedLoader, FaultKindsThroughAWholeUpdate) {
  struct Case {
    const char* name;
    sim::LoaderFaults faults;
    bool ready;
    ErrorCode code;
    uint32_t block;
  };
  // Arrivals count as above: a dropped ACK on arrival 4 fails packet 3, and vanishing after
  // arrival 6 fails packet 6.
  const Case cases[] = {
      {"none", {}, true, ErrorCode::None, 0},
      {"NAK the 3rd packet once", {.nak_once = 3}, true, ErrorCode::None, 0},
      {"NAK every 4th packet", {.nak_every = 4}, true, ErrorCode::None, 0},
      {"corrupt the 5th packet", {.corrupt = 5}, true, ErrorCode::None, 0},
      {"NAK always", {.nak_always = true}, true, ErrorCode::Refused, 0},
      {"drop the ACK of the 4th packet", {.drop_ack = 4}, true, ErrorCode::Timeout, 3},
      {"vanish after the 6th packet", {.vanish_after = 6}, true, ErrorCode::DeviceLost, 6},
      {"never send 'C'", {.never_ready = true}, false, ErrorCode::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig(c.faults);
    rig.PlayLoader();
    rig.transfer->SendCommand("up");
    const bool ready = rig.transfer->AwaitReceiverReady("up", HandshakeVariant::Firmware, {});
    ASSERT_EQ(ready, c.ready);
    if (!ready) {
      // A loader that never sends 'C' gets the first "up" and 33 repeats.
      EXPECT_EQ(rig.port->Writes().size(), 34u);
      continue;
    }
    const Bytes firmware = PatternBytes(20 * 1024 + 5, 11);
    const Bytes loader = PatternBytes(1500, 12);
    MemoryByteSource source(firmware);
    TransferReports reports;
    reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(loader); };
    const TransferResult result =
        rig.transfer->SendFirmwareStream(source, static_cast<uint32_t>(firmware.size()), 0x39FFF, nullptr, reports);
    EXPECT_EQ(result.error.code, c.code) << result.Describe();
    if (c.code != ErrorCode::None) {
      EXPECT_EQ(result.failed_block, c.block);
      continue;
    }
    const sim::LoaderSession& session = rig.loader.Sessions().back();
    EXPECT_EQ(session.image, ExpectedImage(firmware, loader, 0x39FFF));
    EXPECT_EQ(session.loader, loader);
    EXPECT_TRUE(session.end_frame_matches);
  }
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Reads 1024-byte pieces until a read gives nothing or fails. Bytes that a failing read reports
// are still kept, and *error holds the last read's result, which is ok after a clean end.
Bytes ReadAll(ByteSource& source, Error* error) {
  Bytes read;
  Bytes piece(1024);
  size_t got = 0;
  do {
    *error = source.Read(piece, &got);
    read.insert(read.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
  } while (got > 0 && error->ok());
  return read;
}

TEST(FileSource, StreamsAFileAndMeasuresIt) {
  const std::string path = ::testing::TempDir() + "/quorvan_file_source.bin";
  const Bytes bytes = PatternBytes(3000, 13);
  WriteFile(path, bytes);
  uint32_t length = 0;
  ASSERT_TRUE(MeasureFileLength(path, &length).ok());
  EXPECT_EQ(length, 3000u);
  std::unique_ptr<FileByteSource> source;
  ASSERT_TRUE(FileByteSource::Open(path, "x.bin", &source).ok());
  MeasuredFile measured;
  // Measure reads the whole file for its SHA-256 and its identity. Reopen must then hand out
  // exactly those bytes.
  ASSERT_TRUE(source->Measure(&measured).ok());
  Sha256 sha;
  sha.Update(bytes);
  EXPECT_EQ(measured.sha256, sha.Finish());
  EXPECT_EQ(measured.identity.size, 3000u);
  ASSERT_TRUE(FileByteSource::Reopen(path, "x.bin", measured, &source).ok());
  Error error;
  EXPECT_EQ(ReadAll(*source, &error), bytes);
  EXPECT_TRUE(error.ok()) << error.Message();
  // A missing file gives NotFound, and the message names the full path, not the display name.
  const Error missing = FileByteSource::Open(path + ".missing", "x.bin", &source);
  EXPECT_EQ(missing.code, ErrorCode::NotFound);
  EXPECT_EQ(missing.Message(), "open " + path + ".missing: no such file");
  std::remove(path.c_str());
}

// The file the job measured is the file it sends: a change between the two
// opens is refused, and one while it is read ends the stream with the name
// of the file and what became of it, an edit that keeps the file's length
// and time at the latest with its last byte, before that is handed out. A
// system that keeps writers out while the file is open refuses the change
// instead, and the bytes read are the ones measured.
TEST(FileSource, ChangesAreRefusedWithTheirFacts) {
  const std::string dir = ::testing::TempDir() + "/quorvan_file_changes";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/VRGpsFW.bin";
  const Bytes bytes = PatternBytes(10 * 1024, 14);
  MeasuredFile measured;
  // Set false by edit_in_place when the file's identity no longer matches the measured one after
  // an edit; such rows are skipped.
  bool time_put_back = true;
  struct Case {
    const char* name;
    bool before_reopen;  // changed between the measure and the second open
    size_t read_first;   // bytes read before the change (while streaming)
    std::function<bool()> change;  // false: refused while the file was open
    std::string message;  // "" : nothing is refused
    std::optional<size_t> read_after{};  // bytes handed out after the change
  };
  auto append = [&](size_t n) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (f == nullptr) return false;
    Bytes more(n, 0x33);
    const bool written = std::fwrite(more.data(), 1, more.size(), f) == more.size();
    return std::fclose(f) == 0 && written;
  };
  auto edit_in_place = [&](std::streamoff offset) {
    if (!EditInPlace(path, offset, "EDITED!!")) return false;
    FileIdentity now;
    time_put_back = IdentifyPath(path, &now).ok() && now.Unchanged(measured.identity);
    return true;
  };
  // ReadAll takes 1024-byte pieces, so after 4096 of 10240 bytes, 6144 remain in 6 pieces. An
  // in-place edit is found with the piece that holds the last byte, so 5 pieces (5120 bytes) come
  // out. Edited before the reopen, 9 of the 10 pieces (9216 bytes) come out.
  const Case cases[] = {
      {"unchanged", false, 4096, [] { return true; }, "", 6144},
      {"grown while read", false, 4096, [&] { return append(4096); },
       "VRGpsFW.bin changed during the update (was 10240 bytes, now 14336)"},
      {"cut while read", false, 4096,
       [&] {
         std::error_code refused;
         std::filesystem::resize_file(path, 5000, refused);
         return !refused;
       },
       "VRGpsFW.bin changed during the update (was 10240 bytes, now 5000)"},
      {"replaced while read", false, 4096,
       [&] {
         // Moved aside while open (every system allows that much), and a
         // new file written in its place.
         std::filesystem::rename(path, path + ".old");
         WriteFile(path, bytes);
         return true;
       },
       "VRGpsFW.bin changed during the update (replaced by another file)"},
      // Found with the piece that holds the last byte: 5 of the 6 pieces left
      // are handed out.
      {"edited in place while read, its time put back", false, 4096, [&] { return edit_in_place(6000); },
       "VRGpsFW.bin changed during the update (its bytes differ from those measured)", 5120},
      {"grown before the second open", true, 0, [&] { return append(100); },
       "VRGpsFW.bin changed during the update (was 10240 bytes, now 10340)"},
      // (A device in its place, /dev/zero say, is a row of the fault campaign.)
      {"a folder in its place before the second open", true, 0,
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
         return true;
       },
       "VRGpsFW.bin changed during the update (now a folder)"},
      {"gone before the second open", true, 0, [&] { return std::filesystem::remove(path); },
       "VRGpsFW.bin changed during the update (no longer there)"},
      {"edited in place before the second open, its time put back", true, 0, [&] { return edit_in_place(100); },
       "VRGpsFW.bin changed during the update (its bytes differ from those measured)", 9216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, because an earlier row may have left a folder at the path; the rename row's .old
    // file is removed too.
    std::filesystem::remove_all(path);
    std::filesystem::remove(path + ".old");
    WriteFile(path, bytes);
    std::unique_ptr<FileByteSource> measuring;
    ASSERT_TRUE(FileByteSource::Open(path, "VRGpsFW.bin", &measuring).ok());
    ASSERT_TRUE(measuring->Measure(&measured).ok());
    // The measuring open is closed before any change and before the reopen.
    measuring.reset();
    time_put_back = true;
    if (c.before_reopen) {
      ASSERT_TRUE(c.change());
    }
    std::unique_ptr<FileByteSource> source;
    const Error reopened = FileByteSource::Reopen(path, "VRGpsFW.bin", measured, &source);
    // Where a file's time cannot be put back exactly, an edit is a change of
    // its time, refused as the rows above show.
    if (!time_put_back) continue;
    // A refused reopen is allowed only for a change made before it, and it leaves source null.
    if (!reopened.ok()) {
      EXPECT_TRUE(c.before_reopen);
      EXPECT_EQ(reopened.Message(), c.message);
      EXPECT_EQ(source, nullptr);
      continue;
    }
    Bytes read(c.read_first);
    size_t got = 0;
    ASSERT_TRUE(source->Read(read, &got).ok());
    ASSERT_EQ(got, c.read_first);
    // change() runs here only when it did not run before the reopen. A false return means the
    // system refused the change while the file was open.
    const bool changed = c.before_reopen || c.change();
    if (!time_put_back) continue;
    Error error;
    const Bytes rest = ReadAll(*source, &error);
    // A refused change leaves the measured bytes, and all of them must come out.
    if (!changed) {
      EXPECT_TRUE(error.ok()) << error.Message();
      read.insert(read.end(), rest.begin(), rest.end());
      EXPECT_EQ(read, bytes);
      continue;
    }
    // The unchanged row expects Ok's message, "success", and all 6144 remaining bytes.
    EXPECT_EQ(error.Message(), c.message.empty() ? "success" : c.message);
    if (c.read_after) {
      EXPECT_EQ(rest.size(), *c.read_after);
    }
  }
  std::filesystem::remove_all(dir);
}

// A folder is refused as it is found (a FIFO too, on systems that have them:
// posix_file_test).
TEST(FileSource, FoldersDoNotOpen) {
  const std::string dir = ::testing::TempDir() + "/quorvan_file_kinds";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/folder");
  std::unique_ptr<FileByteSource> source;
  // The message names the full path, and source stays null.
  EXPECT_EQ(FileByteSource::Open(dir + "/folder", "folder", &source).Message(),
            "open " + dir + "/folder: is a folder, not a regular file");
  EXPECT_EQ(source, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvan::testing
