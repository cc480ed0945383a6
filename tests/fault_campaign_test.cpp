// The fault campaign: a whole `quorvan-cli update` against quorvan-sim with
// one fault per row. Each row says how the run must end: with the detector
// holding the byte-exact image, loader, settings block and sound data, or
// with the named error and its exit code, in either case within its bound
// (the run is killed at the bound, which fails the row). A failed run never
// says it succeeded.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/file_edit.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"
#include "update/sha256.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;
using Json = nlohmann::json;

// Bounds for a whole run. A clean update over an unthrottled pty takes a few
// seconds (its fixed pauses alone are 2.6 s); sanitizer builds run several
// times slower. A run that waits on the detector ends after its own bound:
// the 10 s reply bound, or the 10,002 polls of the 'C' handshake.
constexpr auto kUpdateBoundMs = std::chrono::milliseconds(90s);
constexpr auto kWaitingBoundMs = std::chrono::milliseconds(120s);

enum class End {
  ExactImage,         // image, loader, settings block and sound as sent
  Recovered,          // the same, run with --recover (the detector did not answer "in")
  SettingsRefused,    // the same, but the detector refused the settings block:
                      // the protocol never repeats it, so it has none
  IdentityOnly,       // refused: nothing but the identity request reached the port
  Error,
};

class UpdateFiles;
// What a row does to the update files while the simulator holds its answer
// (--hold), before it lets the run go on; a file it replaces is the one the
// detector must then hold.
using Change = void (*)(UpdateFiles& files);

