// The update job in memory: CComm over the fake port with the simulated loader
// answering, the recording view, update files in a temporary folder.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/model.h"
#include "device/session.h"
#include "support/file_edit.h"
#include "support/recording_view.h"
#include "support/transfer_data.h"
#include "support/transfer_rig.h"
#include "update/messages.h"
#include "update/sha256.h"
#include "update/update_job.h"

namespace quorvan {
namespace {

using testing::PatternBytes;
using Bytes = std::vector<uint8_t>;

struct UpdateFiles {
  std::optional<Bytes> firmware, loader, sound;
};

class JobRig {
 public:
  explicit JobRig(sim::LoaderFaults faults = {}, std::string_view model = "K-310     ")
      : transfer(faults, DeriveModel(model).ModelImageSize), session(*transfer.comm, transfer.ports) {
    folder = std::filesystem::temp_directory_path() /
             ("quorvan-job-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    session.connected = 1;
    session.DetectorPort = 5;
    session.model = DeriveModel(model);
    transfer.PlayLoader();
  }
  ~JobRig() { std::filesystem::remove_all(folder); }

  void Write(const char* name, const std::optional<Bytes>& bytes) {
    if (!bytes) return;
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }

  JobResult Run(const UpdateFiles& files) {
    Write(kFirmwareFile, files.firmware);
    Write(kLoaderFile, files.loader);
    Write(kSoundFile, files.sound);
    UpdateJobOptions options;
    options.folder = folder.string();
    options.limits = testing::FastLimits();
    UpdateJob job(session, view, transfer.clock, options);
    job.StartDownload();
    return job.Wait();
  }

  // The numbers of the "Download Size..." lines, in order.
  std::vector<uint32_t> Sizes(size_t from, size_t to) const {
    std::vector<uint32_t> sizes;
    const auto lines = view.Lines();
    for (size_t i = from; i < to && i < lines.size(); ++i) {
      if (lines[i].rfind("log+ Download Size... ", 0) == 0) sizes.push_back(std::stoul(lines[i].substr(22)));
    }
    return sizes;
  }
  size_t IndexOf(const std::string& line) const {
    const auto lines = view.Lines();
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }
  int32_t ProgressBefore(const std::string& line) const {
    const auto lines = view.Lines();
    int32_t last = -1;
    for (size_t i = 0; i < IndexOf(line) && i < lines.size(); ++i) {
      if (lines[i].rfind("progress ", 0) == 0) last = std::stoi(lines[i].substr(9));
    }
    return last;
  }

  testing::TransferRig transfer;
  DetectorSession session;
  testing::RecordingView view;
  std::filesystem::path folder;
};

TEST(UpdateJob, WholeUpdateShowsWhatTheUserSees) {
  JobRig rig;
  const Bytes firmware = PatternBytes(153600, 1), loader = PatternBytes(3000, 2), sound = PatternBytes(2500, 3);
  std::vector<std::string> before_clear;
  rig.view.OnLine([&](const std::string& line) {
    if (line == "log+ FW Download End...") before_clear = rig.view.Log();
  });

  const JobResult result = rig.Run({firmware, loader, sound});
  ASSERT_EQ(result.status, JobStatus::Done) << result.message;

  EXPECT_EQ(before_clear, (std::vector<std::string>{
                              "COM 5 Open Success.", "VRGpsFW.bin File Open Success.", "File Size: 153600 bytes",
                              "FW DATA Download Start...", "Download Size... 153600 bytes",
                              "VRGpsBOOT.bin File Open Success.", "Download Size... 237568 bytes",
                              "FW Download End..."}));
  EXPECT_EQ(rig.view.Log(), (std::vector<std::string>{
                                "COM 5 Open Success.", "VRSound.bin File Open Success.", "File Size: 2500 bytes",
                                "SOUND DATA Download Start...", "Download Size... 3072 bytes",
                                "SOUND Download End..."}));

  // One "Download Size" line per packet: 0 ... 153600 for the firmware, then
  // 155648 ... 237568 for the fill blocks; the sound's 0 ... 3072.
  const size_t boot = rig.IndexOf("log+ VRGpsBOOT.bin File Open Success.");
  const size_t sound_start = rig.IndexOf("log+ SOUND DATA Download Start...");
  std::vector<uint32_t> expected;
  for (uint32_t k = 0; k <= 150; ++k) expected.push_back(k * 1024);
  EXPECT_EQ(rig.Sizes(0, boot), expected);
  expected.clear();
  for (uint32_t k = 152; k <= 232; ++k) expected.push_back(k * 1024);
  EXPECT_EQ(rig.Sizes(boot, sound_start), expected);
  EXPECT_EQ(rig.Sizes(sound_start, SIZE_MAX), (std::vector<uint32_t>{0, 1024, 2048, 3072}));

  // The same counts as values, with what they are of and the bar's percent.
  std::vector<uint32_t> firmware_sent, sound_sent;
  for (const StreamProgress& p : rig.view.ProgressReports()) {
    if (p.stream == StreamKind::Firmware) {
      EXPECT_EQ(p.bytes_total, 0x39FFFu);
      EXPECT_EQ(p.percent, static_cast<int32_t>(std::min<uint32_t>(StreamPercent(p.bytes_sent, 0x39FFF), 100)));
      firmware_sent.push_back(p.bytes_sent);
    } else {
      EXPECT_EQ(p.bytes_total, 2500u);
      sound_sent.push_back(p.bytes_sent);
    }
  }
  EXPECT_EQ(firmware_sent, rig.Sizes(0, sound_start));
  EXPECT_EQ(sound_sent, rig.Sizes(sound_start, SIZE_MAX));
  EXPECT_EQ(rig.view.ProgressReports().back().percent, 100) << "not 122";

  // The bar: 64 through the firmware blocks, 100 with the last fill packet;
  // the sound's 40, 81 and then 100 where the whole last packet would make
  // it 122, then 100 at the end.
  EXPECT_EQ(rig.ProgressBefore("log+ VRGpsBOOT.bin File Open Success."), 64);
  EXPECT_EQ(rig.ProgressBefore("log+ FW Download End..."), 100);
  const auto progress = rig.view.LinesStartingWith("progress ");
  const std::vector<std::string> sound_tail(progress.end() - 5, progress.end());
  EXPECT_EQ(sound_tail, (std::vector<std::string>{"progress 0", "progress 40", "progress 81", "progress 100",
                                                  "progress 100"}));
  EXPECT_EQ(rig.view.Lines().back(), "download-complete");

  const auto& sessions = rig.transfer.loader.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].image, testing::ExpectedImage(firmware, loader, 0x39FFF));
  EXPECT_EQ(sessions[0].loader, loader);
  EXPECT_EQ(sessions[1].sound, sound);
  ASSERT_TRUE(sessions[0].settings.has_value());
  // Nothing ticked, nothing edited: "PASS" and the initial values.
  const Bytes pass = {'P', 'A', 'S', 'S', 100, 3, 3, 120, 40, 50, 40, 12, 1, 1, 0, 0, 1, 1, 80, 80};
  EXPECT_EQ(Bytes(sessions[0].settings->begin(), sessions[0].settings->end()), pass);
}

TEST(UpdateJob, EveryEarlyEndSaysWhyAndNeverReportsSuccess) {
  const Bytes fw = PatternBytes(4096, 4), sound = PatternBytes(3000, 5);
  struct Case {
    const char* name;
    UpdateFiles files;
    sim::LoaderFaults faults;
    JobStatus status;
    ErrorCode cause;
    std::string shown;   // a line the user must see
    bool sent_up;        // did "up" go out at all
  };
  sim::LoaderFaults silent;
  silent.never_ready = true;
  sim::LoaderFaults refusing;
  refusing.nak_always = true;
  sim::LoaderFaults vanishing;
  vanishing.vanish_after = 3;
  const Case cases[] = {
      {"no firmware file", {std::nullopt, {}, sound}, {}, JobStatus::FirmwareFile, ErrorCode::NotFound,
       "message-unowned STATUS: VRGpsFW.bin", false},
      {"empty firmware", {Bytes{}, {}, sound}, {}, JobStatus::FirmwareFile, ErrorCode::Io,
       "message-unowned STATUS: VRGpsFW.bin is empty; nothing was sent.", false},
      {"firmware larger than the image", {PatternBytes(231 * 1024 + 1, 6), {}, sound}, {},
       JobStatus::FirmwareFile, ErrorCode::Io,
       "message-unowned STATUS: VRGpsFW.bin is larger than the detector's image (236544 bytes); nothing was sent.",
       false},
      {"detector never ready", {fw, {}, sound}, silent, JobStatus::FirmwareNotReady, ErrorCode::Timeout,
       "log+ Error...", true},
      {"detector refuses every packet", {fw, {}, sound}, refusing, JobStatus::FirmwareTransfer, ErrorCode::Refused,
       "log+ Error...", true},
      {"detector vanishes", {fw, {}, sound}, vanishing, JobStatus::FirmwareTransfer, ErrorCode::DeviceLost,
       "log+ Error...", true},
      {"no sound file", {fw, {}, std::nullopt}, {}, JobStatus::SoundFile, ErrorCode::NotFound,
       "message-unowned ERROR MessageBox: VRSound.bin File Open Fail.", true},
      {"empty sound file", {fw, {}, Bytes{}}, {}, JobStatus::SoundFile, ErrorCode::Io,
       "message-unowned ERROR MessageBox: VRSound.bin is empty; the sound data were not sent.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig(c.faults);
    const JobResult result = rig.Run(c.files);
    EXPECT_EQ(result.status, c.status) << result.message;
    EXPECT_EQ(result.error.code, c.cause) << result.error.Message();
    const auto lines = rig.view.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end()) << c.shown;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "download-complete"), lines.end());
    EXPECT_FALSE(rig.view.ButtonEnabled());
    EXPECT_EQ(!rig.transfer.port->Written().empty(), c.sent_up);
    if (c.status == JobStatus::FirmwareTransfer) {
      // A failed firmware stream does not go on to the sound data.
      EXPECT_EQ(std::find(lines.begin(), lines.end(), "log+ VRSound.bin File Open Success."), lines.end());
      EXPECT_NE(result.message.find("packet"), std::string::npos) << result.message;
    }
  }
}

