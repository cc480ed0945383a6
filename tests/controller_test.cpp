// The controller every front end drives: the opening, the download and the
// transfer state the window's close policy asks, against an in-memory
// detector that answers the identity request and plays the loader.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "app/doctor.h"
#include "app/json.h"
#include "app/session_start.h"
#include "app/system.h"
#include "comm/discovery.h"
#include "sim/identity_frame.h"
#include "sim/loader_receiver.h"
#include "support/fake_clock.h"
#include "support/fake_serial_port.h"
#include "support/fake_watch.h"
#include "support/recording_view.h"
#include "support/temp_folder.h"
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
    port_->SetResponder([this](std::span<const uint8_t> written) { return Answer(written); });
  }
  ~ControllerRig() { controller.reset(); }

  void WriteFiles() {
    for (const auto& [name, seed, size] : {std::tuple{kFirmwareFile, 1u, 20000u}, std::tuple{kLoaderFile, 2u, 3000u},
                                           std::tuple{kSoundFile, 3u, 2500u}}) {
      folder.Write(name, testing::PatternBytes(size, seed));
    }
  }

  // The opening as `quorvan --port` runs it: the path entered, its number found.
  const OpeningResult& Open(std::vector<std::string> startup_lines = {}) {
    OpeningSetup setup;
    setup.find_port = [] { return std::string("/dev/fake0"); };
    setup.startup_lines = std::move(startup_lines);
    setup.clock = &clock;
    return controller->RunOpening(view, setup);
  }

  UpdateJobOptions JobOptions() const {
    UpdateJobOptions options;
    options.folder = folder.path();
    options.limits = testing::FastLimits();
    return options;
  }

  testing::FakeSerialPort& port() { return *port_; }

  std::unique_ptr<DetectorController> controller;
  std::atomic<int> identity_requests{0};
  std::vector<std::string> commands;  // every other command line it heard
  testing::RecordingView view;
  testing::FakeClock clock;
  // Its own: an address names nothing apart between test processes that
  // run side by side.
  testing::TempFolder folder{"controller"};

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

// The text the detector sends after the opening sequence, as the session
// keeps it for either window: each chunk up to its zero byte (1024 bytes at
// most), a byte a character, the latest 32768 only.
TEST(ReceivedText, ChunksUpToTheirZeroByteAndOnlyTheLatestPartIsKept) {
  const uint8_t latin[] = {0x41, 0xE9, 0x00, 0x42};
  EXPECT_EQ(ReceivedChunk(latin), "A\xE9");
  const std::vector<uint8_t> long_chunk(1500, 'a');
  EXPECT_EQ(ReceivedChunk(long_chunk).size(), 1024u);
  EXPECT_EQ(ReceivedChunk({}), "");

  ReceivedTextBuffer kept;
  for (int i = 0; i < 40; ++i) kept.Append(std::vector<uint8_t>(1000, static_cast<uint8_t>('A' + i)));
  ASSERT_EQ(kept.Text().size(), 32768u);
  // 40000 bytes came: the first 7232 are gone, down to 232 of the 8th chunk.
  EXPECT_EQ(kept.Text().substr(0, 768), std::string(768, 'H'));
  EXPECT_EQ(kept.Text().substr(32768 - 1000), std::string(1000, 'A' + 39));
}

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
  EXPECT_EQ(rig.view.Info("model"), Lines{"K-310     "});
  EXPECT_EQ(rig.view.Info("firmware"), Lines{"1.00"});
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
    OpeningSetup setup;
    setup.find_port = [] { return std::string("/dev/fake0"); };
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

// A stop signal outside a transfer ends the program at once: its thread has
// the controller end the port (the port's own close, which puts the line
// back), and the session's own shutdown after it still ends.
TEST(Controller, EndPortNowClosesThePortFromAnyThread) {
  ControllerRig rig;
  ASSERT_TRUE(rig.Open().frame.has_value());
  ASSERT_TRUE(rig.port().IsOpen());
  std::thread signal_watcher([&] { rig.controller->EndPortNow(); });
  signal_watcher.join();
  EXPECT_FALSE(rig.port().IsOpen());
  rig.controller->EndPortNow();  // a second signal, or the closes crossing
  rig.controller->Shutdown();
  EXPECT_FALSE(rig.port().IsOpen());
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

namespace quorvan {
namespace {

// What a window's session runs on, with no window: a system whose one
// detector the test plugs in and out, with a watch that wakes when it does
// and a history kept in memory.
class SessionSystem final : public System {
 public:
  std::unique_ptr<SerialPort> MakeSerialPort() override { return nullptr; }
  std::string FindDetector() override {
    std::lock_guard lock(mutex_);
    return present_ ? kPort : std::string();
  }
  std::vector<DetectorPort> DetectorPorts() override { return {}; }
  DoctorFacts HostFacts(const std::optional<std::string>&) override { return {}; }
  ProgramStart StartSoundTool(const std::string&) override { return {}; }
  std::unique_ptr<DetectorWatch> WatchForDetector(const std::string&) override {
    return std::make_unique<testing::FakeWatch>(watches_);
  }
  Error PortPresence(const std::string&) override { return Ok(); }
  std::string UsbSerialNumber(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return present_ && path == kPort ? "3571A0B1" : std::string();
  }
  Error AppendRecord(const std::string&, std::string_view record) override {
    std::lock_guard lock(mutex_);
    records_.emplace_back(record);
    return Ok();
  }

  static constexpr const char* kPort = "/dev/fake0";

  // The detector plugged in (at kPort) or out; the watches wake.
  void Plug(bool present) {
    {
      std::lock_guard lock(mutex_);
      present_ = present;
    }
    watches_.Wake();
  }
  std::vector<std::string> Records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  bool present_ = false;
  testing::WatchLog watches_;
  std::vector<std::string> records_;
};

// The owner's thread, played by the test's: what the controller posts waits
// here until the test runs it.
class OwnerThread {
 public:
  DetectorController::Post Poster() {
    return [this](std::function<void()> call) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
      }
      posted_.notify_all();
    };
  }
  size_t Pending() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }
  // Runs what is posted until `done` holds; false when it does not within
  // the bound.
  bool RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!posted_.wait_until(lock, deadline, [&] { return !calls_.empty(); })) return done();
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> calls_;
};

