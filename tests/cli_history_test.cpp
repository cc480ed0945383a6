// quorvan-cli keeps a history of its updates: what each record says, and a
// history that cannot be written or read cleanly never changes an update's
// outcome.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/sanitized.h"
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
  // Points XDG_STATE_HOME at a fresh folder, so tool runs started while this object lives write
  // their history there. The destructor unsets the variable rather than restoring an earlier
  // value.
  HistoryHome() { setenv("XDG_STATE_HOME", state_.path().c_str(), 1); }
  ~HistoryHome() { unsetenv("XDG_STATE_HOME"); }
  // The path where these tests expect the tool to keep its history under XDG_STATE_HOME.
  std::string File() const { return state_ / "quorvan/history.jsonl"; }

 private:
  TempFolder state_;
};

// Hex digest in the same form as the sha256 field that each file entry of a record carries.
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
  // A history that cannot be written produces a warning, so an error stream with no warning also
  // shows that this run's record was kept.
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  SimProcess refusing({"--nak-always"});
  ASSERT_TRUE(refusing.Ready()) << refusing.Diagnostics();
  // This simulator refuses the update, and the test expects exit 5, which appears later as the
  // firmware_transfer result.
  EXPECT_EQ(Cli({"update", "--port", refusing.Port(), "--dir", files.path()}).exit_code, 5);
  // A usage error found once the detector was open wrote nothing: no update
  // to keep.
  EXPECT_EQ(Cli({"update", "--port", good.Port(), "--dir", files.path(), "--set", "Level=2", "--apply"}).exit_code, 1);

  ProgramResult listed = Cli({"history", "--json"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const std::string& out = listed.out;
  // Each record names its port. The good run's record must come before the refused run's, because
  // records are listed oldest first.
  const size_t first = out.find(R"("port":")" + good.Port() + "\"");
  const size_t second = out.find(R"("port":")" + refusing.Port() + "\"");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  EXPECT_NE(out.find(R"("firmware":"1.00")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"name":"VRGpsFW.bin","size":4096,"sha256":")" + Sha256Of(firmware) + R"(","sent":true})"),
            std::string::npos) << out;
  // No loader file was written into the folder, so the record lists VRGpsBOOT.bin as unsent, with
  // null size and hash.
  EXPECT_NE(out.find(R"({"name":"VRGpsBOOT.bin","size":null,"sha256":null,"sent":false})"), std::string::npos) << out;
  // Matching the sound file's hash directly before the end of the files array ties
  // "loader":"missing" to the good run's record.
  EXPECT_NE(out.find(R"("sha256":")" + Sha256Of(sound) + R"(","sent":true}],"loader":"missing")"), std::string::npos)
      << out;
  // The failed update never reached the sound file.
  EXPECT_NE(out.find(R"({"name":"VRSound.bin","size":null,"sha256":null,"sent":false}],"loader":"not_sent")"),
            std::string::npos) << out;
  // Only the run with --apply sent a settings block, and it carries the APLY marker.
  EXPECT_NE(out.find(R"("settings_block":{"marker":"APLY","settings":[100,3,5,)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("result":"done","exit":0,"cause":"")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("result":"firmware_transfer","exit":5,"cause":"Firmware download failed)"),
            std::string::npos) << out;
  // The usage-error run left no record: an exit of 1 appears nowhere in the history.
  EXPECT_EQ(out.find(R"("exit":1)"), std::string::npos) << out;

  ProgramResult text = Cli({"history"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("  done (exit 0)  firmware 1.00  "), std::string::npos) << text.out;
}

TEST(CliHistory, AnUnwritableHistoryIsAWarningAndTheExitCodeStaysTheUpdates) {
  TempFolder state;
  // XDG_STATE_HOME will name a plain file, so the history's folder under it cannot be created and
  // every write of the history fails.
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
    // In text mode the warning goes to standard error. With --json it goes to standard output as a
    // warning event.
    EXPECT_NE((c.json ? r.out : r.err).find(c.warning), std::string::npos) << r.out << r.err;
    // No loader file exists, so a successful text-mode run reports completion without a loader.
    // Failed runs and JSON runs must not print that line.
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
  // The history starts with a comment line and a record cut off without a newline; neither parses
  // as a record.
  std::ofstream(home.File()) << "# someone's notes\n{\"time\":\"2026-01-01T00:00:00Z\",\"port\":\"/dev/tt";
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ASSERT_EQ(Cli({"update", "--port", sim.Port(), "--dir", files.path()}).exit_code, 0);

  ProgramResult listed = Cli({"history"});
  EXPECT_EQ(listed.exit_code, 0);
  // The new update's record is still listed after the torn line.
  EXPECT_NE(listed.out.find(sim.Port() + "  done (exit 0)"), std::string::npos) << listed.out;
  // Both bad lines are counted in one warning, and listing still exits 0.
  EXPECT_NE(listed.err.find("warning: 2 lines of " + home.File() + " skipped"), std::string::npos) << listed.err;
}

// A record as the tool writes it, for a history made by hand.
std::string Record(const std::string& port, const std::string& before, const std::string& cause) {
  return R"({"time":"2026-12-16T09:41:07Z","port":")" + port + R"(","before":)" + before +
         R"(,"after":null,"files":[],"settings_block":null,"result":"firmware_transfer","exit":5,"cause":")" + cause +
         R"(","duration_s":12.345})" + "\n";
}

