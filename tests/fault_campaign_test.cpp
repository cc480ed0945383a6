// The fault campaign: a whole `quorvan-cli update` against quorvan-sim with
// one fault per row. Each row says how the run must end: with the detector
// holding the byte-exact image, loader, settings block and sound data, or
// with the named error and its exit code, in either case within its bound
// (the run is killed at the bound, which fails the row). A failed run never
// says it succeeded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;

// Bounds for a whole run. A clean update over an unthrottled pty takes a few
// seconds (its fixed pauses alone are 2.6 s); sanitizer builds run several
// times slower. A run that waits on the detector ends after its own bound:
// the 10 s reply bound, or the 10,002 polls of the 'C' handshake.
constexpr auto kUpdateBoundMs = std::chrono::milliseconds(90s);
constexpr auto kWaitingBoundMs = std::chrono::milliseconds(120s);

enum class End {
  ExactImage,         // image, loader, settings block and sound as sent
  SettingsRefused,    // the same, but the detector refused the settings block:
                      // the protocol never repeats it, so it has none
  Error,
};

struct Row {
  const char* name;
  std::vector<std::string> fault;  // quorvan-sim options
  End end;
  int exit_code;
  std::string status;                // the result event's status
  std::vector<std::string> said;     // words of the result's message, or of the output
  std::chrono::milliseconds bound;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    // Identity faults: no valid identity reply is the "Old Boot" detector,
    // which is updated all the same (after the check warning).
    {"silence", {"--silent"}, End::ExactImage, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"wrong_checksum", {"--bad-checksum"}, End::ExactImage, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"swapped_markers", {"--swap-markers"}, End::ExactImage, 0, "done", {"Old Boot"}, kUpdateBoundMs},
    {"reply_only_to_third_request", {"--answer-only", "3"}, End::ExactImage, 0, "done", {"K-310"},
     kUpdateBoundMs},
    {"reply_only_to_sixth_request", {"--answer-only", "6"}, End::ExactImage, 0, "done", {"Old Boot"},
     kUpdateBoundMs},
    {"noise_before_frame", {"--noise", "64"}, End::ExactImage, 0, "done", {"K-310"}, kUpdateBoundMs},
    {"frame_in_small_pieces", {"--split", "7"}, End::ExactImage, 0, "done", {"K-310"}, kUpdateBoundMs},
    {"vanish_during_identity", {"--vanish-after", "1"}, End::Error, 6, "port_not_open", {"device lost"},
     kUpdateBoundMs},
    // Loader faults.
    {"nak_fifth_packet", {"--nak-once", "5"}, End::ExactImage, 0, "done", {}, kUpdateBoundMs},
    // Every third arrival is refused, the settings packet among them.
    {"nak_every_third_packet", {"--nak-every", "3"}, End::SettingsRefused, 0, "done", {}, kUpdateBoundMs},
    {"nak_always", {"--nak-always"}, End::Error, 5, "firmware_transfer", {"packet 0", "refused 10 times"},
     kUpdateBoundMs},
    {"lost_ack", {"--drop-ack", "4"}, End::Error, 5, "firmware_transfer", {"packet 3", "no reply within 10 s"},
     kWaitingBoundMs},
    {"never_c", {"--never-ready"}, End::Error, 5, "firmware_not_ready", {"did not become ready"},
     kWaitingBoundMs},
    {"vanish_after_packet_3", {"--vanish-after-packet", "3"}, End::Error, 6, "firmware_transfer",
     {"packet 3", "device lost"}, kUpdateBoundMs},
    {"corrupt_bytes_of_packet_4", {"--corrupt", "4"}, End::ExactImage, 0, "done", {}, kUpdateBoundMs},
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

  // 150 blocks of firmware, so the image has fill blocks and the loader at
  // block 204 spans three blocks; the sound data takes 20 packets.
  const Bytes firmware = PatternBytes(150 * 1024, 11);
  const Bytes loader = PatternBytes(3000, 12);
  const Bytes sound = PatternBytes(20000, 13);

 private:
  void Write(const char* name, const Bytes& bytes) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path_;
};

std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FaultCampaign : public ::testing::TestWithParam<Row> {};

TEST_P(FaultCampaign, EndsAsTheRowSays) {
  const Row& row = GetParam();
  SimProcess::Options options;
  options.record = true;
  SimProcess sim(row.fault, options);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  UpdateFiles files;

  const ProgramResult r = RunProgram(
      QUORVAN_CLI_PATH, {"update", "--port", sim.Port(), "--dir", files.path(), "--json"}, row.bound);
  const std::string result = "{\"event\":\"result\",\"status\":\"" + row.status + "\",\"exit\":" +
                             std::to_string(row.exit_code);
  ASSERT_EQ(r.exit_code, row.exit_code) << r.out << r.err << sim.Diagnostics();
  EXPECT_NE(r.out.find(result), std::string::npos) << r.out;
  for (const std::string& words : row.said) EXPECT_NE(r.out.find(words), std::string::npos) << words << "\n" << r.out;

  if (row.end == End::Error) {
    EXPECT_EQ(r.out.find("{\"event\":\"complete\"}"), std::string::npos) << r.out;
    return;
  }
  EXPECT_NE(r.out.find("{\"event\":\"complete\"}"), std::string::npos) << r.out;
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
