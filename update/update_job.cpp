#include "update/update_job.h"

#include <array>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "comm/clock.h"
#include "device/session.h"
#include "device/view.h"
#include "update/file_identity.h"
#include "update/file_source.h"
#include "update/stop_request.h"
#include "update/packet.h"

namespace quorvan {
namespace {

constexpr std::array<std::string_view, 5> kWaitFrames{
    "Wait **        ", "Wait ****      ", "Wait ******    ", "Wait ********  ", "Wait **********",
};

std::string DownloadSizeLine(uint32_t bytes) {
  return "Download Size... " + std::to_string(bytes) + " bytes";
}

std::string FileSizeLine(uint32_t bytes) { return "File Size: " + std::to_string(bytes) + " bytes"; }

constexpr const char* kUpdateAgain = "the detector must be updated again before it is used.";

// Measures an update file the way the job keeps it: the low 32 bits of its
// size, and which file it is, so that the stream sends that very file. Only
// a regular file counts: a folder, a FIFO or a device is refused here rather
// than sent as garbage (or waited on).
Error MeasureUpdateFile(const std::string& path, const char* name, FileIdentity* identity, uint32_t* length) {
  std::unique_ptr<FileByteSource> file;
  if (Error error = FileByteSource::Open(path, name, &file)) return error;
  *identity = file->Identity();
  // The streams carry a 32-bit length: a file of 4 GiB or more would be
  // announced by the low 32 bits of its size and then sent whole.
  if (identity->size > std::numeric_limits<uint32_t>::max()) {
    return MakeError(ErrorCode::Io, "open " + path, "larger than 4 GiB",
                     std::to_string(identity->size) + " bytes");
  }
  *length = static_cast<uint32_t>(identity->size);
  return Ok();
}

// The handshake's cause in its own words: what it wrote, or the detector's
// silence with the facts ("asked 34 times in 11 s").
Error HandshakeCause(const Error& sent, const HandshakeStats& stats) {
  if (sent) return sent;
  return stats.error;
}

}  // namespace

uint32_t StreamPercent(uint32_t bytes, uint32_t divisor) {
  if (divisor == 0) return 0;
  return static_cast<uint32_t>(bytes * 100u) / divisor;
}

std::string_view WaitFrame(int poll) {
  const int frame = (poll / 10 - 1) % static_cast<int>(kWaitFrames.size());
  return kWaitFrames[static_cast<size_t>(frame < 0 ? 0 : frame)];
}

UpdateJob::UpdateJob(DetectorSession& session, View& view, Clock& clock, UpdateJobOptions options)
    : session_(session), view_(view), clock_(clock), options_(std::move(options)) {}

UpdateJob::~UpdateJob() {
  if (firmware_thread_.joinable()) firmware_thread_.join();
  // The firmware worker starts the sound worker before it ends, so once it
  // has been joined the sound thread object is settled.
  std::thread sound;
  {
    std::lock_guard lock(mutex_);
    sound = std::move(sound_thread_);
  }
  if (sound.joinable()) sound.join();
}

void UpdateJob::SetOnFinished(std::function<void(const JobResult&)> on_finished) {
  std::lock_guard lock(mutex_);
  on_finished_ = std::move(on_finished);
}

bool UpdateJob::Running() const {
  std::lock_guard lock(mutex_);
  return started_ && !finished_;
}

JobResult UpdateJob::Wait() {
  std::unique_lock lock(mutex_);
  finished_cv_.wait(lock, [&] { return !started_ || finished_; });
  return result_;
}

void UpdateJob::Finish(JobResult result) {
  std::function<void(const JobResult&)> on_finished;
  {
    std::lock_guard lock(mutex_);
    result_ = result;
    finished_ = true;
    on_finished = on_finished_;
  }
  finished_cv_.notify_all();
  if (on_finished) on_finished(result);
}

bool UpdateJob::StopRequested() const { return options_.stop && options_.stop->Requested(); }

void UpdateJob::FinishStopped(const std::string& what, Error cause) {
  if (cause.ok()) cause = MakeError(ErrorCode::Stopped, "update");
  Finish({JobStatus::Stopped, cause, what});
}

std::string UpdateJob::PathOf(const char* name) const {
  if (options_.folder.empty()) return name;
  return (std::filesystem::path(options_.folder) / name).string();
}

void UpdateJob::LogComPort() {
  if (int32_t port = session_.DetectorPort.load(); port != 0) {
    view_.AppendLog("COM " + std::to_string(port) + " Open Success.");
  }
}

TransferReports UpdateJob::Reports(uint32_t divisor) {
  last_percent_ = 0;
  TransferReports reports;
  reports.ReportProgress = [this, divisor](uint32_t bytes) {
    const uint32_t percent = StreamPercent(bytes, divisor);
    if (percent > last_percent_) {
      last_percent_ = percent;
      view_.SetProgress(static_cast<int32_t>(percent));
    }
  };
  reports.ReportPacket = [this](uint32_t bytes, bool first) {
    if (!first) view_.DeleteLastLog();
    view_.AppendLog(DownloadSizeLine(bytes));
  };
  return reports;
}

void UpdateJob::StartDownload() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  view_.DisableDownloadButton();
  // The opening sequence's "   " or "Old Boot" line goes; a line added after
  // it (the lost device, the cause of a failed open) stays.
  if (session_.TakeOpeningLine()) view_.DeleteLastLog();
  if (!session_.comm.IsOpen()) {
    view_.ShowMessageBox("Fail COM PORT connect/...", "STATUS", true);
    Finish({JobStatus::PortNotOpen, session_.comm.LinkError(), "Fail COM PORT connect/..."});
    return;
  }
  firmware_thread_ = std::thread([this] {
    // The worker takes the port over itself, so the GUI thread stays free to
    // serve a received text that the monitor may be handing over right now.
    if (!session_.comm.SuspendMonitor()) {
      const std::string text = "The serial port is still in use; the download was not started.";
      view_.ShowMessageBox(text, "ERROR MessageBox", false);
      Finish({JobStatus::MonitorBusy, MakeError(ErrorCode::Busy, "suspend the serial monitor"), text});
      return;
    }
    FirmwareJob();
  });
}

