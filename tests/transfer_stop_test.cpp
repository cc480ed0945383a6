// A stop request in memory: the stream ends at the packet boundary after the
// request, says how far it got, and writes nothing more; the job ends as
// Stopped without starting what comes next.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/model.h"
#include "device/session.h"
#include "support/recording_view.h"
#include "support/transfer_data.h"
#include "support/transfer_rig.h"
#include "update/file_source.h"
#include "update/stop_request.h"
#include "update/transfer.h"
#include "update/update_job.h"

namespace quorvan::testing {
namespace {

using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// Pauses without sleeping, and asks for the stop at the n-th pause.
class StoppingClock final : public Clock {
 public:
  StoppingClock(StopRequest& stop, int at) : stop_(stop), at_(at) {}
  void Pause(milliseconds) override {
    if (++pauses_ == at_) stop_.Request();
  }

 private:
  StopRequest& stop_;
  int at_;
  int pauses_ = 0;
};

size_t PacketWrites(const std::vector<Bytes>& writes) {
  size_t n = 0;
  for (const Bytes& w : writes) n += w.size() == kPacketSize;
  return n;
}

TEST(StopRequest, FirmwareStreamEndsAtTheNextBoundary) {
  struct Case {
    const char* name;
    sim::LoaderFaults faults;
    uint32_t firmware_bytes;
    int stop_at_pause;         // 0: none
    uint32_t stop_at_report;   // 0: none; the report of this byte count
    bool stop_at_settings;
    std::string detail;
    size_t packets_written;
    bool end_frame_written;
  };
  // Image of 6 blocks: header 0, firmware from 1, fill up to 6, settings 7.
  const Case cases[] = {
      {"data packet 2 on the wire", {}, 4000, 0, 2048, false,
       "stopped before packet 3 was sent (packets 0 to 2 acknowledged)", 3, false},
      {"a refused packet is not sent again", {.nak_once = 3}, 4000, 5, 0, false,
       "stopped before packet 2 was sent again (it was refused; packets 0 to 1 acknowledged)", 3, false},
      {"in the fill", {}, 1000, 0, 3072, false, "stopped before packet 3 was sent (packets 0 to 2 acknowledged)", 3,
       false},
      {"before the settings block", {}, 1000, 0, 0, true,
       "stopped before packet 7 was sent (packets 0 to 6 acknowledged)", 7, false},
      // Pauses: 700 ms before the header, 1 ms before each of packets 0 and 1, 500 ms before "q".
      {"before the closing command", {}, 1000, 4, 0, false,
       "stopped before the closing command was sent (packets 0 to 7 acknowledged)", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig rig(c.faults, 6 * 1024);
    rig.PlayLoader();
    rig.loader.Start(sim::LoaderStream::Firmware, TransferRig::Now());
    StopRequest stop;
    StoppingClock clock(stop, c.stop_at_pause);
    Transfer transfer(*rig.comm, clock, FastLimits(), &stop);
    TransferReports reports;
    reports.ReportPacket = [&](uint32_t bytes, bool) {
      if (c.stop_at_report != 0 && bytes == c.stop_at_report) stop.Request();
    };
    auto settings = [&] {
      if (c.stop_at_settings) stop.Request();
      return SettingsSnapshot{};
    };
    MemoryByteSource firmware(PatternBytes(c.firmware_bytes, 4));
    const TransferResult result = transfer.SendFirmwareStream(firmware, c.firmware_bytes, 6 * 1024, settings, reports);

    EXPECT_EQ(result.error.code, ErrorCode::Stopped) << result.Describe();
    EXPECT_EQ(result.error.Cause(), c.detail);
    const auto writes = rig.port->Writes();
    EXPECT_EQ(PacketWrites(writes), c.packets_written);
    // The firmware's end frame: EOT and the settings packet's block number.
    EXPECT_EQ(writes.back() == (Bytes{kEot, 7}), c.end_frame_written);
    EXPECT_NE(writes.back(), (Bytes{'q', '\r'}));
    EXPECT_FALSE(rig.loader.Sessions().back().closed);
  }
}

TEST(StopRequest, HandshakeGivesUpWithoutAskingAgain) {
  TransferRig rig;  // a silent detector
  StopRequest stop;
  stop.Request();
  FakeClock clock;
  Transfer transfer(*rig.comm, clock, FastLimits(), &stop);
  transfer.SendCommand("up");
  HandshakeStats stats;
  stats.polls = -1;
  EXPECT_FALSE(transfer.AwaitReceiverReady("up", HandshakeVariant::Firmware, {}, &stats));
  EXPECT_EQ(stats.polls, 0);
  EXPECT_EQ(stats.commands, 1);
  EXPECT_EQ(rig.port->Writes(), (std::vector<Bytes>{{'u', 'p', '\r'}}));
}

// A whole job in memory with 3000-byte update files and a stop request.
struct StopJobRig {
  StopJobRig() : session(*rig.comm, rig.ports) {
    rig.PlayLoader();
    session.connected = 1;
    session.model = DeriveModel("K-310     ");
    std::filesystem::create_directories(folder);
    for (const char* name : {kFirmwareFile, kSoundFile}) {
      const Bytes bytes = PatternBytes(3000, 5);
      std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 3000);
    }
  }
  ~StopJobRig() { std::filesystem::remove_all(folder); }

  JobResult Run() {
    UpdateJobOptions options;
    options.folder = folder.string();
    options.limits = FastLimits();
    options.stop = &stop;
    UpdateJob job(session, view, rig.clock, options);
    job.StartDownload();
    return job.Wait();
  }

  TransferRig rig;
  DetectorSession session;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quorvan-stop-job-" + std::to_string(getpid()));
  StopRequest stop;
  RecordingView view;
};

TEST(StopRequest, JobStoppedBetweenTheStreamsSendsNoSound) {
  StopJobRig job;
  job.view.OnLine([&](const std::string& line) {
    if (line == "log+ FW Download End...") job.stop.Request();
  });
  const JobResult result = job.Run();

  EXPECT_EQ(result.status, JobStatus::Stopped);
  EXPECT_EQ(result.message,
            "Stopped after the firmware stream ended complete, before the sound data; the detector must be updated "
            "again before it is used.");
  EXPECT_EQ(job.rig.port->Writes().back(), (Bytes{'q', '\r'}));  // the firmware stream's own end
  EXPECT_EQ(job.rig.loader.Sessions().size(), 1u);                // "sd" never went
  const auto lines = job.view.Lines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "download-complete"), lines.end());
}

