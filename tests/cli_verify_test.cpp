// update --verify against a simulated detector that starts again after the
// update (--restart-after-q): versions before and after, the settings it
// took, and a detector that does not come back.

#include <gtest/gtest.h>

#include <signal.h>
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

namespace quorvan {
namespace {

using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The update files of these runs; their history stays here too.
class TempFolder : public testing::TempFolder {
 public:
  TempFolder() : testing::TempFolder("verify") {
    Write("VRGpsFW.bin", PatternBytes(4096, 1));
    Write("VRSound.bin", PatternBytes(3000, 2));
    setenv("XDG_STATE_HOME", path().c_str(), 1);
  }
};

ProgramResult Update(const std::string& port, const TempFolder& files, std::vector<std::string> extra) {
  std::vector<std::string> args = {"update", "--port", port, "--dir", files.path(), "--verify"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunProgram(QUORVAN_CLI_PATH, args, std::chrono::milliseconds(60000));
}

TEST(CliVerify, TheDetectorStartsAgainWithTheNewVersionsAndTheSettingsSent) {
  TempFolder files;
  const std::string link = files / "detector";
  SimProcess sim({"--link", link, "--restart-after-q", "300", "--firmware-after", "1.01", "--database-after", "26.12"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();

  ProgramResult r = Update(link, files, {"--set", "Zone=5", "--apply", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << sim.Diagnostics();
  EXPECT_TRUE(sim.WaitTrace("restart 300")) << sim.Diagnostics();
  EXPECT_TRUE(sim.WaitTracePrefix("restarted /dev/")) << sim.Diagnostics();
  EXPECT_NE(r.out.find(R"({"event":"waiting","for":"restart","bound_s":30})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"verified","before":{"model":"K-310     ","firmware":"1.00","database":"26.11")"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"("after":{"model":"K-310     ","firmware":"1.01","database":"26.12")"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("settings_compared":true,"settings_differ":[]})"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(R"({"event":"result","status":"done","exit":0,"loader":"missing"})"), std::string::npos)
      << r.out;

  // The history has both identities.
  std::ifstream history(files / "quorvan/history.jsonl");
  const std::string record((std::istreambuf_iterator<char>(history)), {});
  EXPECT_NE(record.find(R"("after":{"model":"K-310     ","firmware":"1.01")"), std::string::npos) << record;

  // Once more, in words, on the detector as it is now.
  ProgramResult again = Update(link, files, {});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err << sim.Diagnostics();
  EXPECT_NE(again.out.find("firmware: 1.01 → 1.01\ndatabase: 26.12 → 26.12\nloader:   2.1 → 2.1\n"
                           "Update complete (without a loader: VRGpsBOOT.bin missing).\n"),
            std::string::npos) << again.out;
}

TEST(CliVerify, ADetectorThatDoesNotComeBackIsNotConfirmed) {
  TempFolder files;
  const std::string link = files / "detector";
  // It comes back long after the bound.
  SimProcess sim({"--link", link, "--restart-after-q", "600000"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ProgramResult r = Update(link, files, {});
  EXPECT_EQ(r.exit_code, 9) << r.out << r.err;
  EXPECT_NE(r.err.find("did not answer at " + link + " within 30 s"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Update complete"), std::string::npos) << r.out;
}

// Whatever answers at the port after the restart must be the detector that
// was updated: another model there is named, and nothing of it is taken for
// the updated detector's versions or settings.
TEST(CliVerify, AnotherModelAnsweringAfterTheUpdateIsNotConfirmed) {
  TempFolder files;
  const std::string link = files / "detector";
  SimProcess sim({"--link", link, "--restart-after-q", "300", "--model-after", "X-999", "--firmware-after", "9.99"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();

  ProgramResult r = Update(link, files, {"--apply"});
  EXPECT_EQ(r.exit_code, 9) << r.out << r.err << sim.Diagnostics();
  EXPECT_NE(r.err.find("another detector answered at " + link + " (firmware 9.99): the detector is a \"X-999\""),
            std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("settings"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("9.99"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Update complete."), std::string::npos) << r.out;
  std::ifstream history(files / "quorvan/history.jsonl");
  const std::string record((std::istreambuf_iterator<char>(history)), {});
  EXPECT_NE(record.find(R"("after":null)"), std::string::npos) << record;
  EXPECT_NE(record.find(R"("result":"not_confirmed","exit":9)"), std::string::npos) << record;
}

// The update was written before the wait: a signal there ends the wait, and
// the update is still in the history, as written but not verified.
TEST(CliVerify, ASignalDuringTheWaitStillRecordsTheUpdate) {
  for (const int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    TempFolder files;
    const std::string link = files / "detector";
    SimProcess sim({"--link", link, "--restart-after-q", "600000"});
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    testing::ChildProcess cli(QUORVAN_CLI_PATH, {"update", "--port", link, "--dir", files.path(), "--verify"});
    cli.CloseStdin();
    ASSERT_TRUE(cli.WaitStdoutLine([](const std::string& line) { return line.find("Waiting for the detector") == 0; },
                                   std::chrono::milliseconds(60000)))
        << cli.Stdout() << cli.Stderr();
    kill(cli.Pid(), signo);
    const std::optional<int> status = cli.Wait(std::chrono::milliseconds(10000));
    ASSERT_TRUE(status) << "the wait did not end";
    EXPECT_EQ(*status, signo == SIGINT ? 130 : 143) << cli.Stdout() << cli.Stderr();
    EXPECT_NE(cli.Stderr().find("the update was written complete, but not verified"), std::string::npos)
        << cli.Stderr();
    std::ifstream history(files / "quorvan/history.jsonl");
    const std::string record((std::istreambuf_iterator<char>(history)), {});
    EXPECT_NE(record.find(R"("result":"verify_stopped","exit":)" + std::to_string(*status)), std::string::npos)
        << record;
    EXPECT_NE(record.find(R"("settings_block":{"marker":"PASS")"), std::string::npos) << record;
  }
}

}  // namespace
}  // namespace quorvan
