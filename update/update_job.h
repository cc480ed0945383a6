#pragma once
// The update job behind the download button: the firmware (with the loader and
// the settings block) on one worker thread, then the sound data on a second.
// It shows what it does through a StatusView: status lines, progress,
// message boxes and, after a complete update, the download-complete notice.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "comm/error.h"
#include "device/view.h"
#include "update/transfer.h"

namespace quorvan {

class Clock;
class StopRequest;
struct DetectorSession;

inline constexpr const char* kFirmwareFile = "VRGpsFW.bin";
inline constexpr const char* kLoaderFile = "VRGpsBOOT.bin";
inline constexpr const char* kSoundFile = "VRSound.bin";
// A loader this large or larger would not fit its place in the image.
inline constexpr uint32_t kLoaderSizeLimit = 0x6000;

enum class JobStatus {
  Done,              // both streams sent, notice shown
  SettingsRefused,   // both streams sent, but the detector refused the
                     // settings block: no notice
  Running,
  PortNotOpen,       // download pressed while the port is not open
  NotConnected,      // the job found the connected flag at 0
  MonitorBusy,       // the monitor thread did not let go of the port
  FirmwareFile,      // firmware file missing, unreadable, empty, too large, or
                     // changed while it was sent (the stream stopped there)
  FirmwareNotReady,  // no 'C' after "up"
  FirmwareTransfer,  // the firmware stream failed (no reply, NAK cap, device lost)
  SoundFile,         // sound file missing, unreadable, empty, or changed
  SoundNotReady,     // no 'C' after "sd"
  SoundTransfer,     // the sound stream failed
  Stopped,           // stopped on request between two writes; the message says how far it got
};

// What became of one update file in a job.
struct UpdateFileReport {
  std::string name;              // "VRGpsFW.bin"
  std::optional<uint64_t> size{};  // as measured; nothing: the job did not measure it
  std::string sha256{};          // lower-case hex of the bytes measured; empty: not read whole
  // Every byte of it went out in packets the detector acknowledged, and they
  // were the bytes measured.
  bool sent = false;
};
// The firmware's, the loader's and the sound's, in that order.
using UpdateFileReports = std::array<UpdateFileReport, 3>;
// The three files as a job that has not reached them leaves them.
UpdateFileReports UnreachedUpdateFiles();

// What became of the loader. Without one an update is still complete (its
// place in the image stays fill), but not the update the files describe.
enum class LoaderUse {
  NotSent,     // the update ended before the loader went out whole
  Sent,        // placed from image block 204, its last packet acknowledged
  Missing,     // no loader file
  OpenFailed,  // there, but it could not be opened, read, or opened again as measured
  Empty,       // 0 bytes: block 204 stays a plain fill block
  OverLimit,   // kLoaderSizeLimit bytes or more
  NoRoom,      // the firmware takes block 204, or the image ends before it
};
// How the JSON result and the history name it: "sent", "missing", ...
const char* LoaderUseName(LoaderUse use);

struct JobResult {
  JobStatus status = JobStatus::Running;
  Error error;          // the cause, where there is one
  // What went wrong, its cause named once ("Firmware download failed:
  // packet 3: no reply within 10 s"); empty for Done.
  std::string message;
  // The detector answered the settings packet with NAK. Also set when a
  // later failure of the sound stream decides the status.
  bool settings_refused = false;
  UpdateFileReports files = UnreachedUpdateFiles();
  LoaderUse loader = LoaderUse::NotSent;
  // Why the image went without the loader ("VRGpsBOOT.bin missing"); empty
  // when it was sent, or the update ended before the loader's turn.
  std::string loader_note{};
};

struct UpdateJobOptions {
  std::string folder;  // where the update files are; empty: the current folder
  TransferLimits limits;
  // Looked at before each write; once requested the job ends as Stopped.
  const StopRequest* stop = nullptr;
};

// Percentage of a stream: bytes x 100 / divisor in unsigned 32-bit arithmetic
// (the product wraps, the remainder is dropped). 0 for a divisor of 0.
uint32_t StreamPercent(uint32_t bytes, uint32_t divisor);

// The waiting animation shown while the sound job waits for the detector.
std::string_view WaitFrame(int poll);

class UpdateJob {
 public:
  UpdateJob(DetectorSession& session, StatusView& view, Clock& clock, UpdateJobOptions options = {});
  ~UpdateJob();  // waits for the workers to end
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // The download button's handler: returns at once; the workers do the rest.
  // A download can be started once per job object.
  void StartDownload();