// Wherever the stop comes, the job's message says how far the detector got
// and what the user must do now; nothing is written after it.
TEST(StopRequest, JobSaysHowFarTheUpdateGot) {
  enum class At { Click, AfterUp, FirmwarePacket, AfterSd, SoundPacket };
  struct Case {
    const char* name;
    At at;
    std::string message;
    Bytes last_write;  // empty: nothing was written
  };
  const std::string again = "the detector must be updated again before it is used.";
  const Case cases[] = {
      {"before the click", At::Click, "Stopped before anything was written to the detector; it is as it was.", {}},
      {"while the detector gets ready for the firmware", At::AfterUp,
       "Stopped after \"up\", before the detector was ready; no packet was sent, but " + again, {'u', 'p', '\r'}},
      {"in the firmware stream", At::FirmwarePacket,
       "Firmware stream stopped before packet 2 was sent (packets 0 to 1 acknowledged). Nothing more was written; " +
           again,
       {}},
      {"while the detector gets ready for the sound", At::AfterSd,
       "Stopped after the firmware stream ended complete and \"sd\" was sent, before the detector was ready for "
       "the sound data; " + again,
       {'s', 'd', '\r'}},
      {"in the sound stream", At::SoundPacket,
       "Sound stream stopped before packet 2 was sent (packets 0 to 1 acknowledged), after the firmware stream had "
       "ended complete. Nothing more was written; " + again,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopJobRig job;
    if (c.at == At::Click) job.stop.Request();
    if (c.at == At::AfterUp) {
      // A detector that says nothing; the stop comes as "up" goes out.
      job.rig.port->SetResponder([&](std::span<const uint8_t>) {
        job.stop.Request();
        return Bytes{};
      });
    }
    bool sound = false;
    job.view.OnLine([&](const std::string& line) {
      sound = sound || line == "log+ SOUND DATA Download Start...";
      if ((c.at == At::FirmwarePacket && !sound && line == "log+ Download Size... 1024 bytes") ||
          (c.at == At::SoundPacket && sound && line == "log+ Download Size... 1024 bytes") ||
          (c.at == At::AfterSd && line == "log+   ")) {
        job.stop.Request();
      }
    });
    const JobResult result = job.Run();
    EXPECT_EQ(result.status, JobStatus::Stopped);
    EXPECT_EQ(result.message, c.message);
    const auto writes = job.rig.port->Writes();
    if (c.at == At::Click) {
      EXPECT_TRUE(writes.empty());
    } else if (!c.last_write.empty()) {
      EXPECT_EQ(writes.back(), c.last_write);
    } else {
      EXPECT_EQ(writes.back().size(), kPacketSize);  // no end frame, no "q"
    }
    const auto lines = job.view.Lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "download-complete"), lines.end());
  }
}

}  // namespace
}  // namespace quorvan::testing