std::unique_ptr<ByteSource> UpdateJob::OpenLoader() {
  session_.SetCurrentFile(kLoaderFile);
  const std::string loader_path = PathOf(kLoaderFile);
  FileIdentity measured;
  uint32_t loader_length = 0;
  if (MeasureUpdateFile(loader_path, kLoaderFile, &measured, &loader_length)) return nullptr;
  view_.AppendLog(std::string(kLoaderFile) + " File Open Success.");
  view_.AppendLog(" ");
  if (loader_length >= kLoaderSizeLimit) return nullptr;
  std::unique_ptr<FileByteSource> loader;
  if (FileByteSource::Reopen(loader_path, kLoaderFile, measured, &loader)) {
    // The firmware goes without it, as without a loader file; the log says
    // so above the placeholder that the next size line replaces.
    view_.DeleteLastLog();
    view_.AppendLog(std::string(kLoaderFile) + " File Open Fail.");
    view_.AppendLog(" ");
    return nullptr;
  }
  return loader;
}

void UpdateJob::FirmwareJob() {
  if (session_.connected.load() == 0) return Finish({JobStatus::NotConnected, {}, {}});
  session_.SetCurrentFile(kFirmwareFile);
  view_.SetProgress(0);
  view_.RepaintProgress();
  LogComPort();

  const std::string path = PathOf(kFirmwareFile);
  FileIdentity measured;
  uint32_t length = 0;
  if (Error error = MeasureUpdateFile(path, kFirmwareFile, &measured, &length)) {
    view_.ShowMessageBox(session_.CurrentFile(), "STATUS", false);
    return Finish({JobStatus::FirmwareFile, error, error.Message()});
  }
  view_.AppendLog(std::string(kFirmwareFile) + " File Open Success.");
  view_.AppendLog(FileSizeLine(length));

  // An empty image would leave the detector with blank firmware, and one
  // larger than the image would run over it: refuse both before "up".
  const uint32_t image_bytes = session_.model.ModelImageSize / 1024 * 1024;
  if (length == 0 || length > image_bytes) {
    const std::string text = length == 0
        ? std::string(kFirmwareFile) + " is empty; nothing was sent."
        : std::string(kFirmwareFile) + " is larger than the detector's image (" +
              std::to_string(image_bytes) + " bytes); nothing was sent.";
    view_.ShowMessageBox(text, "STATUS", false);
    return Finish({JobStatus::FirmwareFile, MakeError(ErrorCode::Io, path), text});
  }

  if (StopRequested()) return FinishStopped("Stopped before anything was written to the detector; it is as it was.");
  Transfer transfer(session_.comm, clock_, options_.limits, options_.stop);
  TransferReports reports = Reports(session_.model.ModelImageSize);
  const Error sent_up = transfer.SendCommand(kFirmwareCommand);
  HandshakeStats handshake;
  if (sent_up || !transfer.AwaitReceiverReady(kFirmwareCommand, HandshakeVariant::Firmware, reports, &handshake)) {
    if (StopRequested() && !sent_up && handshake.error.ok()) {
      return FinishStopped("Stopped after \"up\", before the detector was ready; no packet was sent, but " +
                           std::string(kUpdateAgain));
    }
    view_.AppendLog("Error...");
    const Error cause = HandshakeCause(sent_up, handshake);
    if (cause.code == ErrorCode::DeviceLost) {
      const std::string text = "Download failed: " + cause.Message();
      view_.ShowMessageBox(text, "ERROR MessageBox", false);
      return Finish({JobStatus::FirmwareTransfer, cause, text});
    }
    return Finish({JobStatus::FirmwareNotReady, cause, cause.Message()});
  }
  view_.AppendLog("FW DATA Download Start...");

  // The file measured above, unchanged, or nothing at all.
  std::unique_ptr<FileByteSource> firmware;
  if (Error error = FileByteSource::Reopen(path, kFirmwareFile, measured, &firmware)) {
    view_.AppendLog("Error...");
    view_.ShowMessageBox(session_.CurrentFile(), "STATUS", false);
    return Finish({JobStatus::FirmwareFile, error, error.Message()});
  }

  reports.OpenLoader = [this] { return OpenLoader(); };
  auto read_settings = [this] { return session_.Settings(); };
  TransferResult sent = transfer.SendFirmwareStream(*firmware, length, session_.model.ModelImageSize,
                                                    read_settings, reports);
  if (sent.error.code == ErrorCode::Stopped) {
    return FinishStopped("Firmware stream " + sent.detail + ". Nothing more was written; " + kUpdateAgain,
                         sent.error);
  }
  if (sent.error) {
    view_.AppendLog("Error...");
    const std::string text = "Firmware download failed: " + sent.Describe();
    view_.ShowMessageBox(text, "ERROR MessageBox", false);
    return Finish({sent.source_failed ? JobStatus::FirmwareFile : JobStatus::FirmwareTransfer, sent.error, text});
  }
  view_.AppendLog("FW Download End...");
  firmware.reset();
  view_.SetProgress(100);
  view_.ClearLog();
  // Said after the clearing, so that it stays in view while the sound goes.
  settings_refused_ = sent.settings_refused;
  if (settings_refused_) view_.AppendLog(kSettingsRefusedLine);

  std::lock_guard lock(mutex_);
  sound_thread_ = std::thread([this] { SoundJob(); });
}