struct Row {
  const char* name;
  std::vector<std::string> fault;  // quorvan-sim options
  End end;
  int exit_code;
  std::string status;                // the result event's status
  std::vector<std::string> said;     // words of the result's message, or of the output
  std::chrono::milliseconds bound;
  Change change = nullptr;           // with --hold
  int max_packets = -1;              // packets the detector may see at most (-1: any)
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

void GrowFirmware(UpdateFiles& files);
void CutFirmware(UpdateFiles& files);
void ReplaceFirmware(UpdateFiles& files);
void PointFirmwareAtDevZero(UpdateFiles& files);
void GrowLoader(UpdateFiles& files);
void GrowSound(UpdateFiles& files);
void EditFirmware(UpdateFiles& files);
void EditLoader(UpdateFiles& files);
void EditSound(UpdateFiles& files);
void ReplaceSound(UpdateFiles& files);

const Row kRows[] = {
    // Identity faults: a port without a valid identity reply may be anything
    // (a GPS receiver, a silent device): it gets nothing but the identity
    // request. The "Old Boot" detector, whose last update stopped halfway,
    // is updated on request (--recover).
    {"silence", {"--silent"}, End::IdentityOnly, 3, "no_identity", {"no valid identity reply", "--recover"},
     kUpdateBoundMs},
    {"wrong_checksum", {"--bad-checksum"}, End::IdentityOnly, 3, "no_identity", {"no valid identity reply"},
     kUpdateBoundMs},
    {"swapped_markers", {"--swap-markers"}, End::IdentityOnly, 3, "no_identity", {"no valid identity reply"},
     kUpdateBoundMs},
    {"reply_only_to_sixth_request", {"--answer-only", "6"}, End::IdentityOnly, 3, "no_identity",
     {"no valid identity reply"}, kUpdateBoundMs},
    // A GPS receiver's sentences: the 'C' of "$GPRMC" is no detector's.
    {"nmea_sentences", {"--nmea"}, End::IdentityOnly, 3, "no_identity", {"no valid identity reply"},
     kUpdateBoundMs},
    {"silence_recovered", {"--silent"}, End::Recovered, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"wrong_checksum_recovered", {"--bad-checksum"}, End::Recovered, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"swapped_markers_recovered", {"--swap-markers"}, End::Recovered, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"reply_only_to_third_request", {"--answer-only", "3"}, End::ExactImage, 0, "done", {"K-310"},
     kUpdateBoundMs},
    {"reply_only_to_sixth_request_recovered", {"--answer-only", "6"}, End::Recovered, 0, "done", {"Old Boot"},
     kUpdateBoundMs},
    {"noise_before_frame", {"--noise", "64"}, End::ExactImage, 0, "done", {"K-310"}, kUpdateBoundMs},
    {"frame_in_small_pieces", {"--split", "7"}, End::ExactImage, 0, "done", {"K-310"}, kUpdateBoundMs},
    {"vanish_during_identity", {"--vanish-after", "1"}, End::Error, 6, "port_not_open", {"device lost"},
     kUpdateBoundMs},
    // Loader faults.
    {"nak_fifth_packet", {"--nak-once", "5"}, End::ExactImage, 0, "done", {}, kUpdateBoundMs},
    // Every third arrival is refused, the settings packet among them.
    {"nak_every_third_packet", {"--nak-every", "3"}, End::SettingsRefused, 8, "settings_refused",
     {"Settings were refused by the detector and not applied."}, kUpdateBoundMs},
    // Arrival 233 is the settings packet (header, 150 data, 81 fill before it).
    {"nak_settings_packet", {"--nak-once", "233"}, End::SettingsRefused, 8, "settings_refused",
     {"Settings were refused by the detector and not applied."}, kUpdateBoundMs},
    {"nak_always", {"--nak-always"}, End::Error, 5, "firmware_transfer", {"packet 0", "refused 10 times"},
     kUpdateBoundMs},
    {"lost_ack", {"--drop-ack", "4"}, End::Error, 5, "firmware_transfer", {"packet 3", "no reply within 10 s"},
     kWaitingBoundMs},
    // An ACK answered twice stays queued: it answers no later packet, and the
    // NAK after it repeats the packet it refused.
    {"repeated_ack_then_nak", {"--ack-twice", "5", "--nak-once", "8"}, End::ExactImage, 0, "done", {},
     kUpdateBoundMs},
    {"can_storm_instead_of_an_ack", {"--can-storm", "4"}, End::Error, 5, "firmware_transfer",
     {"packet 3", "no reply within 10 s", "0x18 CAN"}, kWaitingBoundMs},
    {"never_c", {"--never-ready"}, End::Error, 5, "firmware_not_ready",
     {"no 'C' from the detector after", "(asked 34 times in"}, kWaitingBoundMs},
    {"can_storm_instead_of_c", {"--can-storm-ready"}, End::Error, 5, "firmware_not_ready",
     {"no 'C' from the detector after", "(asked 34 times in", "other bytes arrived: 0x18 CAN"}, kWaitingBoundMs},
    {"vanish_after_packet_3", {"--vanish-after-packet", "3"}, End::Error, 6, "firmware_transfer",
     {"packet 3", "device lost"}, kUpdateBoundMs},
    {"corrupt_bytes_of_packet_4", {"--corrupt", "4"}, End::ExactImage, 0, "done", {}, kUpdateBoundMs},
    // Update files that change while they are sent: the stream stops at the
    // change, and nothing more goes to the detector.
    {"firmware_grows_during_the_stream", {"--hold", "up:10"}, End::Error, 7, "firmware_file",
     {"packet 10", "VRGpsFW.bin changed during the update (was 153600 bytes, now 194560)"}, kUpdateBoundMs,
     GrowFirmware, 10},
    {"firmware_cut_during_the_stream", {"--hold", "up:10"}, End::Error, 7, "firmware_file",
     {"packet 10", "VRGpsFW.bin changed during the update (was 153600 bytes, now 30720)"}, kUpdateBoundMs,
     CutFirmware, 10},
    {"firmware_replaced_during_the_stream", {"--hold", "up:10"}, End::Error, 7, "firmware_file",
     {"packet 10", "VRGpsFW.bin changed during the update (replaced by another file)"}, kUpdateBoundMs,
     ReplaceFirmware, 10},
    {"firmware_pointed_at_dev_zero_during_the_handshake", {"--hold", "up:0"}, End::Error, 7, "firmware_file",
     {"VRGpsFW.bin changed during the update (now a device)"}, kUpdateBoundMs, PointFirmwareAtDevZero, 0},
    {"loader_grows_during_the_fill", {"--hold", "up:160"}, End::Error, 7, "firmware_file",
     {"VRGpsBOOT.bin changed during the update (was 3000 bytes, now 27576)"}, kUpdateBoundMs, GrowLoader},
    {"sound_grows_during_the_stream", {"--hold", "sd:3"}, End::Error, 7, "sound_file",
     {"packet 3", "VRSound.bin changed during the update (was 20000 bytes, now 60960)"}, kUpdateBoundMs,
     GrowSound},
    // Edited in place with the old time put back: the same file, as long and
    // as old. Its bytes tell, at the latest before the packet with its last
    // byte goes.
    {"firmware_edited_in_place_during_the_stream", {"--hold", "up:10"}, End::Error, 7, "firmware_file",
     {"packet 150", "VRGpsFW.bin changed during the update (its bytes differ from those measured)"},
     kUpdateBoundMs, EditFirmware, 150},
    {"loader_edited_in_place_during_the_fill", {"--hold", "up:160"}, End::Error, 7, "firmware_file",
     {"packet 207", "VRGpsBOOT.bin changed during the update (its bytes differ from those measured)"},
     kUpdateBoundMs, EditLoader, 207},
    {"sound_edited_in_place_during_the_stream", {"--hold", "sd:3"}, End::Error, 7, "sound_file",
     {"packet 20", "VRSound.bin changed during the update (its bytes differ from those measured)"},
     kUpdateBoundMs, EditSound},
    // The sound file is opened after the firmware stream: the one sent is
    // the one there then, and the history holds its size and hash.
    {"sound_replaced_during_the_firmware_stream", {"--hold", "up:10"}, End::ExactImage, 0, "done", {},
     kUpdateBoundMs, ReplaceSound},
};

class UpdateFiles {
 public:
  UpdateFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-campaign-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
    Write("VRGpsFW.bin", firmware);
    Write("VRGpsBOOT.bin", loader);
    Write("VRSound.bin", sound);
  }
  ~UpdateFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::filesystem::path Path(const char* name) const { return std::filesystem::path(path_) / name; }

