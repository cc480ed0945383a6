// The command-line view: what a terminal, a pipe and a script each see of
// the job's status lines.

#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/terminal_view.h"
#include "support/captured_output.h"

namespace quorvan::cli {
namespace {

using testing::Captured;

// The firmware job's lines as the job writes them, replacements and passing
// lines included.
void PlayFirmwareLines(View& view) {
  view.AppendLog("FW DATA Download Start...");
  view.AppendLog("Download Size... 0 bytes", LogLine::Passing);
  for (int k = 1; k <= 3; ++k) {
    view.SetProgress(k * 20);
    view.ReplaceLastLog("Download Size... " + std::to_string(k * 1024) + " bytes", LogLine::Passing);
  }
  view.AppendLog("VRGpsBOOT.bin File Open Success.");
  view.AppendLog(" ", LogLine::Passing);
  view.ReplaceLastLog("Download Size... 9216 bytes", LogLine::Passing);
  view.AppendLog("FW Download End...");
}

TEST(TerminalView, PlainOutputKeepsTheLastOfEachReplacedLine) {
  Captured io;
  {
    TerminalView view(OutputMode::Plain, io.out(), io.err());
    PlayFirmwareLines(view);
    view.ShowMessageBox("VRSound.bin File Open Fail.", "ERROR MessageBox", false);
  }
  EXPECT_EQ(Captured::Read(io.out()),
            "FW DATA Download Start...\nDownload Size... 3072 bytes\nVRGpsBOOT.bin File Open Success.\n"
            "Download Size... 9216 bytes\nFW Download End...\n");
  EXPECT_EQ(Captured::Read(io.err()), "ERROR MessageBox: VRSound.bin File Open Fail.\n");
}

TEST(TerminalView, JsonIsOneEventPerCall) {
  Captured io;
  {
    TerminalView view(OutputMode::Json, io.out(), io.err());
    view.AppendLog("Download Size... 0 bytes", LogLine::Passing);
    view.SetProgress(40);
    view.ReplaceLastLog("Download Size... 1024 bytes", LogLine::Passing);
    view.ShowDownloadComplete();
  }
  EXPECT_EQ(Captured::Read(io.out()),
            "{\"event\":\"status\",\"text\":\"Download Size... 0 bytes\"}\n"
            "{\"event\":\"progress\",\"percent\":40}\n"
            "{\"event\":\"status\",\"text\":\"Download Size... 1024 bytes\",\"replaces\":true}\n"
            "{\"event\":\"complete\"}\n");
  EXPECT_EQ(Captured::Read(io.err()), "");
}

TEST(TerminalView, TerminalRedrawsTheLiveLineAtMostTwentyTimesASecond) {
  Captured io;
  TerminalView view(OutputMode::Terminal, io.out(), io.err());
  const auto start = std::chrono::steady_clock::now();
  view.AppendLog("Download Size... 0 bytes", LogLine::Passing);
  for (uint32_t k = 1; k <= 5000; ++k) {
    view.SetProgress(static_cast<int32_t>(k / 50));
    view.ReplaceLastLog("Download Size... " + std::to_string(k * 1024) + " bytes", LogLine::Passing);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto intervals = elapsed / kRedrawInterval;
  EXPECT_LE(view.RedrawCount(), intervals + 1);
  view.Flush();
  const std::string out = Captured::Read(io.out());
  // The line ends showing the last count, in place (no line per packet).
  EXPECT_NE(out.find("100%  Download Size... 5120000 bytes  "), std::string::npos) << out.substr(out.size() - 200);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// An output whose writes are counted: each write would wake its reader.
class CountedOutput {
 public:
  CountedOutput() {
    file_ = fopencookie(this, "w", cookie_io_functions_t{nullptr, &CountedOutput::Write, nullptr, nullptr});
    std::setvbuf(file_, nullptr, _IONBF, 0);  // every flush of the view one write here
  }
  ~CountedOutput() { std::fclose(file_); }
  CountedOutput(const CountedOutput&) = delete;
  CountedOutput& operator=(const CountedOutput&) = delete;
  std::FILE* file() { return file_; }
  int writes() const { return writes_; }
  const std::string& text() const { return text_; }

 private:
  static ssize_t Write(void* self, const char* data, size_t size) {
    auto* out = static_cast<CountedOutput*>(self);
    ++out->writes_;
    out->text_.append(data, size);
    return static_cast<ssize_t>(size);
  }
  std::FILE* file_;
  int writes_ = 0;
  std::string text_;
};

// A transfer's events come hundreds of times a second, between the
// detector's answer and the next packet: they go out together, at most
// twenty times a second, every one of them and in order, before the next
// event of another kind.
TEST(TerminalView, JsonWritesThePassingEventsTogether) {
  CountedOutput out;
  Captured io;
  TerminalView view(OutputMode::Json, out.file(), io.err());
  const auto start = std::chrono::steady_clock::now();
  view.AppendLog("Download Size... 0 bytes", LogLine::Passing);
  for (uint32_t k = 1; k <= 1000; ++k) {
    view.SetProgress(static_cast<int32_t>(k / 10));
    view.ReplaceLastLog("Download Size... " + std::to_string(k * 1024) + " bytes", LogLine::Passing);
  }
  const auto intervals = (std::chrono::steady_clock::now() - start) / kRedrawInterval;
  view.AppendLog("FW Download End...");
  EXPECT_LE(out.writes(), intervals + 2);

  std::vector<std::string> lines;
  std::istringstream text(out.text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u + 1000u + 101u + 1u);  // progress 0 to 100
  EXPECT_EQ(lines[1], "{\"event\":\"progress\",\"percent\":0}");
  EXPECT_EQ(lines[2], "{\"event\":\"status\",\"text\":\"Download Size... 1024 bytes\",\"replaces\":true}");
  EXPECT_EQ(lines[lines.size() - 3], "{\"event\":\"progress\",\"percent\":100}");
  EXPECT_EQ(lines[lines.size() - 2],
            "{\"event\":\"status\",\"text\":\"Download Size... 1024000 bytes\",\"replaces\":true}");
  EXPECT_EQ(lines.back(), "{\"event\":\"status\",\"text\":\"FW Download End...\"}");
}

TEST(TerminalView, DeviceTextsAreEscapedExceptInJson) {
  const std::string hostile = "\x1b]0;pwn\x07\x1b[2J";  // as the decoder hands it over
  struct Case {
    OutputMode mode;
    std::string out;
  };
  const Case cases[] = {
      {OutputMode::Terminal, "model:    K-310\nfirmware: \\x1b]0;pwn\\x07\\x1b[2J\ndatabase: 25.04\nloader:   L2\n"},
      {OutputMode::Plain, "model:    K-310\nfirmware: \\x1b]0;pwn\\x07\\x1b[2J\ndatabase: 25.04\nloader:   L2\n"},
      {OutputMode::Json,
       "{\"event\":\"info\",\"box\":\"model\",\"text\":\"K-310\"}\n"
       "{\"event\":\"info\",\"box\":\"firmware\",\"text\":\"\\u001b]0;pwn\\u0007\\u001b[2J\"}\n"
       "{\"event\":\"info\",\"box\":\"database\",\"text\":\"25.04\"}\n"
       "{\"event\":\"info\",\"box\":\"loader\",\"text\":\"L2\"}\n"},
  };
  for (const Case& c : cases) {
    Captured io;
    {
      TerminalView view(c.mode, io.out(), io.err());
      view.ShowIdentity({"K-310", hostile, "25.04", "L2"});
    }
    EXPECT_EQ(Captured::Read(io.out()), c.out);
  }
}

// One event a line, valid JSON whatever the bytes: a letter a device byte
// was widened to passes as it is, a line end is escaped, and a byte that is
// not UTF-8 (a path typed on the command line) becomes U+FFFD.
TEST(TerminalView, JsonEventsStayOneValidLineWhateverTheBytes) {
  Captured io;
  {
    TerminalView view(OutputMode::Json, io.out(), io.err());
    view.ShowIdentity({"K-310", "1.23", "25.04", "v\u00e9\x7f"});
    view.ShowMessageBox("open /tmp/\xff\xfe:\nno such port", "STATUS", false);
  }
  EXPECT_EQ(Captured::Read(io.out()),
            "{\"event\":\"info\",\"box\":\"model\",\"text\":\"K-310\"}\n"
            "{\"event\":\"info\",\"box\":\"firmware\",\"text\":\"1.23\"}\n"
            "{\"event\":\"info\",\"box\":\"database\",\"text\":\"25.04\"}\n"
            "{\"event\":\"info\",\"box\":\"loader\",\"text\":\"v\u00e9\x7f\"}\n"
            "{\"event\":\"message\",\"caption\":\"STATUS\",\"text\":\"open /tmp/\ufffd\ufffd:\\nno such port\"}\n");
}

TEST(TerminalView, SignalWordsEndTheLiveLineAndSealingEndsTheDrawing) {
  Captured io;
  {
    TerminalView view(OutputMode::Terminal, io.out(), io.err());
    view.AppendLog("Download Size... 1024 bytes", LogLine::Passing);
    view.Notice(SIGINT, "warned", "stopping now can leave the detector without working firmware");
    view.ReplaceLastLog("Download Size... 2048 bytes", LogLine::Passing);
    view.Seal("quorvan-cli: stopped by SIGTERM", 143);
    // Workers still drawing after the last words show nothing.
    view.AppendLog("Error...");
    view.ShowMessageBox("Firmware download failed", "ERROR MessageBox", false);
    view.SetProgress(50);
  }
  // Each live line was finished before the words below it; nothing after.
  const std::string out = Captured::Read(io.out());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  EXPECT_NE(out.find("Download Size... 1024 bytes\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("Download Size... 2048 bytes\n")) << out;
  EXPECT_EQ(Captured::Read(io.err()),
            "quorvan-cli: SIGINT: stopping now can leave the detector without working firmware\n"
            "quorvan-cli: stopped by SIGTERM\n");

  Captured json;
  {
    TerminalView view(OutputMode::Json, json.out(), json.err());
    view.AppendLog("Download Size... 1024 bytes", LogLine::Passing);
    view.DeleteLastLog();
    view.AppendLog("Download Size... 2048 bytes", LogLine::Passing);
    view.Notice(SIGINT, "warned", "stopping now can leave the detector without working firmware");
    view.Seal("quorvan-cli: stopped by SIGINT", 130);
    view.ShowDownloadComplete();
  }
  EXPECT_EQ(Captured::Read(json.out()),
            "{\"event\":\"status\",\"text\":\"Download Size... 1024 bytes\"}\n"
            "{\"event\":\"status\",\"text\":\"Download Size... 2048 bytes\",\"replaces\":true}\n"
            "{\"event\":\"signal\",\"signal\":\"SIGINT\",\"action\":\"warned\","
            "\"text\":\"stopping now can leave the detector without working firmware\"}\n"
            "{\"event\":\"result\",\"status\":\"stopped\",\"exit\":130,\"message\":\"quorvan-cli: stopped by SIGINT\"}\n");
}

// How the update ended, as the view is told it: the closing words, the
// cause once only (not again when a box said it), or the result event.
TEST(TerminalView, OutcomeIsSaidOnceAtTheEnd) {
  const UpdateOutcome done{kExitOk, "done", "", "sent", ""};
  const UpdateOutcome lost{kExitDeviceLost, "device_lost", "/dev/ttyACM0: device lost", "", ""};
  const UpdateOutcome refused{kExitTransfer, "firmware_transfer", "Firmware download failed", "sent", ""};
  struct Case {
    OutputMode mode;
    UpdateOutcome outcome;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {OutputMode::Plain, done, "Update complete.\n", ""},
      {OutputMode::Plain, lost, "", "quorvan-cli update: /dev/ttyACM0: device lost\n"},
      {OutputMode::Plain, refused, "", "ERROR MessageBox: Firmware download failed\n"},
      {OutputMode::Json, lost, R"({"event":"result","status":"device_lost","exit":6,"message":"/dev/ttyACM0: device lost"})"
                               "\n",
       ""},
  };
  for (const Case& c : cases) {
    Captured io;
    {
      TerminalView view(c.mode, io.out(), io.err());
      if (c.mode == OutputMode::Plain && c.outcome.status == "firmware_transfer") {
        view.ShowMessageBox("Firmware download failed", "ERROR MessageBox", false);
      }
      view.ShowOutcome(c.outcome);
    }
    EXPECT_EQ(Captured::Read(io.out()), c.out) << c.outcome.status;
    EXPECT_EQ(Captured::Read(io.err()), c.err) << c.outcome.status;
  }
}

}  // namespace
}  // namespace quorvan::cli
