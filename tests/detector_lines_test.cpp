// The screen of an update of several detectors at once: what a pipe, a
// terminal and a script each see when the detectors' views report
// interleaved.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/detector_lines.h"
#include "support/captured_output.h"

namespace quorvan::cli {
namespace {

using testing::Captured;

// A detector's firmware stream as its job reports it.
void PlayStream(View& view) {
  // Starts a new status line, which the later lines add to or replace.
  view.AppendLog("FW DATA Download Start...");
  // A Passing line that ReplaceLastLog overwrites. In plain mode only the last version is printed,
  // and JSON marks each replacement with "replaces":true.
  view.AppendLog("Download Size... 0 bytes", LogLine::Passing);
  for (int k = 1; k <= 3; ++k) {
    // Gives 30, 60 and 90 percent. The JSON test expects the final 90.
    view.SetProgress(k * 30);
    // With k = 3 this is 3 * 1024 = 3072 bytes, the only size the plain test expects. With k = 1
    // it is the 1024 that the JSON test finds.
    view.ReplaceLastLog("Download Size... " + std::to_string(k * 1024) + " bytes", LogLine::Passing);
  }
  view.AppendLog("FW Download End...");
}

TEST(DetectorLines, PlainOutputPrefixesEveryLineWithItsPortAndKeepsOnlyTheLastPassingLine) {
  Captured io;
  DetectorLines lines(OutputMode::Plain, io.out(), io.err(), {"/dev/ttyACM0", "/dev/ttyACM1"});
  DetectorLineView a(lines, 0), b(lines, 1);
  a.AppendLog("FW DATA Download Start...");
  PlayStream(b);
  // The message box goes to the error stream, prefixed with port 0's path, not to the output
  // stream.
  a.ShowMessageBox("Firmware download failed: packet 3: device lost", "ERROR MessageBox", true);
  lines.Result(0, {kExitDeviceLost, "firmware_transfer", "Firmware download failed: packet 3: device lost"});
  // The loader field "missing" and its reason make the plain result read "done (without a loader:
  // VRGpsBOOT.bin missing)".
  lines.Result(1, {kExitOk, "done", "", "missing", "VRGpsBOOT.bin missing"});
  lines.Summary(10);
  const std::string out = Captured::Read(io.out());
  EXPECT_NE(out.find("/dev/ttyACM0: FW DATA Download Start...\n"
                     "/dev/ttyACM1: FW DATA Download Start...\n"
                     "/dev/ttyACM1: Download Size... 3072 bytes\n"
                     "/dev/ttyACM1: FW Download End...\n"
                     "/dev/ttyACM0: failed: Firmware download failed: packet 3: device lost\n"
                     "/dev/ttyACM1: done (without a loader: VRGpsBOOT.bin missing)\n"),
            std::string::npos)
      << out;
  // In the summary table a failed port shows "-" in the columns it never filled, then its stage
  // and message.
  EXPECT_NE(out.find("/dev/ttyACM0  -      -         -         -       firmware_transfer: Firmware download failed"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("-       done (without a loader: VRGpsBOOT.bin missing)\n"), std::string::npos) << out;
  // Port 0 failed, so the summary must not claim the update completed.
  EXPECT_EQ(out.find("Update complete"), std::string::npos) << out;
  const std::string err = Captured::Read(io.err());
  EXPECT_NE(err.find("/dev/ttyACM0: ERROR MessageBox: Firmware download failed"), std::string::npos) << err;
  // The failure count goes to the error stream, not to the output stream.
  EXPECT_NE(err.find("1 of 2 detectors not updated"), std::string::npos) << err;
}

TEST(DetectorLines, JsonEventsCarryThePort) {
  Captured io;
  DetectorLines lines(OutputMode::Json, io.out(), io.err(), {"p0", "p1"});
  DetectorLineView a(lines, 0), b(lines, 1);
  PlayStream(a);
  // The first identity field becomes the "model" info event, carrying port p1.
  b.ShowIdentity({"K-310", "1.23", "25.04", "L2"});
  b.ShowDownloadComplete();
  lines.Result(1, {kExitOk, "done", "", "sent", ""});
  const std::string out = Captured::Read(io.out());
  EXPECT_NE(out.find(R"({"port":"p0","event":"status","text":"Download Size... 1024 bytes","replaces":true})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"({"port":"p0","event":"progress","percent":90})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"port":"p1","event":"info","box":"model","text":"K-310"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"({"port":"p1","event":"result","status":"done","exit":0,"loader":"sent"})"), std::string::npos)
      << out;
}

// However fast the detectors report, all of them together redraw the block
// at most once per redraw interval (after the first draw).
TEST(DetectorLines, ATerminalIsRedrawnAtMostTwentyTimesASecondOverall) {
  Captured io;
  DetectorLines lines(OutputMode::Terminal, io.out(), io.err(), {"p0", "p1", "p2"});
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> detectors;
  for (size_t i = 0; i < 3; ++i) {
    // The lambda captures i by value so each thread drives its own index. It captures lines by
    // reference so all three share one redraw budget.
    detectors.emplace_back([&lines, i] {
      DetectorLineView view(lines, i);
      for (int round = 0; round < 20; ++round) {
        // Each thread makes 20 * 101 = 2020 progress updates, far more than the redraw limit lets
        // through.
        for (int p = 0; p <= 100; ++p) view.SetProgress(p);
      }
    });
  }
  for (std::thread& t : detectors) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  // One first draw plus one per elapsed interval. For example, a 230 ms run with a 50 ms interval
  // allows 1 + 4 = 5 redraws.
  const long allowed = 1 + static_cast<long>(took / kRedrawInterval);
  EXPECT_LE(lines.RedrawCount(), allowed);
  // Summary draws the final state, which throttling may have held back.
  lines.Summary(0);
  // The last state is on the screen: every detector at 100%.
  const std::string out = Captured::Read(io.out());
  // "\033[3A" moves the cursor up three rows, one per detector, before a redraw. The last one
  // marks the final block.
  const size_t last = out.rfind("\033[3A");
  ASSERT_NE(last, std::string::npos) << out;
  for (const char* port : {"p0  [####################] 100%", "p1  [####################] 100%",
                           "p2  [####################] 100%"}) {
    // Searching from the last redraw means the 100% rows come from the final block, not an earlier
    // one.
    EXPECT_NE(out.find(port, last), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace quorvan::cli