  // 150 blocks of firmware, so the image has fill blocks and the loader at
  // block 204 spans three blocks; the sound data takes 20 packets.
  Bytes firmware = PatternBytes(150 * 1024, 11);
  Bytes loader = PatternBytes(3000, 12);
  Bytes sound = PatternBytes(20000, 13);

  void Write(const char* name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void Append(const char* name, size_t count) const {
    std::ofstream out(Path(name), std::ios::binary | std::ios::app);
    const Bytes more = PatternBytes(count, 99);
    out.write(reinterpret_cast<const char*>(more.data()), static_cast<std::streamsize>(more.size()));
  }

 private:
  std::string path_;
};

void GrowFirmware(UpdateFiles& files) { files.Append("VRGpsFW.bin", 40 * 1024); }
void CutFirmware(UpdateFiles& files) { std::filesystem::resize_file(files.Path("VRGpsFW.bin"), 30 * 1024); }
void ReplaceFirmware(UpdateFiles& files) {
  // Another file of the same size takes the name, as an editor saves one.
  files.Write("VRGpsFW.bin.new", PatternBytes(150 * 1024, 21));
  std::filesystem::rename(files.Path("VRGpsFW.bin.new"), files.Path("VRGpsFW.bin"));
}
void PointFirmwareAtDevZero(UpdateFiles& files) {
  std::filesystem::remove(files.Path("VRGpsFW.bin"));
  std::filesystem::create_symlink("/dev/zero", files.Path("VRGpsFW.bin"));
}
void GrowLoader(UpdateFiles& files) { files.Append("VRGpsBOOT.bin", 24576); }
void GrowSound(UpdateFiles& files) { files.Append("VRSound.bin", 40960); }
// 8 bytes past what has been read when the row holds the stream.
void EditFirmware(UpdateFiles& files) {
  EXPECT_TRUE(testing::EditInPlace(files.Path("VRGpsFW.bin"), 25000, "EDITED!!"));
}
void EditLoader(UpdateFiles& files) {
  EXPECT_TRUE(testing::EditInPlace(files.Path("VRGpsBOOT.bin"), 2500, "EDITED!!"));
}
void EditSound(UpdateFiles& files) {
  EXPECT_TRUE(testing::EditInPlace(files.Path("VRSound.bin"), 12000, "EDITED!!"));
}
void ReplaceSound(UpdateFiles& files) {
  files.sound = PatternBytes(30000, 23);
  files.Write("VRSound.bin.new", files.sound);
  std::filesystem::rename(files.Path("VRSound.bin.new"), files.Path("VRSound.bin"));
}

std::string Sha256Of(const Bytes& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.FinishHex();
}

// The last record of a history file.
std::optional<Json> LastRecord(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  Json record = Json::parse(last, nullptr, /*allow_exceptions=*/false);
  if (record.is_discarded()) return std::nullopt;
  return record;
}

std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FaultCampaign : public ::testing::TestWithParam<Row> {};

// The result event's line of the output.
std::string ResultLine(const std::string& out) {
  const size_t at = out.find("{\"event\":\"result\"");
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}

size_t Occurrences(const std::string& text, const std::string& words) {
  size_t n = 0;
  for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + words.size())) ++n;
  return n;
}