// The settings packet is never repeated, and a NAK to it lets the stream
// end as usual; but it is not success: the log says so where it stays in
// view, the sound data still go, and no notice claims the update complete.
TEST(UpdateJob, RefusedSettingsBlockIsReportedNotCompleted) {
  // 4096 bytes of firmware: header, 4 data and 227 fill packets, then the
  // settings packet as arrival 233.
  JobRig rig({.nak_once = 233});
  const Bytes sound = PatternBytes(3000, 5);
  const JobResult result = rig.Run({PatternBytes(4096, 4), {}, sound});
  EXPECT_EQ(result.status, JobStatus::SettingsRefused) << result.message;
  EXPECT_TRUE(result.settings_refused);
  const auto lines = rig.view.Lines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "download-complete"), lines.end());
  const size_t cleared = rig.IndexOf("log-clear");
  ASSERT_LT(cleared, lines.size());
  EXPECT_EQ(lines[cleared + 1], "log+ " + std::string(update_messages::kSettingsRefusedLine));
  EXPECT_EQ(rig.view.Log().front(), update_messages::kSettingsRefusedLine);
  EXPECT_EQ(rig.view.Log().back(), "SOUND Download End...");
  const auto& sessions = rig.transfer.loader.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions[0].settings.has_value());
  EXPECT_EQ(sessions[1].sound, sound);
}

