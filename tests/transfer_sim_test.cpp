// The transfer protocol over a pseudo-terminal against quorvan-sim: what the
// simulated detector records equals what was sent, and each of its faults
// gives the expected result, never a hang.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "comm/port_table.h"
#include "comm/posix/posix_serial_port.h"
#include "device/identity.h"
#include "device/model.h"
#include "device/settings.h"
#include "sim/line_rate.h"
#include "support/fake_clock.h"
#include "support/sim_process.h"
#include "support/transfer_expect.h"
#include "update/file_source.h"
#include "update/transfer.h"

namespace quorvan::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Bounds short enough for tests, long enough for a loaded machine.
TransferLimits PtyLimits() {
  // Each packet may wait up to 1 s for its reply, and each handshake poll lasts one 20 µs poll
  // period, so a detector that never sends 'C' runs through its 10002 polls in at least about 0.2
  // s (10002 × 20 µs).
  TransferLimits limits;
  limits.reply_bound = std::chrono::milliseconds(1000);
  limits.poll_wait = std::chrono::microseconds(20);
  return limits;
}

// Reads in binary mode and returns every byte. A file that will not open gives nullopt, so
// comparing the result with an expected vector fails instead of matching an empty read.
std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A CComm on the simulator's terminal with its monitor suspended, as the
// update job holds it.
class PtyLink {
 public:
  // Registers the terminal's path in the port table and gives the CComm the number that comes
  // back, or 0 if Enter returns none, at 115200 and 8. A nonzero return from OpenPort counts as
  // opened; otherwise the caller reports LinkError's message.
  explicit PtyLink(const std::string& path) {
    const auto number = ports_.Enter(path);
    comm_ = std::make_unique<CComm>(std::make_unique<PosixSerialPort>(), ports_);
    comm_->SetLineParameters(number.value_or(0), 115200, 8, 0, 0);
    opened_ = comm_->OpenPort() != 0;
  }
  bool Opened() const { return opened_; }
  CComm& Comm() { return *comm_; }

 private:
  // Declared before comm_, so the table is built before the CComm that is handed it and destroyed
  // after it.
  PortTable ports_;
  std::unique_ptr<CComm> comm_;
  bool opened_ = false;
};

// Each ready flag says whether that handshake saw the detector's 'C'. A stream that never ran
// keeps its default TransferResult, so a result means something only when its own flag and every
// earlier step succeeded.
struct UpdateOutcome {
  bool firmware_ready = false;
  TransferResult firmware;
  bool sound_ready = false;
  TransferResult sound;
};

// Runs the update job's order on one Transfer: "up", wait for ready, the firmware stream, then
// "sd", wait, and the sound stream. It returns at the first handshake that fails or firmware
// stream that is not ok, so nothing is written after a failure.
UpdateOutcome RunUpdate(CComm& comm, const Bytes& firmware, const std::optional<Bytes>& loader,
                        const Bytes& sound, SettingsSnapshot settings) {
  FakeClock clock;
  Transfer transfer(comm, clock, PtyLimits());
  UpdateOutcome out;
  transfer.SendCommand("up");
  out.firmware_ready = transfer.AwaitReceiverReady("up", HandshakeVariant::Firmware, {});
  if (!out.firmware_ready) return out;
  MemoryByteSource firmware_source(firmware);
  TransferReports reports;
  // The stream asks for the loader once; with no loader this returns null and no loader marker is
  // sent.
  reports.OpenLoader = [&]() -> std::unique_ptr<ByteSource> {
    if (!loader) return nullptr;
    return std::make_unique<MemoryByteSource>(*loader);
  };
  // 0x39FFF is the image length the header announces. The settings come through the lambda, which
  // returns this function's own copy of the snapshot.
  out.firmware = transfer.SendFirmwareStream(firmware_source, static_cast<uint32_t>(firmware.size()), 0x39FFF,
                                             [&] { return settings; }, reports);
  if (!out.firmware.ok()) return out;
  transfer.SendCommand("sd");
  out.sound_ready = transfer.AwaitReceiverReady("sd", HandshakeVariant::Sound, {});
  if (!out.sound_ready) return out;
  MemoryByteSource sound_source(sound);
  out.sound = transfer.SendSoundStream(sound_source, static_cast<uint32_t>(sound.size()), {});
  return out;
}