TEST(CliHistory, RecordsThatCannotBeShownAreSkippedAndTheirTextsReachNoTerminal) {
  HistoryHome home;
  fs::create_directories(fs::path(home.File()).parent_path());
  const std::string identity = R"({"model":"K-310     ","firmware":"1.0\u001b]0;owned\u0007","database":"26.11",)"
                               R"("loader":"2.1","settings":[4,2,3,10,4,5,4,12,1,1,0,0,1,1,8,80]})";
  // Of these three records, the first must be shown escaped. The second, whose before object is
  // empty, and the third, nested 5000 deep, are the two lines expected to be skipped.
  std::ofstream(home.File()) << Record("/dev/tty\\u001b[2J", identity, "packet 3\\u001b[31m no reply")
                             << Record("/dev/missing-field", "{}", "")
                             << Record("/dev/deep", std::string(5000, '[') + std::string(5000, ']'), "");
  // A detector's USB serial number is any bytes it likes.
  std::ofstream(home.File(), std::ios::app)
      << R"({"time":"2026-12-16T10:00:00Z","port":"/dev/ttyACM0","serial":"SN\u001b[2J 7","result":"done",)"
      << R"("exit":0,"cause":"","duration_s":1.0})" << "\n";

  ProgramResult text = Cli({"history"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("/dev/tty\\x1b[2J  firmware_transfer (exit 5)  firmware 1.0\\x1b]0;owned\\x07  12.3 s  "
                          "packet 3\\x1b[31m no reply\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("/dev/ttyACM0  serial SN\\x1b[2J 7  done (exit 0)"), std::string::npos) << text.out;
  // No raw ESC or BEL byte may reach the text output.
  EXPECT_EQ(text.out.find_first_of("\x1b\x07"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("/dev/missing-field"), std::string::npos) << text.out;
  EXPECT_NE(text.err.find("warning: 2 lines of " + home.File() + " skipped"), std::string::npos) << text.err;

  // JSON keeps the texts as they are, escaped its own way.
  ProgramResult json = Cli({"history", "--json"});
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.rfind(R"([{"time":"2026-12-16T09:41:07Z","port":"/dev/tty\u001b[2J",)", 0), 0u) << json.out;
  EXPECT_NE(json.out.find(R"("firmware":"1.0\u001b]0;owned\u0007")"), std::string::npos) << json.out;
  // The array closes with "}]" and a single newline.
  EXPECT_EQ(json.out.substr(json.out.size() - 3), "}]\n") << json.out;
}

TEST(CliHistory, AHistoryThatIsNoFileIsAnErrorOfTheHistoryAndIsNeverWaitedOn) {
  HistoryHome home;
  fs::create_directories(fs::path(home.File()).parent_path());
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* said;
  };
  const Case cases[] = {
      {"a FIFO without a writer", [&] { ASSERT_EQ(mkfifo(home.File().c_str(), 0600), 0); }, "a FIFO"},
      {"a folder", [&] { fs::create_directory(home.File()); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. fs::remove also deletes the empty folder made by the
    // folder case.
    fs::remove(home.File());
    c.make();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"history"}, {"history", "--json"}}) {
      ProgramResult r = Cli(args);
      // Both the text and JSON listings end with exit 7 and write nothing to standard output.
      EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
      EXPECT_NE(r.err.find("quorvan-cli history: open " + home.File() + ": is " + c.said + ", not a regular file"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    }
  }
}

// Listed as it is read: the memory a listing takes does not grow with the
// history (which once held the whole file and every record at once). The
// listing runs with its data (heap, stacks) limited to 20 MB.
TEST(CliHistory, ALongHistoryIsListedInLittleMemory) {
#ifdef QUORVAN_SANITIZED
  GTEST_SKIP() << "a sanitizer's own memory does not fit the limit";
#endif
  HistoryHome home;
  fs::create_directories(fs::path(home.File()).parent_path());
  // 12 MiB of records against a data limit of 20 MiB, which is less than twice the file's size.
  constexpr size_t kHistoryBytes = 12u << 20;
  const std::string record = Record("/dev/ttyACM0", "null", "Firmware download failed: packet 3: no reply within 10 s");
  {
    std::ofstream out(home.File(), std::ios::binary);
    // Whole records are written until at least 12 MiB, so the last one may pass the mark.
    for (size_t written = 0; written < kHistoryBytes; written += record.size()) out << record;
  }
  for (const char* json : {"", " --json"}) {
    SCOPED_TRACE(json);
    // The tool's path arrives as $0. exec makes the limited shell become the tool, so the limit
    // holds for it and its exit code is the one returned.
    ProgramResult r = RunProgram("/bin/sh", {"-c", std::string("ulimit -d 20480 && exec \"$0\" history") + json,
                                             QUORVAN_CLI_PATH});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // More than a quarter of the history's size must come out, so the listing went through the
    // records rather than stopping early.
    EXPECT_GT(r.out.size(), kHistoryBytes / 4);
    EXPECT_TRUE(r.err.empty()) << r.err;
  }
}

}  // namespace
}  // namespace quorvan