// The loader opens twice like the other files: measured, then opened as
// the source. When the second open fails (or finds another file), the log
// says so, the firmware goes without the loader, and the result says why. A
// system that keeps writers out while the loader is measured refuses the
// change instead, and one that removes a file only once nobody has it open
// still opens it; then the loader measured goes.
TEST(UpdateJob, LoaderWhoseSecondOpenFailsIsLeftOut) {
  struct Case {
    const char* name;
    bool (*change)(const std::filesystem::path& loader);  // false: refused
    std::string note;
  };
  const Case cases[] = {
      {"removed", [](const std::filesystem::path& loader) { return std::filesystem::remove(loader); },
       "VRGpsBOOT.bin changed during the update (no longer there)"},
      {"grown",
       [](const std::filesystem::path& loader) {
         return static_cast<bool>(std::ofstream(loader, std::ios::binary | std::ios::app) << "more");
       },
       "VRGpsBOOT.bin changed during the update (was 3000 bytes, now 3004)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig;
    bool changed = false;
    rig.view.OnLine([&](const std::string& line) {
      if (line == "log+ VRGpsBOOT.bin File Open Success.") changed = c.change(rig.folder / kLoaderFile);
    });
    const Bytes firmware = PatternBytes(153600, 1), loader = PatternBytes(3000, 2);
    const JobResult result = rig.Run({firmware, loader, PatternBytes(2500, 3)});
    ASSERT_EQ(result.status, JobStatus::Done) << result.message;
    if (!changed || result.loader == LoaderUse::Sent) {
      EXPECT_EQ(result.loader, LoaderUse::Sent);
      EXPECT_EQ(rig.transfer.loader.Sessions()[0].loader, loader);
      continue;
    }
    const size_t opened = rig.IndexOf("log+ VRGpsBOOT.bin File Open Success.");
    const auto lines = rig.view.Lines();
    ASSERT_LT(opened + 4, lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(opened),
                                       lines.begin() + static_cast<std::ptrdiff_t>(opened) + 5),
              (std::vector<std::string>{"log+ VRGpsBOOT.bin File Open Success.", "log+  ", "log-",
                                        "log+ VRGpsBOOT.bin File Open Fail.", "log+  "}));
    EXPECT_EQ(rig.transfer.loader.Sessions()[0].image, testing::ExpectedImage(firmware, std::nullopt, 0x39FFF));
    EXPECT_EQ(result.loader, LoaderUse::OpenFailed);
    // Where a file being removed can no longer be opened, that is the cause.
    EXPECT_EQ(result.loader_note.rfind("VRGpsBOOT.bin ", 0), 0u) << result.loader_note;
    if (result.loader_note.find("changed") != std::string::npos) {
      EXPECT_EQ(result.loader_note, c.note);
    }
    EXPECT_FALSE(result.files[1].sent);
  }
}