void UpdateJob::SoundJob() {
  // Whatever ends the sound job, a refused settings block is part of the result.
  auto finish = [this](JobResult result) {
    result.settings_refused = settings_refused_;
    Finish(std::move(result));
  };
  if (session_.connected.load() == 0) return finish({JobStatus::NotConnected, {}, {}});
  session_.SetCurrentFile(kSoundFile);
  view_.SetProgress(0);
  view_.RepaintProgress();
  LogComPort();

  const std::string open_fail = std::string(kSoundFile) + " File Open Fail.";
  const std::string path = PathOf(kSoundFile);
  FileIdentity measured;
  uint32_t length = 0;
  if (Error error = MeasureUpdateFile(path, kSoundFile, &measured, &length)) {
    view_.ShowMessageBox(open_fail, "ERROR MessageBox", false);
    return finish({JobStatus::SoundFile, error, error.Message()});
  }
  view_.AppendLog(std::string(kSoundFile) + " File Open Success.");
  view_.AppendLog(FileSizeLine(length));
  // An empty sound file has nothing to send and no size to measure progress
  // by; sending its header alone would tell the detector to drop its sounds.
  if (length == 0) {
    const std::string text = std::string(kSoundFile) + " is empty; the sound data were not sent.";
    view_.ShowMessageBox(text, "ERROR MessageBox", false);
    return finish({JobStatus::SoundFile, MakeError(ErrorCode::Io, path), text});
  }

  if (StopRequested()) {
    return FinishStopped("Stopped after the firmware stream ended complete, before the sound data; " +
                         std::string(kUpdateAgain));
  }
  Transfer transfer(session_.comm, clock_, options_.limits, options_.stop);
  TransferReports reports = Reports(length);
  reports.OnHandshakePoll = [this](int poll) {
    view_.DeleteLastLog();
    view_.AppendLog(WaitFrame(poll));
  };
  const Error sent_sd = transfer.SendCommand(kSoundCommand);
  view_.AppendLog("  ");
  HandshakeStats handshake;
  if (sent_sd || !transfer.AwaitReceiverReady(kSoundCommand, HandshakeVariant::Sound, reports, &handshake)) {
    if (StopRequested() && !sent_sd && handshake.error.ok()) {
      return FinishStopped("Stopped after the firmware stream ended complete and \"sd\" was sent, before the "
                           "detector was ready for the sound data; " + std::string(kUpdateAgain));
    }
    view_.AppendLog("Error...");
    const Error cause = HandshakeCause(sent_sd, handshake);
    if (cause.code == ErrorCode::DeviceLost) {
      const std::string text = "Download failed: " + cause.Message();
      view_.ShowMessageBox(text, "ERROR MessageBox", false);
      return finish({JobStatus::SoundTransfer, cause, text});
    }
    return finish({JobStatus::SoundNotReady, cause, cause.Message()});
  }
  view_.DeleteLastLog();
  view_.AppendLog("SOUND DATA Download Start...");

  std::unique_ptr<FileByteSource> sound;
  if (Error error = FileByteSource::Reopen(path, kSoundFile, measured, &sound)) {
    view_.AppendLog("Error...");
    view_.ShowMessageBox(open_fail, "ERROR MessageBox", false);
    return finish({JobStatus::SoundFile, error, error.Message()});
  }
  TransferResult sent = transfer.SendSoundStream(*sound, length, reports);
  if (sent.error.code == ErrorCode::Stopped) {
    return FinishStopped("Sound stream " + sent.detail +
                             ", after the firmware stream had ended complete. Nothing more was written; " +
                             kUpdateAgain,
                         sent.error);
  }
  if (sent.error) {
    view_.AppendLog("Error...");
    const std::string text = "Sound download failed: " + sent.Describe();
    view_.ShowMessageBox(text, "ERROR MessageBox", false);
    return finish({sent.source_failed ? JobStatus::SoundFile : JobStatus::SoundTransfer, sent.error, text});
  }
  view_.AppendLog("SOUND Download End...");
  sound.reset();
  view_.SetProgress(100);
  if (settings_refused_) {
    // Not complete: the detector has the firmware and the sounds, but not
    // the settings it was sent. The line above says so; no notice.
    return finish({JobStatus::SettingsRefused, MakeError(ErrorCode::Refused, "settings block"),
                   "the firmware and the sound data were written, but the detector refused the settings block"});
  }
  view_.ShowDownloadComplete();
  finish({JobStatus::Done, {}, {}});
}

}  // namespace quorvan
