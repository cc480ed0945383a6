#include "app/controller.h"

#include "comm/clock.h"
#include "comm/discovery.h"
#include "comm/serial_port.h"
#include "device/identity.h"
#include "device/message_boxes.h"
#include "device/settings.h"
#include "device/view.h"

namespace quorvan {

DetectorController::DetectorController(std::unique_ptr<SerialPort> port) : port_(port.get()) {
  comm_ = std::make_unique<CComm>(std::move(port), ports_);
  session_ = std::make_unique<DetectorSession>(*comm_, ports_);
}

DetectorController::~DetectorController() {
  // Closing the port ends a running job's waits at once, so the join that
  // destroying the job makes is short; the session refers to the port
  // object, and the port object to the table.
  Shutdown();
  std::unique_ptr<UpdateJob> job;
  {
    std::lock_guard lock(mutex_);
    job = std::move(job_);
  }
  job.reset();
  session_.reset();
  comm_.reset();
}

void DetectorController::Shutdown() { comm_->Shutdown(); }

std::optional<uint8_t> DetectorController::EnterPort(const std::string& path) { return ports_.Enter(path); }

Error DetectorController::OpenPort(const std::string& path, CommOwner* owner) {
  const std::optional<uint8_t> number = EnterPort(path);
  if (!number) return MakeError(ErrorCode::Io, "open " + path + ": no free port number");
  owner_.store(owner);
  session_->DetectorPort = *number;
  session_->port_settings = {*number, kDetectorSpeed};
  // ConnectDetector reports a failed open with a message box; whoever opens
  // the port alone words the failure from the port's error instead.
  NullView view;
  ConnectDetector(*session_, view, this);
  if (session_->connected.load() == 0) {
    Error error = comm_->LinkError();
    if (error.ok()) error = MakeError(ErrorCode::Io, "open " + path);
    return error;
  }
  return Ok();
}

DetectorController::Identification DetectorController::Identify(const std::string& path) {
  Identification id;
  if (Error open_error = OpenPort(path)) {
    id.exit_code = ExitForOpenError(open_error);
    id.message = open_error.Message();
    return id;
  }
  QueryStats stats;
  id.frame = QueryIdentity(*comm_, &stats);
  if (id.frame) return id;
  id.exit_code = kExitNoReply;
  const Error link_error = comm_->LinkError();
  if (link_error.code == ErrorCode::DeviceLost) id.exit_code = kExitDeviceLost;
  if (link_error) {
    id.message = link_error.Message();
  } else if (stats.write_error) {
    id.message = stats.write_error.Message();
  } else {
    id.message = "no valid identity reply from " + path + " (asked " + std::to_string(stats.requests) + " times)";
  }
  return id;
}

const OpeningResult& DetectorController::RunOpening(View& view, const OpeningSetup& setup) {
  if (opened_) return opening_;
  opened_ = true;
  return Open(view, setup, true);
}

const OpeningResult& DetectorController::RunOpeningAgain(View& view, const OpeningSetup& setup) {
  if (!opened_ || TransferRunning()) return opening_;
  // The identity reply is parsed as a frame again, not handed on as text.
  comm_->SetReceiveAsText(false);
  return Open(view, setup, false);
}

const OpeningResult& DetectorController::Open(View& view, const OpeningSetup& setup, bool prepare_window) {
  owner_.store(setup.owner);
  clock_ = setup.clock;
  recover_chosen_ = false;  // chosen for the detector that was there
  for (const std::string& line : setup.startup_lines) view.AppendLog(line);
  OpeningOptions options;
  options.find_port = setup.find_port;
  options.owner = this;
  options.clock = setup.clock;
  options.prepare_window = prepare_window;
  opening_ = RunOpeningSequence(*session_, view, options);
  if (setup.log_open_failure && session_->DetectorPort.load() != 0 && !opening_.port_open) {
    if (Error why = comm_->LinkError()) {
      session_->LogLineAdded();
      view.AppendLog(why.Message());
    }
  }
  return opening_;
}

void DetectorController::SelectSetting(int list_id, int pos) { OnSettingSelected(*session_, list_id, pos); }

void DetectorController::SetApplySettings(View& view, bool ticked) { OnSettingsCheckClicked(*session_, view, ticked); }

bool DetectorController::NeedsRecoverChoice() const { return comm_->IsOpen() && !opening_.frame; }

bool DetectorController::AskToRecover(View& view) {
  if (!NeedsRecoverChoice() || recover_chosen_) return true;
  recover_chosen_ = view.AskYesNo(kRecoverQuestionText, kRecoverQuestionCaption);
  return recover_chosen_;
}

bool DetectorController::StartDownload(StatusView& view, UpdateJobOptions options,
                                       std::function<void(const JobResult&)> on_finished) {
  // A port that is not open goes on to the job, which says so as it always
  // has; one that is open but did not answer gets nothing unless chosen.
  if (NeedsRecoverChoice() && !recover_chosen_) return false;
  UpdateJob* job = nullptr;
  {
    std::lock_guard lock(mutex_);
    // One download per run: the button stays disabled after it.
    if (job_) return false;
    Clock& clock = clock_ != nullptr ? *clock_ : SystemClock();
    job_ = std::make_unique<UpdateJob>(*session_, view, clock, std::move(options));
    job = job_.get();
  }
  job->SetOnFinished([this, on_finished = std::move(on_finished)](const JobResult& result) {
    {
      std::lock_guard lock(mutex_);
      download_result_ = result;
    }
    SetTransferRunning(false);
    if (on_finished) on_finished(result);
    {
      std::lock_guard lock(mutex_);
      download_ended_ = true;
    }
    download_ended_cv_.notify_all();
  });
  SetTransferRunning(true);
  job->StartDownload();
  return true;
}

bool DetectorController::TransferRunning() const {
  std::lock_guard lock(mutex_);
  return transfer_running_;
}

void DetectorController::SetTransferRunning(bool running) {
  std::function<void()> on_ended;
  {
    std::lock_guard lock(mutex_);
    transfer_running_ = running;
    if (!running) on_ended = on_transfer_ended_;
  }
  if (on_ended) on_ended();
}

void DetectorController::SetOnTransferEnded(std::function<void()> on_ended) {
  std::lock_guard lock(mutex_);
  on_transfer_ended_ = std::move(on_ended);
}

JobResult DetectorController::DownloadResult() const {
  std::lock_guard lock(mutex_);
  return download_result_;
}

JobResult DetectorController::WaitForDownload() {
  std::unique_lock lock(mutex_);
  download_ended_cv_.wait(lock, [&] { return job_ == nullptr || download_ended_; });
  return download_result_;
}

void DetectorController::OnCommText(std::span<const uint8_t> text) {
  if (CommOwner* owner = owner_.load()) owner->OnCommText(text);
}

void DetectorController::OnCommLost(const Error& error) {
  session_->LogLineAdded();
  if (CommOwner* owner = owner_.load()) owner->OnCommLost(error);
}

}  // namespace quorvan