std::string Sha256Of(const Bytes& bytes) {
  Sha256 sha;
  sha.Update(bytes);
  return sha.FinishHex();
}

// A missing loader, or one that cannot go, is no error: the update is
// complete without it, and the result says why.
TEST(UpdateJob, ResultSaysWhatBecameOfTheLoader) {
  const Bytes loader = PatternBytes(3000, 2), sound = PatternBytes(2500, 3);
  struct Case {
    const char* name;
    std::string_view model;
    Bytes firmware;
    std::optional<Bytes> loader;  // nothing: no file, or the folder below
    bool folder;                  // a folder of the loader's name
    LoaderUse use;
    std::string note;
    std::optional<uint64_t> size;  // measured
    bool hashed;
  };
  const Case cases[] = {
      {"sent", "K-310     ", PatternBytes(150 * 1024, 1), loader, false, LoaderUse::Sent, "", 3000, true},
      {"after a firmware of exactly 204 blocks", "K-310     ", PatternBytes(204 * 1024, 1), loader, false,
       LoaderUse::Sent, "", 3000, true},
      {"missing", "K-310     ", PatternBytes(4096, 1), std::nullopt, false, LoaderUse::Missing,
       "VRGpsBOOT.bin missing", std::nullopt, false},
      {"a folder", "K-310     ", PatternBytes(4096, 1), std::nullopt, true, LoaderUse::OpenFailed,
       "VRGpsBOOT.bin could not be used: is a folder, not a regular file", std::nullopt, false},
      {"empty", "K-310     ", PatternBytes(4096, 1), Bytes{}, false, LoaderUse::Empty, "VRGpsBOOT.bin is empty", 0,
       true},
      {"at the size limit", "K-310     ", PatternBytes(4096, 1), PatternBytes(kLoaderSizeLimit, 8), false,
       LoaderUse::OverLimit, "VRGpsBOOT.bin is 24576 bytes, over the limit", 24576, false},
      {"the firmware takes block 204", "K-310     ", PatternBytes(204 * 1024 + 1, 1), loader, false,
       LoaderUse::NoRoom, "no room for VRGpsBOOT.bin, the firmware takes block 204", 3000, true},
      {"the image ends before block 204", "K-510     ", PatternBytes(4096, 1), loader, false, LoaderUse::NoRoom,
       "no room for VRGpsBOOT.bin, the image ends before block 204", 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig({}, c.model);
    if (c.folder) std::filesystem::create_directory(rig.folder / kLoaderFile);
    const JobResult result = rig.Run({c.firmware, c.loader, sound});
    ASSERT_EQ(result.status, JobStatus::Done) << result.message;
    EXPECT_EQ(result.loader, c.use);
    EXPECT_EQ(result.loader_note, c.note);
    const UpdateFileReport& report = result.files[1];
    EXPECT_EQ(report.name, "VRGpsBOOT.bin");
    EXPECT_EQ(report.size, c.size);
    EXPECT_EQ(report.sha256, c.hashed ? Sha256Of(*c.loader) : "");
    EXPECT_EQ(report.sent, c.use == LoaderUse::Sent);
    EXPECT_EQ(rig.transfer.loader.Sessions()[0].loader, c.use == LoaderUse::Sent ? loader : Bytes{});
  }
}

// The result holds what each file was when the job measured it and whether
// all of it went out: the file sent, not the one the folder held at the start.
TEST(UpdateJob, ResultHoldsWhatWasSentOfEachFile) {
  const Bytes firmware = PatternBytes(150 * 1024, 1), loader = PatternBytes(3000, 2), sound = PatternBytes(2500, 3);
  const Bytes other_sound = PatternBytes(4000, 4);
  struct Sent {
    std::optional<Bytes> bytes;  // as measured; nothing: not reached
    bool sent;
  };
  struct Case {
    const char* name;
    sim::LoaderFaults faults;
    // Called at each line the view gets; the folder is the update's.
    std::function<void(const std::string& line, const std::filesystem::path& folder)> during;
    JobStatus status;
    std::array<Sent, 3> files;
  };
  sim::LoaderFaults refusing;
  refusing.nak_always = true;
  const Case cases[] = {
      {"a whole update", {}, nullptr, JobStatus::Done, {{{firmware, true}, {loader, true}, {sound, true}}}},
      {"the sound replaced during the firmware stream", {},
       [&](const std::string& line, const std::filesystem::path& folder) {
         if (line != "log+ Download Size... 10240 bytes") return;
         std::ofstream(folder / "VRSound.bin.new", std::ios::binary)
             .write(reinterpret_cast<const char*>(other_sound.data()),
                    static_cast<std::streamsize>(other_sound.size()));
         std::filesystem::rename(folder / "VRSound.bin.new", folder / kSoundFile);
       },
       JobStatus::Done, {{{firmware, true}, {loader, true}, {other_sound, true}}}},
      {"the firmware stream refused", refusing, nullptr, JobStatus::FirmwareTransfer,
       {{{firmware, false}, {std::nullopt, false}, {std::nullopt, false}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig(c.faults);
    if (c.during) rig.view.OnLine([&](const std::string& line) { c.during(line, rig.folder); });
    const JobResult result = rig.Run({firmware, loader, sound});
    ASSERT_EQ(result.status, c.status) << result.message;
    const std::array<std::string, 3> names = {kFirmwareFile, kLoaderFile, kSoundFile};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      const Sent& expected = c.files[i];
      EXPECT_EQ(result.files[i].name, names[i]);
      EXPECT_EQ(result.files[i].size, expected.bytes ? std::optional<uint64_t>(expected.bytes->size()) : std::nullopt);
      EXPECT_EQ(result.files[i].sha256, expected.bytes ? Sha256Of(*expected.bytes) : "");
      EXPECT_EQ(result.files[i].sent, expected.sent);
    }
    if (c.status == JobStatus::Done) {
      EXPECT_EQ(rig.transfer.loader.Sessions()[1].sound, *c.files[2].bytes);
    }
  }
}

// A file edited in place during its stream with its time put back is the
// same file, as long, as old: its bytes tell. Edited bytes that went out end
// the stream before the packet with the file's last byte, and nothing more
// goes out. Either way what the detector holds at the end of a stream is
// what was measured. A system that keeps writers out refuses the edit.
TEST(UpdateJob, SoundEditedInPlaceDuringItsStreamEndsIt) {
  JobRig rig;
  // 20 packets; the edit lies well past what has been read when it is made.
  const Bytes sound = PatternBytes(20000, 3);
  bool in_sound = false, edited = false;
  rig.view.OnLine([&](const std::string& line) {
    in_sound = in_sound || line == "log+ SOUND DATA Download Start...";
    if (in_sound && line == "log+ Download Size... 3072 bytes") {
      edited = testing::EditInPlace(rig.folder / kSoundFile, 12000, "EDITED!!");
    }
  });
  const JobResult result = rig.Run({PatternBytes(4096, 1), PatternBytes(3000, 2), sound});
  const auto& sessions = rig.transfer.loader.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  if (result.status == JobStatus::Done) {
    EXPECT_EQ(sessions[1].sound, sound) << (edited ? "edited bytes went out" : "");
    return;
  }
  EXPECT_TRUE(edited);
  EXPECT_EQ(result.status, JobStatus::SoundFile);
  EXPECT_EQ(result.message,
            "Sound download failed: packet 20: VRSound.bin changed during the update (its bytes differ from those "
            "measured)");
  // The header and the packets before the last.
  EXPECT_EQ(sessions[1].packets.size(), 20u);
  EXPECT_FALSE(sessions[1].end_frame_seen);
  EXPECT_FALSE(sessions[1].closed);
  EXPECT_TRUE(result.files[0].sent);
  EXPECT_FALSE(result.files[2].sent);
}

TEST(UpdateJob, LoaderAtTheSizeLimitIsShownButNotSent) {
  JobRig rig;
  const JobResult result = rig.Run({PatternBytes(2048, 7), PatternBytes(kLoaderSizeLimit, 8), PatternBytes(10, 9)});
  ASSERT_EQ(result.status, JobStatus::Done) << result.message;
  const auto lines = rig.view.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "log+ VRGpsBOOT.bin File Open Success."), lines.end());
  EXPECT_TRUE(rig.transfer.loader.Sessions()[0].loader.empty());
}

TEST(UpdateJob, PortClosedAtTheClick) {
  JobRig rig;
  rig.transfer.comm->ClosePort();
  const JobResult result = rig.Run({PatternBytes(2048, 7), {}, PatternBytes(10, 9)});
  EXPECT_EQ(result.status, JobStatus::PortNotOpen);
  EXPECT_EQ(rig.view.Lines(), (std::vector<std::string>{"button-disabled", "message STATUS: Fail COM PORT connect/..."}));
}

// The click deletes the opening sequence's line, and only while it is the
// last one: a line added after it (a lost device, the cause of a failed
// open, advice) stays.
TEST(UpdateJob, ClickDeletesOnlyTheOpeningsOwnLine) {
  struct Case {
    const char* name;
    bool opening_line;    // the opening added "   " or "Old Boot"
    bool line_after;      // and a front end added a line after it
    bool deleted;
  };
  const Case cases[] = {
      {"the opening's line is last", true, false, true},
      {"a line came after it", true, true, false},
      {"the opening added none", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig;
    rig.transfer.comm->ClosePort();  // the click then ends at once
    rig.view.AppendLog("advice");
    if (c.opening_line) {
      rig.session.MarkOpeningLineLast();
      rig.view.AppendLog("   ");
    }
    if (c.line_after) {
      rig.session.LogLineAdded();
      rig.view.AppendLog("/dev/ttyACM0: device lost");
    }
    const std::vector<std::string> before = rig.view.Log();
    rig.Run({PatternBytes(2048, 7), {}, PatternBytes(10, 9)});
    std::vector<std::string> expected = before;
    if (c.deleted) expected.pop_back();
    EXPECT_EQ(rig.view.Log(), expected);
  }
}

// The job says which of its lines a later one takes the place of (a view
// without a list shows those as one live line): the packet counts, the
// waiting animation and the placeholders, and no other.
TEST(UpdateJob, LinesThatALaterLineReplacesArePassing) {
  JobRig rig({.hold_stream = sim::LoaderStream::Sound});
  rig.view.OnLine([&](const std::string& line) {
    if (line == "log+ Wait **********" && rig.transfer.loader.Holding()) {
      rig.transfer.port->Feed(rig.transfer.loader.Release());
    }
  });
  const JobResult result = rig.Run({PatternBytes(4096, 1), PatternBytes(3000, 2), PatternBytes(2500, 3)});
  ASSERT_EQ(result.status, JobStatus::Done) << result.message;

  std::vector<std::string> replaced;
  bool waited = false;
  for (const std::string& line : rig.view.LinesStartingWith("log+ ")) {
    const std::string text = line.substr(5);
    const bool wait = text.rfind("Wait *", 0) == 0;
    waited = waited || wait;
    if (wait || text.rfind("Download Size... ", 0) == 0 || text == " " || text == "  ") replaced.push_back(text);
  }
  EXPECT_TRUE(waited);
  EXPECT_EQ(rig.view.PassingLines(), replaced);
  // And a line that takes another's place only ever takes a passing one's:
  // no lasting line is taken back.
  const std::vector<std::string> passing = rig.view.PassingLines();
  std::string last;
  for (const std::string& line : rig.view.Lines()) {
    if (line == "log-") {
      EXPECT_NE(std::find(passing.begin(), passing.end(), last), passing.end()) << last;
    }
    if (line.rfind("log+ ", 0) == 0) last = line.substr(5);
  }
  EXPECT_FALSE(rig.view.ReplacingLines().empty());
}

TEST(UpdateJob, PercentAndWaitFrames) {
  struct Case {
    uint32_t bytes, divisor, percent;
  };
  const Case cases[] = {
      {153600, 0x39FFF, 64}, {237568, 0x39FFF, 100}, {3072, 2500, 122},
      {42949673, 1, 4},  // 4294967300 wraps to 4
      {1024, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StreamPercent(c.bytes, c.divisor), c.percent) << c.bytes;
  EXPECT_EQ(WaitFrame(10), "Wait **        ");
  EXPECT_EQ(WaitFrame(20), "Wait ****      ");
  EXPECT_EQ(WaitFrame(50), "Wait **********");
  EXPECT_EQ(WaitFrame(60), "Wait **        ");
}

}  // namespace
}  // namespace quorvan
