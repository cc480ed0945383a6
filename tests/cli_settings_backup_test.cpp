// quorvan-cli settings --save and update --restore against quorvan-sim: the
// settings of one detector reach another, and a file that is refused leaves
// the detector unasked and unwritten.

#include <gtest/gtest.h>

#include <sys/stat.h>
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

// Runs the built quorvan-cli with these arguments and returns its exit code and captured output
// streams.
ProgramResult Cli(std::vector<std::string> args) { return RunProgram(QUORVAN_CLI_PATH, args); }

// Every TempFolder in this file passes "backup" to testing::TempFolder.
class TempFolder : public testing::TempFolder {
 public:
  TempFolder() : testing::TempFolder("backup") {}
};

// Reads the whole file as raw bytes; if the file cannot be opened, the stream yields nothing and
// the result is empty.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a 4096-byte firmware image and a 3000-byte sound image made by PatternBytes into the
// folder, and returns the folder's path for update's --dir.
std::string UpdateFiles(const TempFolder& folder) {
  const Bytes fw = PatternBytes(4096, 1), sound = PatternBytes(3000, 2);
  folder.Write("VRGpsFW.bin", std::string(fw.begin(), fw.end()));
  folder.Write("VRSound.bin", std::string(sound.begin(), sound.end()));
  return folder.path();
}