  bool Running() const;
  // Blocks until the job has ended (for the CLI and tests; never on a GUI thread).
  JobResult Wait();
  // Called on the worker thread when the job ends, whatever the outcome.
  void SetOnFinished(std::function<void(const JobResult&)> on_finished);
  // Called on the worker thread once the outcome is settled, before anything
  // more is shown: for a whole update before the completion notice, which
  // stands until the user closes it; for any other end just before
  // on_finished. What must be kept of the update is kept here, so that it
  // neither waits on the user nor is lost while the notice stands.
  void SetOnResult(std::function<void(const JobResult&)> on_result);

 private:
  // One stream of the update: its file, command and handshake, what the user
  // sees of it, and the steps only the firmware has. The rows are in
  // update_job.cpp.
  struct StreamRow;
  static const StreamRow kFirmwareRow;
  static const StreamRow kSoundRow;

  void FirmwareJob();
  void SoundJob();
  // Runs `row`'s stream from the first opening of its file through its
  // closing command. False when it ended early: the job has then finished.
  bool RunStream(const StreamRow& row, TransferResult* sent);
  // The box that tells the user the stream's file could not be used.
  void ShowFileBox(const StreamRow& row);

  // The firmware's extras: a file that fits the detector's image, progress
  // measured against the image, the loader in the fill and the settings block.
  std::string ImageSizeRefusal(uint32_t length) const;
  uint32_t ImageSize(uint32_t length) const;
  TransferResult SendFirmware(Transfer& transfer, ByteSource& source, uint32_t length,
                              TransferReports& reports);
  std::unique_ptr<ByteSource> OpenLoader(uint32_t firmware_length);
  // What became of the loader so far; `note` says why the image goes
  // without it, should the update end complete.
  void SetLoader(LoaderUse use, std::string note);
  // The sound's: progress measured against its own length.
  uint32_t FileLength(uint32_t length) const;
  TransferResult SendSound(Transfer& transfer, ByteSource& source, uint32_t length, TransferReports& reports);

  // Every end of the job goes through here; a refused settings block is part
  // of every result after it.
  void Finish(JobResult result);
  bool StopRequested() const;
  // Ends the job as Stopped; `what` says how far the update got.
  void FinishStopped(const std::string& what, Error cause = {});
  TransferReports Reports(uint32_t divisor, StreamKind stream);
  std::string PathOf(const char* name) const;
  void LogComPort();

  DetectorSession& session_;
  StatusView& view_;
  Clock& clock_;
  UpdateJobOptions options_;
  uint32_t last_percent_ = 0;  // per stream; touched by the running worker only
  bool settings_refused_ = false;  // written by the firmware worker before it starts the sound worker
  // What became of the files: the firmware's and the loader's written by the
  // firmware worker before it starts the sound worker, the sound's by that.
  UpdateFileReports files_ = UnreachedUpdateFiles();
  LoaderUse loader_ = LoaderUse::NotSent;
  std::string loader_note_;

  mutable std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool started_ = false;
  bool finished_ = false;
  JobResult result_;
  std::function<void(const JobResult&)> on_finished_;
  std::function<void(const JobResult&)> on_result_;
  bool result_told_ = false;  // worker threads only: on_result_ has been called
  // `result` with what the job knows of its files and loader; tells
  // on_result_ of it the first time.
  JobResult Settle(JobResult result);
  std::thread firmware_thread_;
  std::thread sound_thread_;
};

}  // namespace quorvan