// With record set, the simulator keeps what it received under RecordDir. The sizes are not whole
// packets (150 KiB + 77, 300 KiB + 5), so each stream ends with a partly filled packet.
TEST(TransferOverPty, RecordedFilesEqualWhatWasSent) {
  SimProcess::Options options;
  options.record = true;
  SimProcess sim({}, options);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  const Bytes firmware = PatternBytes(150 * 1024 + 77, 21);
  const Bytes loader = PatternBytes(3000, 22);
  const Bytes sound = PatternBytes(300 * 1024 + 5, 23);
  SettingsSnapshot settings;
  // With apply set, the settings packet starts with "APLY" and carries these values. The simulator
  // records it as settings.bin, and the identity query below reads the same values back.
  settings.apply = true;
  settings.settings.Zone = 9;
  settings.settings.Level = 2;
  {
    // The link lives only in this block, so its port is closed before the recordings are read and
    // before the second link opens on the same terminal.
    PtyLink link(sim.Port());
    ASSERT_TRUE(link.Opened()) << link.Comm().LinkError().Message();
    ASSERT_TRUE(link.Comm().SuspendMonitor());
    const UpdateOutcome out = RunUpdate(link.Comm(), firmware, loader, sound, settings);
    ASSERT_TRUE(out.firmware_ready);
    ASSERT_TRUE(out.firmware.ok()) << out.firmware.Describe();
    ASSERT_TRUE(out.sound_ready);
    ASSERT_TRUE(out.sound.ok()) << out.sound.Describe();
    // Closing the port empties its queues: "q" must have been read first.
    ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();
  }
  const std::filesystem::path dir = sim.RecordDir();
  // ExpectedImage gives the image the loader should hold for this firmware, this loader and this
  // header length.
  EXPECT_EQ(ReadFile(dir / "firmware.bin"), ExpectedImage(firmware, loader, 0x39FFF));
  EXPECT_EQ(ReadFile(dir / "loader.bin"), loader);
  EXPECT_EQ(ReadFile(dir / "sound.bin"), sound);
  Bytes expected_settings = {'A', 'P', 'L', 'Y'};
  const auto bytes = settings.settings.Bytes();
  expected_settings.insert(expected_settings.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(ReadFile(dir / "settings.bin"), expected_settings);
  // The session log is checked only for a settings entry and a loader entry, by plain text search.
  const auto log = ReadFile(dir / "session.json");
  ASSERT_TRUE(log.has_value());
  const std::string json(log->begin(), log->end());
  EXPECT_NE(json.find("\"kind\": \"settings\""), std::string::npos);
  EXPECT_NE(json.find("\"kind\": \"loader\""), std::string::npos);

  // "APLY": the detector now reports the new settings, each the way the
  // reply carries it, so the lists show and store exactly what was sent.
  PtyLink again(sim.Port());
  ASSERT_TRUE(again.Opened());
  // A fresh identity query. Its settings bytes, decoded with the model code derived from the same
  // name, must give 15 settings, each found in its list (selection not negative) and equal to the
  // byte that was sent for its field.
  const auto frame = QueryIdentity(again.Comm());
  ASSERT_TRUE(frame.has_value());
  const auto reply = SettingsBytesOf(*frame);
  const auto shown = DecodeReplySettings(reply, DeriveModel("K-310     ").ModelCode);
  ASSERT_EQ(shown.size(), 15u);
  for (const ReplySetting& s : shown) {
    EXPECT_GE(s.selection, 0) << FieldName(s.list->field);
    EXPECT_EQ(s.value, bytes[static_cast<size_t>(s.list->field)]) << FieldName(s.list->field);
  }
}

// Each row gives simulator options, whether the "up" handshake succeeds, and the firmware stream's
// error code and failed block. Arrivals count from 1, and the header is packet 0, so dropping the
// 7th arrival's ACK fails packet 6, and vanishing after the 9th arrival (packets 0 to 8 taken)
// fails packet 9.
TEST(TransferOverPty, FaultKinds) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool ready;
    ErrorCode code;
    uint32_t block;
  };
  const Case cases[] = {
      {"NAK the 3rd packet once", {"--nak-once", "3"}, true, ErrorCode::None, 0},
      {"NAK every 5th packet", {"--nak-every", "5"}, true, ErrorCode::None, 0},
      {"corrupt the 4th packet", {"--corrupt", "4"}, true, ErrorCode::None, 0},
      {"NAK always", {"--nak-always"}, true, ErrorCode::Refused, 0},
      {"drop the ACK of the 7th packet", {"--drop-ack", "7"}, true, ErrorCode::Timeout, 6},
      {"vanish after the 9th packet", {"--vanish-after-packet", "9"}, true, ErrorCode::DeviceLost, 9},
      {"never send 'C'", {"--never-ready"}, false, ErrorCode::None, 0},
  };
  // Small files keep each row short: 40 KiB + 3 of firmware is 41 data packets.
  const Bytes firmware = PatternBytes(40 * 1024 + 3, 31);
  const Bytes loader = PatternBytes(2000, 32);
  const Bytes sound = PatternBytes(5000, 33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess::Options options;
    options.record = true;
    // Each row gets a fresh simulator, so no fault or recording carries over into the next row.
    SimProcess sim(c.args, options);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    PtyLink link(sim.Port());
    ASSERT_TRUE(link.Opened());
    ASSERT_TRUE(link.Comm().SuspendMonitor());
    const auto started = std::chrono::steady_clock::now();
    const UpdateOutcome out = RunUpdate(link.Comm(), firmware, loader, sound, {});
    // Every row, failing or not, must come back within 20 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    ASSERT_EQ(out.firmware_ready, c.ready);
    // With no 'C', RunUpdate sent nothing more, so there is no stream result to check.
    if (!c.ready) continue;
    EXPECT_EQ(out.firmware.error.code, c.code) << out.firmware.Describe();
    if (c.code != ErrorCode::None) {
      EXPECT_EQ(out.firmware.failed_block, c.block) << out.firmware.Describe();
      continue;
    }
    // A recovered fault must leave the same recordings as a clean run. The sound stream has to
    // finish, and the simulator has to close it, before the files are compared.
    ASSERT_TRUE(out.sound.ok()) << out.sound.Describe();
    ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();
    const std::filesystem::path dir = sim.RecordDir();
    EXPECT_EQ(ReadFile(dir / "firmware.bin"), ExpectedImage(firmware, loader, 0x39FFF));
    EXPECT_EQ(ReadFile(dir / "loader.bin"), loader);
    EXPECT_EQ(ReadFile(dir / "sound.bin"), sound);
  }
}

// --baud makes the simulator pass bytes at that rate. One 1029-byte packet takes about 89 ms (1029
// × 10 bits at 115200 per second), so the header and the 3000-byte stream's 3 data packets each
// still get their ACK well inside PtyLimits' 1 s.
TEST(TransferOverPty, ThrottledLineCarriesAByteExactStream) {
  SimProcess::Options options;
  options.record = true;
  SimProcess sim({"--baud", "115200"}, options);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  PtyLink link(sim.Port());
  ASSERT_TRUE(link.Opened());
  ASSERT_TRUE(link.Comm().SuspendMonitor());
  FakeClock clock;
  Transfer transfer(link.Comm(), clock, PtyLimits());
  transfer.SendCommand("sd");
  ASSERT_TRUE(transfer.AwaitReceiverReady("sd", HandshakeVariant::Sound, {}));
  const Bytes sound = PatternBytes(3000, 41);
  MemoryByteSource source(sound);
  const TransferResult result = transfer.SendSoundStream(source, 3000, {});
  ASSERT_TRUE(result.ok()) << result.Describe();
  ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();
  EXPECT_EQ(ReadFile(std::filesystem::path(sim.RecordDir()) / "sound.bin"), sound);
}

// A loader that waits for its header says 'C' again about once a second.
TEST(TransferOverPty, LoaderRepeatsReadyUntilTheHeader) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  PtyLink link(sim.Port());
  ASSERT_TRUE(link.Opened());
  ASSERT_TRUE(link.Comm().SuspendMonitor());
  // "up" is written by hand and no header follows, so the loader keeps waiting. The loop needs two
  // ready bytes, and any other byte fails the EXPECT.
  const uint8_t up[] = {'u', 'p', '\r'};
  link.Comm().WriteBytes(up, 3);
  int ready = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each wait lasts at most 100 ms, so the 5 s deadline is checked often, and two 'C's about a
  // second apart fit inside it.
  while (ready < 2 && std::chrono::steady_clock::now() < deadline) {
    uint8_t byte = 0;
    if (link.Comm().WaitReadable(std::chrono::milliseconds(100)) && link.Comm().ReadBytes(&byte, 1) == 1) {
      EXPECT_EQ(byte, kReceiverReady);
      ++ready;
    }
  }
  EXPECT_EQ(ready, 2);
}

TEST(LineRate, BatchesArriveWhenTheirLastByteHasCrossed) {
  using namespace std::chrono;
  // At 10 bits a byte, the 1029-byte packet's last byte crosses 1029 × 10 × 10^9 / 115200 =
  // 89,322,916 ns after t0 (integer division). Nothing is handed out 1 µs before that.
  sim::LineRate line(115200);
  const auto t0 = steady_clock::time_point{} + seconds(1);
  const Bytes packet(1029, 0x11);
  line.Push(packet, t0);
  line.Push(Bytes{0x06}, t0);  // queued behind the packet
  const auto packet_done = t0 + nanoseconds(1029LL * 10 * 1'000'000'000 / 115200);
  EXPECT_EQ(line.NextDue(), packet_done);
  EXPECT_TRUE(line.Take(packet_done - microseconds(1)).empty());
  EXPECT_EQ(line.Take(packet_done).size(), 1029u);
  // Only the packet comes out. The one-byte batch queued behind it starts crossing when the packet
  // is done, so it is due 10 × 10^9 / 115200 = 86,805 ns later.
  EXPECT_EQ(line.NextDue(), packet_done + nanoseconds(10LL * 1'000'000'000 / 115200));
  // A rate of 0 means no throttling: a batch can be taken at the instant it was pushed.
  sim::LineRate open_line(0);
  open_line.Push(packet, t0);
  EXPECT_EQ(open_line.Take(t0).size(), 1029u);
}

}  // namespace
}  // namespace quorvan::testing