// Settings saved from one simulated detector are restored onto a second with update --restore
// --apply. The second simulator's recorded settings must then match the expected bytes exactly.
TEST(CliSettingsBackup, SettingsSavedFromOneDetectorAreSentToAnother) {
  // Level 3 and Clock 12Ч here, Level 2 and Clock 24Ч on the detector restored.
  SimProcess from({"--settings", "0,2,5,10,4,5,4,12,3,1,0,1,1,1,8,130"});
  ASSERT_TRUE(from.Ready()) << from.Diagnostics();
  TempFolder folder;
  const std::string file = folder / "mine.json";
  ProgramResult saved = Cli({"settings", "--port", from.Port(), "--save", file});
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("Saved to " + file), std::string::npos) << saved.out;
  // The saved file holds each setting as an object with its name, stored value and shown text.
  EXPECT_NE(Read(file).find(R"({"name":"Zone","value":5,"text":"ЕКТ"})"), std::string::npos) << Read(file);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  SimProcess::Options options;
  // With record set, the simulator keeps what its loader received in RecordDir, so the settings
  // written by the update can be read back.
  options.record = true;
  SimProcess to({"--settings", "0,1,3,5,0,0,0,24,0,0,1,0,0,0,3,50"}, options);
  ASSERT_TRUE(to.Ready()) << to.Diagnostics();
  TempFolder files;
  ProgramResult r = Cli({"update", "--port", to.Port(), "--dir", UpdateFiles(files), "--restore", file, "--apply"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Waiting for this trace line makes sure the loader has finished before settings.bin is read;
  // reading earlier could find the record partial or missing.
  ASSERT_TRUE(to.WaitTrace("loader closed sd")) << to.Diagnostics();
  // Every field the file holds comes from it, Level and Clock too, which
  // this model's panel never lets the user change; AtoRadius, which it has
  // no list for, is the panel's own.
  const Bytes aply = {'A', 'P', 'L', 'Y', 100, 3, 5, 120, 40, 50, 40, 12, 3, 1, 0, 1, 1, 1, 80, 130};
  const std::string got = Read(fs::path(to.RecordDir()) / "settings.bin");
  // The whole record is compared, header and every field, so a single wrong or missing value fails
  // the test.
  EXPECT_EQ(Bytes(got.begin(), got.end()), aply);
}

// For each damaged or refused backup file, update --restore --apply must exit 7, name the file and
// the reason, print no terminal controls, and leave a fresh recording simulator with no requests
// and nothing recorded.
TEST(CliSettingsBackup, ARefusedFileIsNamedAndNothingIsSent) {
  SimProcess source;
  ASSERT_TRUE(source.Ready()) << source.Diagnostics();
  TempFolder folder;
  const std::string good_file = folder / "good.json";
  // The good file is produced by the CLI itself, so each case below is that file with a single
  // edit.
  ASSERT_EQ(Cli({"settings", "--port", source.Port(), "--save", good_file}).exit_code, 0);
  const std::string good = Read(good_file);
  // Only the first occurrence is replaced. If the text is not found, the lambda returns a marker
  // starting "(not found", which the loop rejects, so no case quietly runs on the unedited file.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string("(not found: ") + from + ")" : text.replace(at, from.size(), to);
  };

  struct Case {
    const char* name;
    std::string text;
    const char* said;
    bool json = false;  // --json: the reason in the result event
  };
  // The edits depend on how settings --save writes the file, for example the Zone entry with value
  // 3 on its own indented line. If that layout changes, these cases fail at the "(not found" check
  // instead of passing.
  const Case cases[] = {
      {"not JSON", "settings: mine\n", "not JSON"},
      {"far too long", std::string(100000, ' ') + good, "longer than 65536 bytes"},
      {"damaged", good.substr(0, good.size() - 10), "not JSON"},
      {"another model", replaced("\"K-310", "\"K-410"), "\"model\""},
      {"a field missing", replaced("    {\"name\":\"Zone\",\"value\":3,\"text\":\"МСК\"},\n", ""), "setting Zone: missing"},
      {"a field unnamed", replaced(R"("name":"Zone")", R"("nome":"Zone")"), "\"settings\" entry 2: \"name\" is missing"},
      {"an extra key", replaced(R"("format")", R"("extra": 1, "format")"), "\"extra\" is not expected"},
      {"a value out of range", replaced(R"({"name":"Zone","value":3,)", R"({"name":"Zone","value":1,)"),
       "setting Zone: no item stores the value 1"},
      {"a number no double holds", replaced(R"("Zone","value":3,)", R"("Zone","value":1e400,)"),
       "setting Zone: \"value\": a number out of range"},
      {"a key twice", replaced(R"("Zone","value":3,)", R"("Zone","value":3,"value":3,)"),
       "setting Zone: \"value\" is given twice"},
      {"terminal controls in the model", replaced("\"K-310", "\"\\u001b]0;owned\\u0007K-410"),
       "the settings of \"\\x1b]0;owned\\x07K-410"},
      {"terminal controls in the model, for JSON", replaced("\"K-310", "\"\\u001b]0;owned\\u0007K-410"),
       R"(the settings of \"\u001b]0;owned\u0007K-410)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.text.rfind("(not found", 0), std::string::npos) << c.text;
    const std::string file = folder.Write("edited.json", c.text);
    SimProcess::Options options;
    options.record = true;
    // Each case gets a new recording simulator, so requests or records from one case cannot count
    // for the next.
    SimProcess sim({}, options);
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    TempFolder files;
    std::vector<std::string> args = {"update", "--port", sim.Port(), "--dir", UpdateFiles(files), "--restore", file,
                                      "--apply"};
    if (c.json) args.push_back("--json");
    ProgramResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    // With --json the reason is carried in the result event on standard output; otherwise it goes
    // to standard error.
    const std::string& said = c.json ? r.out : r.err;
    EXPECT_NE(said.find(file + ": "), std::string::npos) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Neither stream may contain the escape or bell byte, so the model text taken from the file is
    // shown escaped and never sent to the terminal as a control.
    EXPECT_EQ((r.out + r.err).find_first_of("\x1b\x07"), std::string::npos) << said;
    // Zero requests shows the file was refused before the detector was contacted at all, and the
    // empty record folder shows nothing was written.
    EXPECT_EQ(sim.StopAndCountRequests(), 0);
    EXPECT_TRUE(fs::is_empty(sim.RecordDir()));
  }
}

// Restore names that are a FIFO, a device, a folder or a missing file must each be refused by kind
// with exit 7. No --port is given, so the refusal comes before any search for a detector.
TEST(CliSettingsBackup, ANameThatIsNotAFileIsRefusedWithoutWaitingOnIt) {
  TempFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // no writer: an open for reading would wait for ever
  const std::pair<std::string, const char*> cases[] = {
      {fifo, "is a FIFO, not a regular file"},
      {"/dev/zero", "is a device, not a regular file"},
      {folder.path(), "is a folder, not a regular file"},
      {folder / "missing.json", "no such file"},
  };
  for (const auto& [name, said] : cases) {
    SCOPED_TRACE(name);
    ProgramResult r = Cli({"update", "--restore", name, "--apply"});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.err.find(name + ": " + said), std::string::npos) << r.err;
  }
}

// settings --save to a path in a missing folder, to a FIFO or to a read-only file must fail with
// exit 7 and the reason, and print nothing on standard output.
TEST(CliSettingsBackup, AFileThatCannotBeWrittenFailsTheCommandAndLeavesWhatWasThere) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  TempFolder folder;
  const std::string fifo = folder / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string read_only = folder.Write("read-only.json", "mine");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  struct Case {
    std::string path;
    const char* said;
  };
  const Case cases[] = {
      {folder / "no-such-folder/mine.json", "no such file"},
      {fifo, "is a FIFO, not a regular file"},
      {read_only, "permission denied (the file is read-only)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProgramResult r = Cli({"settings", "--port", sim.Port(), "--save", c.path});
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.err.find(c.path + ": " + c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // A failed save must leave the existing read-only file's contents untouched.
  EXPECT_EQ(Read(read_only), "mine");
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Two entries, the FIFO and the read-only file, show that no failed save left a temporary or
  // partial file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quorvan