// A controller given a window's session on the system above, its owner's
// thread the test's.
class ControllerSession : public ::testing::Test {
 protected:
  ControllerSession() {
    SessionLink link = StartSession(system, controller, std::nullopt);
    link.clock = &rig.clock;
    controller.SetSessionLink(std::move(link), owner.Poster(), &system);
  }

  // The system and the owner's thread outlive the controller, which watches
  // the one and posts to the other until it is gone.
  SessionSystem system;
  OwnerThread owner;
  ControllerRig rig;
  DetectorController& controller = *rig.controller;
};

size_t Count(const Lines& lines, const std::string& line) { return std::count(lines.begin(), lines.end(), line); }

// A window's jobs, with no window: start-up finds no detector and waits;
// one is plugged in and opened; it goes away while idle and comes back, and
// is opened again; the update is recorded in the history. (After an update
// the port is the job's to the end, as the original left it.)
TEST_F(ControllerSession, StartUpArrivalLossArrivalAgainAndTheUpdateWithNoFrontEnd) {
  rig.WriteFiles();

  controller.OpenSession(rig.view, nullptr);
  EXPECT_FALSE(controller.Comm().IsOpen());
  EXPECT_TRUE(controller.Watching());
  const Lines advice = StartupAdvice(DoctorFacts{}, "");
  const Lines log = rig.view.Log();
  ASSERT_GE(log.size(), advice.size());
  EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(advice.size())), advice);

  system.Plug(true);
  ASSERT_TRUE(owner.RunUntil([&] { return controller.Comm().IsOpen(); }));
  EXPECT_FALSE(controller.Watching());
  EXPECT_EQ(Count(rig.view.Log(), DetectorConnectedLine(SessionSystem::kPort)), 1u);
  EXPECT_EQ(rig.view.Info("firmware"), Lines{"1.00"});

  system.Plug(false);
  rig.port().Lose();
  ASSERT_TRUE(owner.RunUntil([&] { return controller.Watching(); }));
  system.Plug(true);
  ASSERT_TRUE(owner.RunUntil([&] { return controller.Comm().IsOpen(); }));
  EXPECT_EQ(Count(rig.view.Log(), DetectorConnectedLine(SessionSystem::kPort)), 2u);
  EXPECT_EQ(rig.view.Info("firmware"), Lines{"1.00"}) << "only this detector's identity";
  EXPECT_TRUE(system.Records().empty()) << "an opening is not an update";

  // The record is kept before the completion notice, which in a window
  // stands until the user closes it (or the program is ended instead).
  std::atomic<int> kept_at_notice{-1};
  rig.view.OnLine([&](const std::string& line) {
    if (line == "download-complete") kept_at_notice = static_cast<int>(system.Records().size());
  });
  ASSERT_TRUE(controller.StartDownload(rig.view, rig.JobOptions()));
  EXPECT_EQ(controller.WaitForDownload().status, JobStatus::Done);
  EXPECT_EQ(kept_at_notice.load(), 1);
  const std::vector<std::string> records = system.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].back(), '\n');
  const Json record = Json::parse(records[0]);
  EXPECT_EQ(record["port"], SessionSystem::kPort);
  EXPECT_EQ(record["serial"], "3571A0B1");
  EXPECT_EQ(record["result"], "done");
  EXPECT_EQ(record["exit"], 0);
  EXPECT_EQ(record["before"]["firmware"], "1.00");
  ASSERT_EQ(record["files"].size(), 3u);
  for (const Json& file : record["files"]) EXPECT_TRUE(file["sent"].get<bool>()) << file.dump();
  EXPECT_EQ(record["files"][0]["size"], 20000);
  EXPECT_EQ(record["loader"], "sent");
  EXPECT_EQ(record["settings_block"]["marker"], "PASS");
}

// The window ends while its session waits: the watcher is joined at once,
// and nothing it posted afterwards opens anything.
TEST_F(ControllerSession, EndingTheSessionEndsItsWait) {
  controller.OpenSession(rig.view, nullptr);
  ASSERT_TRUE(controller.Watching());
  controller.EndSession();
  EXPECT_FALSE(controller.Watching());
  // Nothing is left to hear of it.
  system.Plug(true);
  EXPECT_EQ(owner.Pending(), 0u);
  EXPECT_FALSE(controller.Comm().IsOpen());
}

}  // namespace
}  // namespace quorvan
