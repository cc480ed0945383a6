// The controller every front end drives: the opening, the download and the
// transfer state the window's close policy asks, against an in-memory
// detector that answers the identity request and plays the loader.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "sim/identity_frame.h"
#include "sim/loader_receiver.h"
#include "support/fake_clock.h"
#include "support/fake_serial_port.h"
#include "support/recording_view.h"
#include "support/transfer_data.h"
#include "support/transfer_rig.h"

namespace quorvan {
namespace {

using Lines = std::vector<std::string>;

// A controller on a fake port whose detector answers "in" with an identity
// frame and "up"/"sd" as the loader does; update files in a temporary folder.
class ControllerRig {
 public:
  explicit ControllerRig(sim::LoaderFaults faults = {}, bool answers_identity = true)
      : loader_(0x39FFF, faults), answers_identity_(answers_identity) {
    auto port = std::make_unique<testing::FakeSerialPort>();
    port_ = port.get();
    controller = std::make_unique<DetectorController>(std::move(port));
    folder = std::filesystem::temp_directory_path() /
             ("quorvan-controller-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    port_->SetResponder([this](std::span<const uint8_t> written) { return Answer(written); });
  }
  ~ControllerRig() {
    controller.reset();
    std::filesystem::remove_all(folder);
  }

  void WriteFiles() {
    for (const auto& [name, seed, size] : {std::tuple{kFirmwareFile, 1u, 20000u}, std::tuple{kLoaderFile, 2u, 3000u},
                                           std::tuple{kSoundFile, 3u, 2500u}}) {
      const std::vector<uint8_t> bytes = testing::PatternBytes(size, seed);
      std::ofstream out(folder / name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }

  // The opening as `quorvan --port` runs it: the path entered, its number found.
  const OpeningResult& Open(std::vector<std::string> startup_lines = {}) {
    const int32_t number = *controller->EnterPort("/dev/fake0");
    OpeningSetup setup;
    setup.find_port = [number] { return number; };
    setup.startup_lines = std::move(startup_lines);
    setup.clock = &clock;
    return controller->RunOpening(view, setup);
  }

  UpdateJobOptions JobOptions() const {
    UpdateJobOptions options;
    options.folder = folder.string();
    options.limits = testing::FastLimits();
    return options;
  }

  testing::FakeSerialPort& port() { return *port_; }

  std::unique_ptr<DetectorController> controller;
  std::atomic<int> identity_requests{0};
  std::vector<std::string> commands;  // every other command line it heard
  testing::RecordingView view;
  testing::FakeClock clock;
  std::filesystem::path folder;

 private:
  std::vector<uint8_t> Answer(std::span<const uint8_t> written) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < written.size()) {
      if (loader_.Active()) {
        size_t used = 0;
        const std::vector<uint8_t> answer = loader_.Feed(written.subspan(i), testing::TransferRig::Now(), &used);
        out.insert(out.end(), answer.begin(), answer.end());
        i += used;
        continue;
      }
      const uint8_t b = written[i++];
      if (b != '\r') {
        line_.push_back(static_cast<char>(b));
        continue;
      }
      std::vector<uint8_t> answer;
      if (line_ == "in") ++identity_requests;
      if (line_ == "in" && answers_identity_) {
        const auto frame = sim::BuildIdentityFrame({});
        answer.assign(frame.begin(), frame.end());
      }
      if (line_ != "in") commands.push_back(line_);
      if (line_ == "up") answer = loader_.Start(sim::LoaderStream::Firmware, testing::TransferRig::Now());
      if (line_ == "sd") answer = loader_.Start(sim::LoaderStream::Sound, testing::TransferRig::Now());
      line_.clear();
      out.insert(out.end(), answer.begin(), answer.end());
    }
    return out;
  }

  testing::FakeSerialPort* port_;
  sim::LoaderReceiver loader_;
  bool answers_identity_;
  std::string line_;
};

// A port that did not answer "in" gets nothing else unless recovering it
// was chosen: on the command line beforehand, in a window by its question.
TEST(Controller, APortThatDidNotAnswerGetsOnlyTheIdentityRequestUnlessRecoveryIsChosen) {
  ControllerRig rig({}, /*answers_identity=*/false);
  rig.WriteFiles();
  ASSERT_FALSE(rig.Open().frame.has_value());
  EXPECT_TRUE(rig.controller->NeedsRecoverChoice());
  EXPECT_FALSE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  EXPECT_FALSE(rig.controller->AskToRecover(rig.view));
  EXPECT_FALSE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  const Lines asked = rig.view.Lines();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().rfind("question STATUS: The detector did not answer; update only a detector whose last "
                               "update stopped halfway.", 0),
            0u)
      << asked.back();
  EXPECT_NE(asked.back().find("-> no"), std::string::npos);
  EXPECT_TRUE(rig.commands.empty());
  EXPECT_TRUE(rig.view.ButtonEnabled());

  rig.view.SetAnswer(true);
  EXPECT_TRUE(rig.controller->AskToRecover(rig.view));
  ASSERT_TRUE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  EXPECT_EQ(rig.controller->WaitForDownload().status, JobStatus::Done);
  EXPECT_EQ(rig.commands, (Lines{"up", "sd"}));

  // A detector that answered is not asked about; the command line's choice
  // needs no question either.
  ControllerRig answering;
  answering.WriteFiles();
  ASSERT_TRUE(answering.Open().frame.has_value());
  EXPECT_FALSE(answering.controller->NeedsRecoverChoice());
  EXPECT_TRUE(answering.controller->AskToRecover(answering.view));
  ControllerRig chosen({}, false);
  chosen.WriteFiles();
  chosen.Open();
  chosen.controller->ChooseRecover();
  ASSERT_TRUE(chosen.controller->StartDownload(chosen.view, chosen.JobOptions()));
  EXPECT_EQ(chosen.controller->WaitForDownload().status, JobStatus::Done);
  for (const std::string& line : answering.view.Lines()) EXPECT_NE(line.rfind("question", 0), 0u) << line;
  for (const std::string& line : chosen.view.Lines()) EXPECT_NE(line.rfind("question", 0), 0u) << line;
}

TEST(Controller, OpeningShowsTheStartupAdviceThenTheDetector) {
  ControllerRig rig;
  const OpeningResult& opened = rig.Open({"advice one", "advice two"});
  ASSERT_TRUE(opened.frame.has_value());
  EXPECT_TRUE(opened.port_open);
  EXPECT_FALSE(opened.other_model);
  EXPECT_TRUE(rig.controller->Opened());
  EXPECT_EQ(rig.controller->Session().DetectorPort.load(), 1);
  EXPECT_TRUE(rig.controller->Comm().IsOpen());
  EXPECT_EQ(rig.view.Log(), (Lines{"advice one", "advice two", "   "}));
  EXPECT_EQ(rig.view.PassingLines(), Lines{"   "}) << "the download click takes its place";
  EXPECT_EQ(rig.view.Info(kIdInfoModel), Lines{"K-310     "});
  EXPECT_EQ(rig.view.Info(kIdInfoFirmware), Lines{"1.00"});
  EXPECT_FALSE(rig.controller->TransferRunning());

  // Once per run: a second call shows nothing more.
  const size_t lines = rig.view.Lines().size();
  rig.Open();
  EXPECT_EQ(rig.view.Lines().size(), lines);
}

// A port that would not open: the message box, and then (unless the front end
// words it itself) why, as a line the download click leaves alone.
TEST(Controller, PortThatWouldNotOpenIsExplainedInTheLog) {
  for (const bool explain : {true, false}) {
    ControllerRig rig;
    rig.port().FailOpenWith(MakeError(ErrorCode::Busy, "open /dev/fake0"));
    const int32_t number = *rig.controller->EnterPort("/dev/fake0");
    OpeningSetup setup;
    setup.find_port = [number] { return number; };
    setup.log_open_failure = explain;
    setup.clock = &rig.clock;
    EXPECT_FALSE(rig.controller->RunOpening(rig.view, setup).port_open);
    EXPECT_EQ(rig.view.LinesStartingWith("message "), Lines{"message STATUS: Fail COM PORT connect/..."});
    const Lines log = rig.view.Log();
    if (explain) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].rfind("open /dev/fake0", 0), 0u) << log[0];
    } else {
      EXPECT_TRUE(log.empty());
    }

    ASSERT_TRUE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
    EXPECT_EQ(rig.controller->WaitForDownload().status, JobStatus::PortNotOpen);
    EXPECT_EQ(rig.view.Log(), log) << "the explanation stays";
  }
}

// The close policy asks TransferRunning(): true from the click until the job
// has ended, whichever way it ends, and the end is reported once.
TEST(Controller, TransferRunsFromTheClickToTheJobsEnd) {
  struct Case {
    const char* name;
    bool open;
    bool files;
    JobStatus status;
    bool running_seen;  // a stream line saw the transfer running
  };
  const Case cases[] = {
      {"complete", true, true, JobStatus::Done, true},
      {"no files", true, false, JobStatus::FirmwareFile, false},
      {"port not open", false, true, JobStatus::PortNotOpen, false},
  };
  for (const Case& c : cases) {
    ControllerRig rig;
    if (c.open) {
      ASSERT_TRUE(rig.Open().frame.has_value()) << c.name;
    }
    if (c.files) rig.WriteFiles();
    // The workers' own pointer: the test's goes null as the controller is
    // destroyed, while a worker may still be reporting.
    DetectorController* controller = rig.controller.get();
    std::atomic<bool> running_seen{false};
    rig.view.OnLine([&](const std::string& line) {
      if (line.rfind("log+ Download Size... ", 0) == 0 && controller->TransferRunning()) running_seen = true;
    });
    std::atomic<int> ended{0}, finished{0};
    rig.controller->SetOnTransferEnded([&] { ++ended; });
    JobStatus reported = JobStatus::Running;
    EXPECT_FALSE(rig.controller->TransferRunning()) << c.name;
    ASSERT_TRUE(rig.controller->StartDownload(rig.view, rig.JobOptions(), [&](const JobResult& result) {
      reported = result.status;
      // After the job's own last call: the state says it has ended.
      EXPECT_FALSE(controller->TransferRunning());
      ++finished;
    })) << c.name;

    const JobResult result = rig.controller->WaitForDownload();
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.message;
    EXPECT_EQ(running_seen.load(), c.running_seen) << c.name;
    EXPECT_FALSE(rig.controller->TransferRunning()) << c.name;
    EXPECT_EQ(rig.controller->DownloadResult().status, c.status) << c.name;
    rig.controller.reset();  // joins the workers: every callback has run
    EXPECT_EQ(finished.load(), 1) << c.name;
    EXPECT_EQ(ended.load(), 1) << c.name;
    EXPECT_EQ(reported, c.status) << c.name;
    if (c.status == JobStatus::Done) {
      EXPECT_EQ(rig.view.Lines().back(), "download-complete");
    }
  }
}

TEST(Controller, OneDownloadPerRun) {
  ControllerRig rig;
  ASSERT_TRUE(rig.Open().frame.has_value());
  rig.WriteFiles();
  ASSERT_TRUE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  EXPECT_FALSE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  EXPECT_EQ(rig.controller->WaitForDownload().status, JobStatus::Done);
  EXPECT_FALSE(rig.controller->StartDownload(rig.view, rig.JobOptions()));
  EXPECT_EQ(rig.view.LinesStartingWith("download-complete").size(), 1u);
}

// Whoever ends the front end mid-transfer (a window destroyed without closing,
// a signal): the port closes, the job's waits end, nothing hangs and the job
// does not report success.
TEST(Controller, PortLostMidTransferEndsTheJobAndTheControllerWithoutSuccess) {
  ControllerRig rig;
  ASSERT_TRUE(rig.Open().frame.has_value());
  rig.WriteFiles();
  rig.view.OnLine([&](const std::string& line) {
    if (line == "log+ FW DATA Download Start...") rig.port().Lose();
  });
  JobStatus reported = JobStatus::Running;
  ASSERT_TRUE(rig.controller->StartDownload(rig.view, rig.JobOptions(),
                                            [&](const JobResult& result) { reported = result.status; }));
  ASSERT_TRUE(rig.view.WaitForLine("log+ FW DATA Download Start...", std::chrono::seconds(10)));
  rig.controller.reset();
  EXPECT_EQ(reported, JobStatus::FirmwareTransfer);
  EXPECT_TRUE(rig.view.LinesStartingWith("download-complete").empty());
}

}  // namespace
}  // namespace quorvan
