// quorvan-cli update and settings end to end, against quorvan-sim on a
// pseudo-terminal: what the detector receives, and how each kind of ending
// shows in the exit code.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;

// No bound is passed, so RunProgram's own default applies.
ProgramResult Cli(std::vector<std::string> args) { return RunProgram(QUORVAN_CLI_PATH, args); }

class UpdateFolder {
 public:
  // Unlike the folder in the many-detector tests, this one starts empty. Each test writes only the
  // files it needs, so a case can leave out VRSound.bin.
  UpdateFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-files-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~UpdateFolder() { std::filesystem::remove_all(path_); }
  void Write(const char* name, const Bytes& bytes) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An unopenable file gives nullopt, so a missing record compares unequal to any expected bytes.
std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(CliUpdate, WholeUpdateWithSettingsReachesTheDetector) {
  SimProcess::Options options;
  options.record = true;
  SimProcess sim({}, options);
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  UpdateFolder files;
  // At 150 KiB, the firmware here is larger than the files the other tests send.
  const Bytes firmware = PatternBytes(150 * 1024, 31), loader = PatternBytes(3000, 32),
              sound = PatternBytes(20000, 33);
  files.Write("VRGpsFW.bin", firmware);
  files.Write("VRGpsBOOT.bin", loader);
  files.Write("VRSound.bin", sound);

  // Zone is chosen by its item text rather than a number. --set only takes effect with --apply, as
  // the case "--set without --apply" shows.
  ProgramResult r = Cli({"update", "--port", sim.Port(), "--dir", files.path(), "--set", "Zone=ЕКТ", "--set",
                         "AtoSpeed=OFF", "--apply", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(R"({"event":"status","text":"FW DATA Download Start..."})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"complete"})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"result","status":"done","exit":0,"loader":"sent"})"), std::string::npos) << r.out;
  ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();

  const std::filesystem::path dir = sim.RecordDir();
  EXPECT_EQ(ReadFile(dir / "firmware.bin"), testing::ExpectedImage(firmware, loader, 0x39FFF));
  EXPECT_EQ(ReadFile(dir / "loader.bin"), loader);
  EXPECT_EQ(ReadFile(dir / "sound.bin"), sound);
  // Compared byte for byte with the settings.bin that the simulator recorded.
  const Bytes aply = {'A', 'P', 'L', 'Y', 100, 3, 5, 120, 40, 50, 40, 12, 1, 1, 0, 0, 1, 1, 80, 130};
  EXPECT_EQ(ReadFile(dir / "settings.bin"), aply);

  // The detector took them: its next identity reply shows them.
  ProgramResult shown = Cli({"settings", "--port", sim.Port(), "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // A value chosen by its text, ЕКТ, is shown back with its number, 5.
  EXPECT_NE(shown.out.find(R"({"name":"Zone","value":5,"item":"ЕКТ"})"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find(R"({"name":"AtoSpeed","value":130,"item":"OFF"})"), std::string::npos) << shown.out;
}

TEST(CliUpdate, EachEndingHasItsExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    // False leaves VRSound.bin unwritten, which is what the "sound file missing" case needs.
    bool sound_file;
    std::vector<std::string> extra;
    int exit_code;
    std::string said;  // in the output or the errors
  };
  const Case cases[] = {
      {"another model", {"--model", "K-410"}, true, {}, 4, "download blocked"},
      {"no identity reply: nothing but the request goes to the port", {"--silent"}, true, {}, 3,
       "only the identity request was sent. A detector whose last update stopped halfway may not answer it; if "
       "this is one, update it with --recover"},
      {"no identity reply (Old Boot) updates with --recover", {"--silent"}, true, {"--recover"}, 0,
       "Вы пытаетесь установить прошивку для Karnelle N30 Vex."},
      {"sound file missing", {}, false, {}, 7, "VRSound.bin File Open Fail."},
      {"detector refuses every packet", {"--nak-always"}, true, {}, 5, "packet 0"},
      {"detector vanishes", {"--vanish-after-packet", "3"}, true, {}, 6, "device lost"},
      {"detector vanishes while it is asked who it is", {"--vanish-after", "1"}, true, {}, 6, "device lost"},
      {"a value no list offers", {}, true, {"--set", "Zone=MSK", "--apply"}, 1, "is not offered"},
      {"a field this model does not show", {}, true, {"--set", "Level=2", "--apply"}, 1, "cannot be changed"},
      {"--set without --apply", {}, true, {"--set", "Zone=5"}, 1, "--set needs --apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh simulator for each case keeps one case's fault from carrying into the next.
    SimProcess sim(c.sim_args);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    UpdateFolder files;
    // Only a 4 KiB firmware and, for most cases, a sound file are written. No case writes
    // VRGpsBOOT.bin.
    files.Write("VRGpsFW.bin", PatternBytes(4096, 1));
    if (c.sound_file) files.Write("VRSound.bin", PatternBytes(3000, 2));
    std::vector<std::string> args = {"update", "--port", sim.Port(), "--dir", files.path()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProgramResult r = Cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    // Output and errors are searched together, because the expected text may be in either.
    EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    // Any ending other than success must not print "Update complete".
    if (c.exit_code != 0) {
      EXPECT_EQ(r.out.find("Update complete"), std::string::npos);
    }
  }
}

TEST(CliUpdate, NoSuchPort) {
  // No simulator and no --dir are needed: a port that does not exist ends the run with exit code
  // 2.
  ProgramResult r = Cli({"update", "--port", "/dev/quorvan-no-such-port"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("no such port"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quorvan