TEST_P(FaultCampaign, EndsAsTheRowSays) {
  const Row& row = GetParam();
  SimProcess::Options options;
  options.record = true;
  SimProcess sim(row.fault, options);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  UpdateFiles files;
  // The run's history goes to the row's folder.
  const std::filesystem::path history = std::filesystem::path(files.path()) / "state";
  setenv("XDG_STATE_HOME", history.c_str(), 1);

  ProgramResult r;
  {
    std::vector<std::string> args{"update", "--port", sim.Port(), "--dir", files.path(), "--json"};
    if (row.end == End::Recovered) args.push_back("--recover");
    testing::ChildProcess cli(QUORVAN_CLI_PATH, args);
    cli.CloseStdin();
    if (row.change) {
      // The simulator holds its answer; the files change meanwhile.
      ASSERT_TRUE(sim.WaitTracePrefix("loader hold ", row.bound)) << sim.Diagnostics();
      row.change(files);
      kill(sim.Child().Pid(), SIGUSR1);
    }
    const std::optional<int> status = cli.Wait(row.bound);
    if (!status) cli.Stop();
    r = {status.value_or(-1), cli.Stdout(), cli.Stderr()};
  }
  const std::string result = "{\"event\":\"result\",\"status\":\"" + row.status + "\",\"exit\":" +
                             std::to_string(row.exit_code);
  ASSERT_EQ(r.exit_code, row.exit_code) << r.out << r.err << sim.Diagnostics();
  EXPECT_NE(r.out.find(result), std::string::npos) << r.out;
  for (const std::string& words : row.said) EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;
  // The result names its cause once: no words of it said twice over, and no
  // refusal where the detector refused nothing.
  const std::string said = ResultLine(r.out);
  for (const std::string& words : row.said) EXPECT_LE(Occurrences(said, words), 1u) << words << "\n" << said;
  EXPECT_EQ(said.find("refused by the detector"), std::string::npos) << said;

  // The history's record says what went out of each file: all of each, as
  // the detector holds them, or not all of a file that changed, and never
  // the sound data after a failure.
  const std::optional<Json> kept = LastRecord(history / "quorvan/history.jsonl");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ((*kept)["result"], row.status);
  const std::pair<std::string, const Bytes*> update_files[] = {
      {"VRGpsFW.bin", &files.firmware}, {"VRGpsBOOT.bin", &files.loader}, {"VRSound.bin", &files.sound}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, bytes] = update_files[i];
    const Json& file = (*kept)["files"][i];
    SCOPED_TRACE(file.dump());
    EXPECT_EQ(file["name"], name);
    if (row.end == End::IdentityOnly) {
      EXPECT_EQ(file["sent"], false);  // the update never began
    } else if (row.end != End::Error) {
      EXPECT_EQ(file, Json({{"name", name}, {"size", bytes->size()}, {"sha256", Sha256Of(*bytes)}, {"sent", true}}));
    } else if (name == "VRSound.bin" || r.out.find(name + " changed") != std::string::npos) {
      EXPECT_EQ(file["sent"], false);
    }
  }
  if (row.end != End::Error && row.end != End::IdentityOnly) {
    EXPECT_EQ((*kept)["loader"], "sent");
  }

  if (row.end == End::IdentityOnly) {
    // Every line the detector heard was an identity request.
    sim.Stop();
    for (const std::string& line : sim.Trace()) {
      EXPECT_NE(line.rfind("loader", 0), 0u) << sim.Diagnostics();
      EXPECT_NE(line.rfind("ignored", 0), 0u) << sim.Diagnostics();
    }
    return;
  }
  if (row.end == End::Error) {
    EXPECT_EQ(r.out.find("{\"event\":\"complete\"}"), std::string::npos) << r.out;
    // Nothing more went out after the failure: no end frame and no "q" in
    // the stream that failed, and no packet past the one the row allows.
    sim.Stop();
    const std::string stream = row.status.rfind("sound", 0) == 0 ? "sd" : "up";
    int packets = 0;
    for (const std::string& line : sim.Trace()) {
      EXPECT_NE(line, "loader end " + stream) << sim.Diagnostics();
      EXPECT_NE(line, "loader closed " + stream) << sim.Diagnostics();
      if (line.rfind("loader packet ", 0) == 0) ++packets;
    }
    if (row.max_packets >= 0) {
      EXPECT_LE(packets, row.max_packets) << sim.Diagnostics();
    }
    return;
  }
  // Only a whole update ends with the notice; a refused settings block is
  // not one.
  EXPECT_EQ(r.out.find("{\"event\":\"complete\"}") != std::string::npos, row.end != End::SettingsRefused) << r.out;
  ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();
  const std::filesystem::path record = sim.RecordDir();
  EXPECT_EQ(ReadFile(record / "firmware.bin"), testing::ExpectedImage(files.firmware, files.loader, 0x39FFF));
  EXPECT_EQ(ReadFile(record / "loader.bin"), files.loader);
  EXPECT_EQ(ReadFile(record / "sound.bin"), files.sound);
  const std::optional<Bytes> settings = ReadFile(record / "settings.bin");
  if (row.end == End::SettingsRefused) {
    EXPECT_FALSE(settings.has_value());
    return;
  }
  // Without --apply the block says "PASS" (its bytes are checked, with
  // "APLY", in cli_update_test).
  ASSERT_TRUE(settings.has_value());
  ASSERT_EQ(settings->size(), 20u);
  EXPECT_EQ(Bytes(settings->begin(), settings->begin() + 4), (Bytes{'P', 'A', 'S', 'S'}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultCampaign, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvan
