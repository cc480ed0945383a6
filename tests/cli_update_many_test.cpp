// quorvan-cli update of several detectors at once, end to end, against
// several quorvan-sim processes on their own pseudo-terminals: each gets its
// whole update, one that fails leaves the others alone, the same device named
// twice is refused before anything is sent, and every event names its port.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::PatternBytes;
using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;
using Bytes = std::vector<uint8_t>;

constexpr auto kBound = 60s;

ProgramResult Cli(std::vector<std::string> args) { return RunProgram(QUORVAN_CLI_PATH, args, kBound); }

class UpdateFolder {
 public:
  // mkdtemp replaces the XXXXXX of templ in place, so templ itself becomes the folder's path. The
  // members firmware, loader and sound are already set when this body runs, so all three update
  // files are in place before any test uses the folder.
  UpdateFolder() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-many-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
    Write("VRGpsFW.bin", firmware);
    Write("VRGpsBOOT.bin", loader);
    Write("VRSound.bin", sound);
  }
  // remove_all takes the folder with everything under it, including the state folder that the
  // first test puts inside it.
  ~UpdateFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

  // Kept as members so that each check can compare what a simulator recorded with exactly what was
  // written. The three have distinct sizes (40 KiB, 3000 and 9000 bytes) and distinct second
  // arguments.
  const Bytes firmware = PatternBytes(40 * 1024, 41), loader = PatternBytes(3000, 42), sound = PatternBytes(9000, 43);

 private:
  // Binary mode writes the bytes unchanged. The stream is flushed and closed when out leaves
  // scope, which is before the constructor returns and so before any CLI run reads the file.
  void Write(const char* name, const Bytes& bytes) const {
    std::ofstream out(std::filesystem::path(path_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path_;
};

// Gives nullopt when the file cannot be opened. A file the simulator never recorded then compares
// unequal to any expected Bytes, even an empty one.
std::optional<Bytes> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Simulators started with the arguments given for each, recording.
std::vector<std::unique_ptr<SimProcess>> StartSims(const std::vector<std::vector<std::string>>& args) {
  std::vector<std::unique_ptr<SimProcess>> sims;
  SimProcess::Options options;
  options.record = true;
  // An empty argument list starts a simulator with its defaults. The result keeps the order of
  // args, so a test can index the faulty one, for example sims[1].
  for (const auto& a : args) sims.push_back(std::make_unique<SimProcess>(a, options));
  return sims;
}

// "update --port A --port B ... --dir DIR" and `extra`.
std::vector<std::string> UpdateArgs(const std::vector<std::unique_ptr<SimProcess>>& sims, const UpdateFolder& files,
                                    std::vector<std::string> extra = {}) {
  // Ports follow the order of sims. Two simulators and extra {"--json"} give "update --port P1
  // --port P2 --dir D --json".
  std::vector<std::string> args = {"update"};
  for (const auto& sim : sims) {
    args.push_back("--port");
    args.push_back(sim->Port());
  }
  args.push_back("--dir");
  args.push_back(files.path());
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Waits for the simulator's trace to show "loader closed sd" before reading its record folder. A
// failed ASSERT returns only from this helper, so the calling test goes on to its other checks.
void ExpectWholeUpdate(SimProcess& sim, const UpdateFolder& files) {
  ASSERT_TRUE(sim.WaitTrace("loader closed sd")) << sim.Diagnostics();
  const std::filesystem::path dir = sim.RecordDir();
  // The recorded firmware is compared with the image that ExpectedImage builds from both the
  // firmware and the loader, not with the firmware file alone.
  EXPECT_EQ(ReadFile(dir / "firmware.bin"), testing::ExpectedImage(files.firmware, files.loader, 0x39FFF));
  EXPECT_EQ(ReadFile(dir / "loader.bin"), files.loader);
  EXPECT_EQ(ReadFile(dir / "sound.bin"), files.sound);
}

// Each piece ends at a '\n'. Text after the last newline is dropped, so "a\nb" gives {"a"}, and
// empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  return lines;
}

// The summary table's row of `port`.
std::string Row(const std::string& out, const std::string& port) {
  for (const std::string& line : Lines(out)) {
    // rfind with position 0 only matches at the start, so the line must begin with the port and a
    // space. It must also name K-310, which passes over other lines that start with the port.
    if (line.rfind(port + " ", 0) == 0 && line.find("K-310") != std::string::npos) return line;
  }
  // With no matching row the result is empty, so a find on it gives npos and the caller's
  // expectation fails.
  return {};
}

TEST(CliUpdateMany, ThreeDetectorsEachGetTheWholeUpdateAndEveryEventNamesItsPort) {
  // Three simulators with default arguments, so every one of them should take the whole update.
  auto sims = StartSims({{}, {}, {}});
  for (const auto& sim : sims) ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  UpdateFolder files;
  // Each detector's update is a record of the history, kept here for this test.
  const std::string state = files.path() + "/state";
  // The history then goes under the update folder and is removed with it. The variable is unset
  // straight after the run, so later tests in this process do not inherit it.
  setenv("XDG_STATE_HOME", state.c_str(), 1);

  ProgramResult r = Cli(UpdateArgs(sims, files, {"--json"}));
  unsetenv("XDG_STATE_HOME");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::ifstream history_file(state + "/quorvan/history.jsonl");
  const std::string history((std::istreambuf_iterator<char>(history_file)), std::istreambuf_iterator<char>());
  // One history line per detector: three simulators must give exactly three lines.
  EXPECT_EQ(Lines(history).size(), sims.size()) << history;
  for (const auto& sim : sims) {
    SCOPED_TRACE(sim->Port());
    EXPECT_NE(history.find(R"("port":")" + sim->Port() + R"(")"), std::string::npos) << history;
    ExpectWholeUpdate(*sim, files);
    // Every per-detector event must begin with its port, so the tag serves as the prefix for both
    // the complete and the result events.
    const std::string tag = R"({"port":")" + sim->Port() + R"(",)";
    EXPECT_NE(r.out.find(tag + R"("event":"complete"})"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(tag + R"("event":"result","status":"done","exit":0,"loader":"sent"})"), std::string::npos)
        << r.out;
  }
  const std::vector<std::string> events = Lines(r.out);
  ASSERT_FALSE(events.empty());
  // The last event sums them up; every other one is one detector's.
  EXPECT_EQ(events.back().rfind(R"({"event":"summary","exit":0,"failed":0,)", 0), 0u) << events.back();
  // i + 1 < size stops before the summary line. The ASSERT above guarantees at least one line, so
  // nothing underflows.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].rfind(R"({"port":")", 0), 0u) << events[i];
  }
}

TEST(CliUpdateMany, OneThatFailsLeavesTheOthersToFinish) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    std::string cause;  // in the failed detector's summary row
  };
  const Case cases[] = {
      {"it vanishes mid-stream", {"--vanish-after-packet", "3"}, "device lost"},
      {"it refuses every packet", {"--nak-always"}, "packet 0"},
  };
  // One folder serves every case, because its files are only read.
  UpdateFolder files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The faulty detector sits in the middle, so both the one opened before it and the one after
    // it must still finish.
    auto sims = StartSims({{}, c.fault, {}});
    for (const auto& sim : sims) ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();

    ProgramResult r = Cli(UpdateArgs(sims, files));
    // With one detector failed, the exit code is 10, whatever the fault was.
    EXPECT_EQ(r.exit_code, 10) << r.out << r.err;
    ExpectWholeUpdate(*sims[0], files);
    ExpectWholeUpdate(*sims[2], files);
    EXPECT_NE(Row(r.out, sims[0]->Port()).find(" done"), std::string::npos) << r.out;
    EXPECT_NE(Row(r.out, sims[2]->Port()).find(" done"), std::string::npos) << r.out;
    const std::string failed = Row(r.out, sims[1]->Port());
    EXPECT_NE(failed.find(c.cause), std::string::npos) << r.out;
    // The count comes from errors, and no "Update complete" may appear while any detector failed.
    EXPECT_NE(r.err.find("1 of 3 detectors not updated"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Update complete"), std::string::npos) << r.out;
  }
}

TEST(CliUpdateMany, RefusedBeforeAnythingIsSent) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  // The process id in the name keeps concurrent test runs from sharing the link.
  const std::filesystem::path link =
      std::filesystem::temp_directory_path() / ("quorvan-many-link-" + std::to_string(getpid()));
  // A link left over from an earlier run is removed first, because create_symlink throws if the
  // path already exists.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(sim.Port(), link);
  UpdateFolder files;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string said;
  };
  const Case cases[] = {
      {"a link and its target", {"--port", sim.Port(), "--port", link.string()}, 1, "are the same device"},
      {"one path twice", {"--port", sim.Port(), "--port", sim.Port()}, 1, "are the same device"},
      {"--all with --port", {"--all", "--port", sim.Port()}, 1, "--all and --port exclude each other"},
      // No detector plugged in: discovery finds nothing.
      {"--all with nothing found", {"--all"}, 2, "no detector found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from "update --dir D" and adds its own ports or --all.
    std::vector<std::string> args = {"update", "--dir", files.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult r = Cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
  // The link is removed before the count, so the last check is only about the detector.
  std::filesystem::remove(link);
  // Zero requests means no case reached the detector at all, not even the identity request.
  EXPECT_EQ(sim.StopAndCountRequests(), 0) << "the detector was asked who it is";
}

TEST(CliUpdateMany, ASignalStopsEveryDetectorAtAPacketBoundary) {
  // Throttled to a real line so that the signal lands mid-stream.
  auto sims = StartSims({{"--baud", "115200"}, {"--baud", "115200"}});
  for (const auto& sim : sims) ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  UpdateFolder files;
  // Runs asynchronously, so the test can watch its output and signal it while it runs.
  ChildProcess cli(QUORVAN_CLI_PATH, UpdateArgs(sims, files, {"--json"}));
  // Both are under way.
  for (const auto& sim : sims) {
    // A status line carrying this port with "Download Size... " shows that this detector's
    // transfer has begun.
    const std::string port = R"({"port":")" + sim->Port() + R"(","event":"status","text":"Download Size... )";
    ASSERT_TRUE(cli.WaitStdoutLine([&](const std::string& l) { return l.rfind(port, 0) == 0; }, kBound))
        << cli.Stdout() << cli.Stderr();
  }
  kill(cli.Pid(), SIGTERM);
  // 143 is 128 plus SIGTERM's number 15, the exit code expected from a run ended by that signal.
  ASSERT_EQ(cli.Wait(kBound), 143) << cli.Stdout() << cli.Stderr();
  const std::string out = cli.Stdout();
  for (const auto& sim : sims) {
    SCOPED_TRACE(sim->Port());
    const std::string tag = R"({"port":")" + sim->Port() + R"(",)";
    // Each detector must report stopped with the same exit code 143.
    EXPECT_NE(out.find(tag + R"("event":"result","status":"stopped","exit":143)"), std::string::npos) << out;
    // The simulator is stopped first, so its trace is complete when it is read.
    sim->Stop();
    // If no trace line begins with "loader end" or "loader closed", neither the end frame nor "q"
    // was sent, which is the packet-boundary stop this test requires.
    for (const std::string& line : sim->Trace()) {
      EXPECT_NE(line.rfind("loader end", 0), 0u) << "the end frame went out";
      EXPECT_NE(line.rfind("loader closed", 0), 0u) << "\"q\" went out";
    }
  }
}

}  // namespace
}  // namespace quorvan
