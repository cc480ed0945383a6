#include "update/update_job.h"

#include "comm/utf8_path.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <memory>

#include "comm/clock.h"
#include "device/messages.h"
#include "device/session.h"
#include "device/view.h"
#include "update/file_source.h"
#include "update/messages.h"
#include "update/packet.h"
#include "update/sha256.h"
#include "update/stop_request.h"

namespace quorvan {
namespace {

namespace msg = update_messages;

std::string DownloadSizeLine(uint32_t bytes) {
  return msg::FillSlots(msg::kDownloadSizeLine, {{"{bytes}", std::to_string(bytes)}});
}

std::string FileSizeLine(uint32_t bytes) {
  return msg::FillSlots(msg::kFileSizeLine, {{"{bytes}", std::to_string(bytes)}});
}

std::string FileLine(std::string_view file, std::string_view outcome) {
  return std::string(file) + std::string(outcome);
}

// A row's text with its slots filled: "{file}" and "{command}" from the
// row, "{again}" with what the user must do after a stop.
std::string Fill(std::string_view text, std::string_view file, std::string_view command) {
  return msg::FillSlots(text, {{"{file}", file}, {"{command}", command}, {"{again}", msg::kUpdateAgain}});
}

std::string LoaderNote(std::string_view text, std::string_view cause = {}) {
  return msg::FillSlots(text, {{"{file}", kLoaderFile}, {"{cause}", cause}});
}

// Where each file's report is in UpdateFileReports.
constexpr size_t kFirmwareReport = 0;
constexpr size_t kLoaderReport = 1;
constexpr size_t kSoundReport = 2;

// Opens an update file to measure it, the way the job keeps it: the low 32
// bits of its size, and which file it is, so that the stream sends that very
// file; the caller then reads it whole (Measure) when it is to be sent. Only
// a regular file counts: a folder, a FIFO or a device is refused here rather
// than sent as garbage (or waited on).
Error OpenUpdateFile(const std::string& path, const char* name, std::unique_ptr<FileByteSource>* file,
                     uint32_t* length) {
  if (Error error = FileByteSource::Open(path, name, file)) return error;
  const uint64_t size = (*file)->Identity().size;
  // The streams carry a 32-bit length: a file of 4 GiB or more would be
  // announced by the low 32 bits of its size and then sent whole.
  if (size > std::numeric_limits<uint32_t>::max()) {
    file->reset();
    return MakeError(ErrorCode::Io, "open " + path, std::string(msg::kLargerThan4GiB),
                     msg::FillSlots(msg::kBytes, {{"{bytes}", std::to_string(size)}}));
  }
  *length = static_cast<uint32_t>(size);
  return Ok();
}

// Why the loader has no place in the image, "" when it has one: it starts at
// image block 204, in the fill after the firmware.
std::string NoRoomForLoader(uint32_t firmware_length, uint32_t image_size) {
  const uint64_t firmware_blocks = (uint64_t{firmware_length} + kPacketDataSize - 1) / kPacketDataSize;
  if (firmware_blocks > kLoaderStartBlock) return LoaderNote(msg::kLoaderNoRoomFirmware);
  if (image_size / kPacketDataSize <= kLoaderStartBlock) return LoaderNote(msg::kLoaderNoRoomImage);
  return {};
}

}  // namespace

UpdateFileReports UnreachedUpdateFiles() {
  return {UpdateFileReport{kFirmwareFile}, UpdateFileReport{kLoaderFile}, UpdateFileReport{kSoundFile}};
}

const char* LoaderUseName(LoaderUse use) {
  switch (use) {
    case LoaderUse::NotSent: return "not_sent";
    case LoaderUse::Sent: return "sent";
    case LoaderUse::Missing: return "missing";
    case LoaderUse::OpenFailed: return "open_failed";
    case LoaderUse::Empty: return "empty";
    case LoaderUse::OverLimit: return "over_limit";
    case LoaderUse::NoRoom: return "no_room";
  }
  return "not_sent";
}

struct UpdateJob::StreamRow {
  const char* file;
  size_t report;  // its file's place in the job's reports
  std::string_view command;
  HandshakeVariant handshake;
  StreamKind stream;
  // While the detector gets ready, a placeholder line and then the waiting
  // animation stand at the end of the log.
  bool waiting_animation;
  JobStatus file_status;       // its file cannot be used
  JobStatus not_ready_status;  // no 'C' after its command
  JobStatus transfer_status;   // the stream failed on the link

