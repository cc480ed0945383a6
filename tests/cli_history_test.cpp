// quorvan-cli keeps a history of its updates: what each record says, and a
// history that cannot be written or read cleanly never changes an update's
// outcome.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/transfer_data.h"
#include "update/sha256.h"

namespace quorvan {
namespace {

using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

ProgramResult Cli(std::vector<std::string> args) { return RunProgram(QUORVAN_CLI_PATH, args); }

class TempFolder : public testing::TempFolder {
 public:
  TempFolder() : testing::TempFolder("history") {}
};

// The history of this test process's runs goes to a folder of its own.
class HistoryHome {
 public:
  HistoryHome() { setenv("XDG_STATE_HOME", state_.path().c_str(), 1); }
  ~HistoryHome() { unsetenv("XDG_STATE_HOME"); }
  std::string File() const { return state_ / "quorvan/history.jsonl"; }

 private:
  TempFolder state_;
};

std::string Sha256Of(const Bytes& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.FinishHex();
}

TEST(CliHistory, EachUpdateAddsARecordListedNewestLast) {
  HistoryHome home;
  TempFolder files;
  const Bytes firmware = PatternBytes(4096, 1), sound = PatternBytes(3000, 2);
  files.Write("VRGpsFW.bin", firmware);
  files.Write("VRSound.bin", sound);

  SimProcess good;
  ASSERT_TRUE(good.Ready()) << good.Diagnostics();
  ProgramResult r = Cli({"update", "--port", good.Port(), "--dir", files.path(), "--set", "Zone=5", "--apply"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  SimProcess refusing({"--nak-always"});
  ASSERT_TRUE(refusing.Ready()) << refusing.Diagnostics();
  EXPECT_EQ(Cli({"update", "--port", refusing.Port(), "--dir", files.path()}).exit_code, 5);

  ProgramResult listed = Cli({"history", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string& out = listed.out;
  const size_t first = out.find(R"("port":")" + good.Port() + "\"");
  const size_t second = out.find(R"("port":")" + refusing.Port() + "\"");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_NE(out.find(R"("firmware":"1.00")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"name":"VRGpsFW.bin","size":4096,"sha256":")" + Sha256Of(firmware) + R"(","sent":true})"),
            std::string::npos) << out;
  EXPECT_NE(out.find(R"({"name":"VRGpsBOOT.bin","size":null,"sha256":null,"sent":false})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("sha256":")" + Sha256Of(sound) + R"(","sent":true}],"loader":"missing")"), std::string::npos)
      << out;
  // The failed update never reached the sound file.
  EXPECT_NE(out.find(R"({"name":"VRSound.bin","size":null,"sha256":null,"sent":false}],"loader":"not_sent")"),
            std::string::npos) << out;
  EXPECT_NE(out.find(R"("settings_block":{"marker":"APLY","settings":[100,3,5,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("result":"done","exit":0,"cause":"")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("result":"firmware_transfer","exit":5,"cause":"Firmware download failed)"),
            std::string::npos) << out;

  ProgramResult text = Cli({"history"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("  done (exit 0)  firmware 1.00  "), std::string::npos) << text.out;
}

TEST(CliHistory, AnUnwritableHistoryIsAWarningAndTheExitCodeStaysTheUpdates) {
  TempFolder state;
  std::ofstream(state / "plain") << "a file where the history's folder should be";
  setenv("XDG_STATE_HOME", (state / "plain").c_str(), 1);
  TempFolder files;
  files.Write("VRGpsFW.bin", PatternBytes(4096, 1));
  files.Write("VRSound.bin", PatternBytes(3000, 2));
  struct Case {
    const char* name;
    std::vector<std::string> sim_args;
    bool json;
    int exit_code;
    const char* warning;
  };
  const Case cases[] = {
      {"a whole update", {}, false, 0, "quorvan-cli update: warning: history not kept: "},
      {"a failed update", {"--nak-always"}, false, 5, "quorvan-cli update: warning: history not kept: "},
      {"as a JSON event", {}, true, 0, R"({"event":"warning","text":"history not kept: )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim_args);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    std::vector<std::string> args = {"update", "--port", sim.Port(), "--dir", files.path()};
    if (c.json) args.push_back("--json");
    ProgramResult r = Cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE((c.json ? r.out : r.err).find(c.warning), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("Update complete (without a loader: VRGpsBOOT.bin missing).\n") != std::string::npos,
              c.exit_code == 0 && !c.json) << r.out;
  }
  unsetenv("XDG_STATE_HOME");
}

TEST(CliHistory, TornOrForeignLinesAreSkippedWithAWarning) {
  HistoryHome home;
  TempFolder files;
  files.Write("VRGpsFW.bin", PatternBytes(4096, 1));
  files.Write("VRSound.bin", PatternBytes(3000, 2));
  fs::create_directories(fs::path(home.File()).parent_path());
  std::ofstream(home.File()) << "# someone's notes\n{\"time\":\"2026-01-01T00:00:00Z\",\"port\":\"/dev/tt";
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ASSERT_EQ(Cli({"update", "--port", sim.Port(), "--dir", files.path()}).exit_code, 0);

  ProgramResult listed = Cli({"history"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.out.find(sim.Port() + "  done (exit 0)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.err.find("warning: 2 lines of " + home.File() + " skipped"), std::string::npos) << listed.err;
}

}  // namespace
}  // namespace quorvan