  // What the user sees of it. "{file}", "{command}" and "{again}" in these
  // texts are filled in when they are shown.
  //
  // The boxes about its file: their caption, and whether the box that says
  // the file cannot be opened shows the current file name (the firmware's,
  // as the original does) or "<file> File Open Fail.".
  std::string_view caption;
  bool box_shows_current_file;
  std::string_view empty_text;  // the file is empty: nothing to send
  std::string_view start_line;  // the detector is ready
  std::string_view end_line;    // after the closing command
  std::string_view failed;      // the failed stream's box begins so
  // Stopped on request: before the command, while the detector got ready,
  // during the stream ("<name> stopped before packet n ..." and
  // `stopped_after`).
  std::string_view stopped_before;
  std::string_view stopped_waiting;
  std::string_view stream_name;
  std::string_view stopped_after;

  // Null: the stream takes a file of any length. Else why this length is
  // refused ("" when it is not).
  std::string (UpdateJob::*size_refusal)(uint32_t length) const;
  // The percentage's divisor for a file of `length` bytes.
  uint32_t (UpdateJob::*divisor)(uint32_t length) const;
  TransferResult (UpdateJob::*send)(Transfer& transfer, ByteSource& source, uint32_t length,
                                    TransferReports& reports);
};

const UpdateJob::StreamRow UpdateJob::kFirmwareRow{
    .file = kFirmwareFile,
    .report = kFirmwareReport,
    .command = kFirmwareCommand,
    .handshake = HandshakeVariant::Firmware,
    .stream = StreamKind::Firmware,
    .waiting_animation = false,
    .file_status = JobStatus::FirmwareFile,
    .not_ready_status = JobStatus::FirmwareNotReady,
    .transfer_status = JobStatus::FirmwareTransfer,
    .caption = kStatusCaption,
    .box_shows_current_file = true,
    .empty_text = msg::kFirmwareEmpty,
    .start_line = msg::kFirmwareStartLine,
    .end_line = msg::kFirmwareEndLine,
    .failed = msg::kFirmwareFailed,
    .stopped_before = msg::kFirmwareStoppedBefore,
    .stopped_waiting = msg::kFirmwareStoppedWaiting,
    .stream_name = msg::kFirmwareStream,
    .stopped_after = "",
    .size_refusal = &UpdateJob::ImageSizeRefusal,
    .divisor = &UpdateJob::ImageSize,
    .send = &UpdateJob::SendFirmware,
};

const UpdateJob::StreamRow UpdateJob::kSoundRow{
    .file = kSoundFile,
    .report = kSoundReport,
    .command = kSoundCommand,
    .handshake = HandshakeVariant::Sound,
    .stream = StreamKind::Sound,
    .waiting_animation = true,
    .file_status = JobStatus::SoundFile,
    .not_ready_status = JobStatus::SoundNotReady,
    .transfer_status = JobStatus::SoundTransfer,
    .caption = kErrorCaption,
    .box_shows_current_file = false,
    .empty_text = msg::kSoundEmpty,
    .start_line = msg::kSoundStartLine,
    .end_line = msg::kSoundEndLine,
    .failed = msg::kSoundFailed,
    .stopped_before = msg::kSoundStoppedBefore,
    .stopped_waiting = msg::kSoundStoppedWaiting,
    .stream_name = msg::kSoundStream,
    .stopped_after = msg::kSoundStoppedAfter,
    .size_refusal = nullptr,
    .divisor = &UpdateJob::FileLength,
    .send = &UpdateJob::SendSound,
};

uint32_t StreamPercent(uint32_t bytes, uint32_t divisor) {
  if (divisor == 0) return 0;
  return static_cast<uint32_t>(bytes * 100u) / divisor;
}

std::string_view WaitFrame(int poll) {
  const int frame = (poll / 10 - 1) % static_cast<int>(msg::kWaitFrames.size());
  return msg::kWaitFrames[static_cast<size_t>(frame < 0 ? 0 : frame)];
}

UpdateJob::UpdateJob(DetectorSession& session, StatusView& view, Clock& clock, UpdateJobOptions options)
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

void UpdateJob::SetOnResult(std::function<void(const JobResult&)> on_result) {
  std::lock_guard lock(mutex_);
  on_result_ = std::move(on_result);
}

JobResult UpdateJob::Settle(JobResult result) {
  // Written by the firmware worker before the sound worker starts, and only
  // ever set: every end after it, whatever decides the status, carries it.
  result.settings_refused = settings_refused_;
  result.files = files_;
  result.loader = loader_;
  result.loader_note = loader_note_;
  if (!result_told_) {
    result_told_ = true;
    std::function<void(const JobResult&)> on_result;
    {
      std::lock_guard lock(mutex_);
      on_result = on_result_;
    }
    if (on_result) on_result(result);
  }
  return result;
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
  result = Settle(std::move(result));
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
  if (cause.ok()) cause = MakeError(ErrorCode::Stopped, std::string(msg::kUpdateContext));
  Finish({JobStatus::Stopped, cause, what});
}

std::string UpdateJob::PathOf(const char* name) const {
  if (options_.folder.empty()) return name;
  return Utf8FromPath(PathFromUtf8(options_.folder) / name);
}

void UpdateJob::LogComPort() {
  if (int32_t port = session_.DetectorPort.load(); port != 0) {
    view_.AppendLog(msg::FillSlots(msg::kComPortOpenLine, {{"{port}", std::to_string(port)}}));
  }
}

TransferReports UpdateJob::Reports(uint32_t divisor, StreamKind stream) {
  last_percent_ = 0;
  TransferReports reports;
  reports.ReportProgress = [this, divisor](uint32_t bytes) {
    // The last packet of a stream is counted whole, so the count can pass
    // the file's length (3072 of a 2,500-byte sound file: 122 %); nothing
    // beyond all of it is shown.
    const uint32_t percent = std::min<uint32_t>(StreamPercent(bytes, divisor), 100);
    if (percent > last_percent_) {
      last_percent_ = percent;
      view_.SetProgress(static_cast<int32_t>(percent));
    }
  };
  reports.ReportPacket = [this, divisor, stream](uint32_t bytes, bool first) {
    view_.ShowStatus({DownloadSizeLine(bytes), LogLine::Passing, !first});
    const auto percent = static_cast<int32_t>(std::min<uint32_t>(StreamPercent(bytes, divisor), 100));
    view_.ReportProgress({stream, bytes, divisor, percent});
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
    view_.ShowMessageBox(kPortNotOpenText, kStatusCaption, true);
    Finish({JobStatus::PortNotOpen, session_.comm.LinkError(), std::string(kPortNotOpenText)});
    return;
  }
  firmware_thread_ = std::thread([this] {
    // The worker takes the port over itself, so the GUI thread stays free to
    // serve a received text that the monitor may be handing over right now.
    if (!session_.comm.SuspendMonitor()) {
      view_.ShowMessageBox(msg::kMonitorBusyText, kErrorCaption, false);
      Finish({JobStatus::MonitorBusy, MakeError(ErrorCode::Busy, std::string(msg::kSuspendMonitorContext)),
              std::string(msg::kMonitorBusyText)});
      return;
    }
    FirmwareJob();
  });
}

void UpdateJob::FirmwareJob() {
  if (session_.connected.load() == 0) return Finish({JobStatus::NotConnected, {}, {}});
  TransferResult sent;
  if (!RunStream(kFirmwareRow, &sent)) return;
  view_.ClearLog();
  // Said after the clearing, so that it stays in view while the sound goes.
  settings_refused_ = sent.settings_refused;
  if (settings_refused_) view_.AppendLog(msg::kSettingsRefusedLine);

  std::lock_guard lock(mutex_);
  sound_thread_ = std::thread([this] { SoundJob(); });
}

void UpdateJob::SoundJob() {
  if (session_.connected.load() == 0) return Finish({JobStatus::NotConnected, {}, {}});
  TransferResult sent;
  if (!RunStream(kSoundRow, &sent)) return;
  if (settings_refused_) {
    // Not complete: the detector has the firmware and the sounds, but not
    // the settings it was sent. The log says so; no notice.
    return Finish({JobStatus::SettingsRefused, MakeError(ErrorCode::Refused, std::string(msg::kSettingsBlockContext)),
                   std::string(msg::kSettingsRefusedText)});
  }
  const JobResult done = Settle({JobStatus::Done, {}, {}});
  view_.ShowDownloadComplete();
  Finish(done);
}

void UpdateJob::ShowFileBox(const StreamRow& row) {
  const std::string text = row.box_shows_current_file ? session_.CurrentFile() : FileLine(row.file, msg::kOpenFail);
  view_.ShowMessageBox(text, row.caption, false);
}

bool UpdateJob::RunStream(const StreamRow& row, TransferResult* sent_out) {
  session_.SetCurrentFile(row.file);
  view_.SetProgress(0);
  view_.RepaintProgress();
  LogComPort();

  const std::string path = PathOf(row.file);
  UpdateFileReport& report = files_[row.report];
  // Held open until the stream's source is: where the system allows it, no
  // other program writes the file in between.
  std::unique_ptr<FileByteSource> measuring;
  uint32_t length = 0;
  if (Error error = OpenUpdateFile(path, row.file, &measuring, &length)) {
    ShowFileBox(row);
    Finish({row.file_status, error, error.Message()});
    return false;
  }
  report.size = length;
  view_.AppendLog(FileLine(row.file, msg::kOpenSuccess));
  view_.AppendLog(FileSizeLine(length));
  // An empty file has nothing to send (an empty firmware would leave the
  // detector blank, a sound header alone would tell it to drop its sounds)
  // and an empty sound file no size to measure progress by.
  std::string refusal = length == 0 ? Fill(row.empty_text, row.file, row.command) : std::string();
  if (refusal.empty() && row.size_refusal) refusal = (this->*row.size_refusal)(length);
  if (!refusal.empty()) {
    view_.ShowMessageBox(refusal, row.caption, false);
    Finish({row.file_status, MakeError(ErrorCode::Io, path), refusal});
    return false;
  }
  // The bytes the stream must send, before the detector hears anything.
  MeasuredFile measured;
  if (Error error = measuring->Measure(&measured)) {
    ShowFileBox(row);
    Finish({row.file_status, error, error.Message()});
    return false;
  }
  report.sha256 = HexOf(measured.sha256);

  if (StopRequested()) {
    FinishStopped(Fill(row.stopped_before, row.file, row.command));
    return false;
  }
  Transfer transfer(session_.comm, clock_, options_.limits, options_.stop);
  TransferReports reports = Reports((this->*row.divisor)(length), row.stream);
  if (row.waiting_animation) {
    reports.OnHandshakePoll = [this](int poll) {
      view_.ReplaceLastLog(WaitFrame(poll), LogLine::Passing);
    };
  }
  const Error sent_command = transfer.SendCommand(row.command);
  if (row.waiting_animation) view_.AppendLog(msg::kWaitPlaceholder, LogLine::Passing);
  HandshakeStats handshake;
  if (sent_command || !transfer.AwaitReceiverReady(row.command, row.handshake, reports, &handshake)) {
    if (StopRequested() && !sent_command && handshake.error.ok()) {
      FinishStopped(Fill(row.stopped_waiting, row.file, row.command));
      return false;
    }
    view_.AppendLog(msg::kErrorLine);
    // What the write met, or the detector's silence with the facts ("asked
    // 34 times in 11 s").
    const Error cause = sent_command ? sent_command : handshake.error;
    if (cause.code == ErrorCode::DeviceLost) {
      const Error lost = cause.Within(msg::kDownloadFailed);
      view_.ShowMessageBox(lost.Message(), kErrorCaption, false);
      Finish({row.transfer_status, lost, lost.Message()});
      return false;
    }
    Finish({row.not_ready_status, cause, cause.Message()});
    return false;
  }
  view_.ShowStatus({row.start_line, LogLine::Lasting, row.waiting_animation});

  // The file measured above, unchanged, or nothing at all.
  std::unique_ptr<FileByteSource> source;
  if (Error error = FileByteSource::Reopen(path, row.file, measured, &source)) {
    view_.AppendLog(msg::kErrorLine);
    ShowFileBox(row);
    Finish({row.file_status, error, error.Message()});
    return false;
  }
  measuring.reset();
  const TransferResult sent = (this->*row.send)(transfer, *source, length, reports);
  report.sent = sent.data_sent;
  if (sent.error.code == ErrorCode::Stopped) {
    FinishStopped(msg::FillSlots(msg::kStreamStopped, {{"{stream}", row.stream_name},
                                                       {"{cause}", sent.error.Cause()},
                                                       {"{after}", row.stopped_after},
                                                       {"{again}", msg::kUpdateAgain}}),
                  sent.error);
    return false;
  }
  if (sent.error) {
    view_.AppendLog(msg::kErrorLine);
    const Error failed = sent.error.Within(row.failed);
    view_.ShowMessageBox(failed.Message(), kErrorCaption, false);
    Finish({sent.source_failed ? row.file_status : row.transfer_status, failed, failed.Message()});
    return false;
  }
  view_.AppendLog(row.end_line);
  source.reset();
  view_.SetProgress(100);
  *sent_out = sent;
  return true;
}

std::string UpdateJob::ImageSizeRefusal(uint32_t length) const {
  // An image larger than the detector's would run over it: refused before
  // the command goes.
  const uint32_t image_bytes = session_.model.ModelImageSize / 1024 * 1024;
  if (length <= image_bytes) return {};
  return msg::FillSlots(msg::kImageTooLarge, {{"{file}", kFirmwareFile}, {"{bytes}", std::to_string(image_bytes)}});
}

uint32_t UpdateJob::ImageSize(uint32_t) const { return session_.model.ModelImageSize; }

uint32_t UpdateJob::FileLength(uint32_t length) const { return length; }

TransferResult UpdateJob::SendFirmware(Transfer& transfer, ByteSource& source, uint32_t length,
                                       TransferReports& reports) {
  reports.OpenLoader = [this, length] { return OpenLoader(length); };
  auto read_settings = [this] { return session_.Settings(); };
  const TransferResult sent =
      transfer.SendFirmwareStream(source, length, session_.model.ModelImageSize, read_settings, reports);
  if (sent.loader_sent) {
    loader_ = LoaderUse::Sent;
    loader_note_.clear();
    files_[kLoaderReport].sent = true;
  }
  return sent;
}

TransferResult UpdateJob::SendSound(Transfer& transfer, ByteSource& source, uint32_t length,
                                    TransferReports& reports) {
  return transfer.SendSoundStream(source, length, reports);
}

void UpdateJob::SetLoader(LoaderUse use, std::string note) {
  loader_ = use;
  loader_note_ = std::move(note);
}

std::unique_ptr<ByteSource> UpdateJob::OpenLoader(uint32_t firmware_length) {
  session_.SetCurrentFile(kLoaderFile);
  const std::string loader_path = PathOf(kLoaderFile);
  // A cause that does not name the file itself is said after its name.
  auto unusable = [](const Error& error) {
    return error.context.empty() ? error.Cause() : LoaderNote(msg::kLoaderUnusable, error.Cause());
  };
  std::unique_ptr<FileByteSource> measuring;
  uint32_t loader_length = 0;
  if (Error error = OpenUpdateFile(loader_path, kLoaderFile, &measuring, &loader_length)) {
    if (error.code == ErrorCode::NotFound) {
      SetLoader(LoaderUse::Missing, LoaderNote(msg::kLoaderMissing));
    } else {
      SetLoader(LoaderUse::OpenFailed, unusable(error));
    }
    return nullptr;
  }
  files_[kLoaderReport].size = loader_length;
  view_.AppendLog(FileLine(kLoaderFile, msg::kOpenSuccess));
  view_.AppendLog(msg::kLoaderPlaceholder, LogLine::Passing);
  if (loader_length >= kLoaderSizeLimit) {
    SetLoader(LoaderUse::OverLimit,
              msg::FillSlots(msg::kLoaderOverLimit, {{"{file}", kLoaderFile}, {"{bytes}", std::to_string(loader_length)}}));
    return nullptr;
  }
  MeasuredFile measured;
  std::unique_ptr<FileByteSource> loader;
  Error failed = measuring->Measure(&measured);
  if (!failed) failed = FileByteSource::Reopen(loader_path, kLoaderFile, measured, &loader);
  if (failed) {
    // The firmware goes without it, as without a loader file; the log says
    // so above the placeholder that the next size line replaces.
    view_.ReplaceLastLog(FileLine(kLoaderFile, msg::kOpenFail), LogLine::Lasting);
    view_.AppendLog(msg::kLoaderPlaceholder, LogLine::Passing);
    SetLoader(LoaderUse::OpenFailed, unusable(failed));
    return nullptr;
  }
  files_[kLoaderReport].sha256 = HexOf(measured.sha256);
  if (loader_length == 0) {
    SetLoader(LoaderUse::Empty, LoaderNote(msg::kLoaderEmpty));
  } else if (std::string no_room = NoRoomForLoader(firmware_length, session_.model.ModelImageSize);
             !no_room.empty()) {
    SetLoader(LoaderUse::NoRoom, std::move(no_room));
  } else {
    // Until its last packet is acknowledged.
    SetLoader(LoaderUse::NotSent, LoaderNote(msg::kLoaderNotSentWhole));
  }
  return loader;
}

}  // namespace quorvan
