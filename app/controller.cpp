#include "app/controller.h"

#include "app/detector_watcher.h"
#include "app/history.h"
#include "app/messages.h"
#include "update/messages.h"

#include "comm/clock.h"
#include "comm/discovery.h"
#include "comm/serial_port.h"
#include "device/identity.h"
#include "device/messages.h"
#include "device/settings.h"
#include "device/view.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;

DetectorController::DetectorController(std::unique_ptr<SerialPort> port) : port_(port.get()) {
  comm_ = std::make_unique<CComm>(std::move(port), ports_);
  session_ = std::make_unique<DetectorSession>(*comm_, ports_);
}

DetectorController::~DetectorController() {
  // The watcher only posts to the owner's thread: its join is short.
  EndSession();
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

void DetectorController::EndPortNow() { port_->Close(); }

std::optional<uint8_t> DetectorController::EnterPort(const std::string& path) { return ports_.Enter(path); }

Error DetectorController::OpenPort(const std::string& path, CommOwner* owner) {
  const std::optional<uint8_t> number = EnterPort(path);
  if (!number) return MakeError(ErrorCode::Io, FillSlots(msg::kNoFreePortNumber, {{"{port}", path}}));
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
    id.message = FillSlots(msg::kNoIdentityAsked, {{"{port}", path}, {"{count}", std::to_string(stats.requests)}});
  }
  return id;
}

const OpeningResult& DetectorController::RunOpening(View& view, const OpeningSetup& setup) {
  if (opened_) return opening_;
  opened_ = true;
  return Open(view, setup);
}

const OpeningResult& DetectorController::RunOpeningAgain(View& view, const OpeningSetup& setup) {
  if (!opened_ || TransferRunning()) return opening_;
  // The identity reply is parsed as a frame again, not handed on as text.
  comm_->SetReceiveAsText(false);
  return Open(view, setup);
}

const OpeningResult& DetectorController::Open(View& view, const OpeningSetup& setup) {
  owner_.store(setup.owner);
  clock_ = setup.clock;
  recover_chosen_ = false;  // chosen for the detector that was there
  for (const std::string& line : setup.startup_lines) view.AppendLog(line);
  OpeningOptions options;
  options.find_port = setup.find_port;
  options.owner = this;
  options.clock = setup.clock;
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
  // From here on the port is the job's: no opening may come between.
  StopWatching();
  const auto time = std::chrono::system_clock::now();
  const auto started = std::chrono::steady_clock::now();
  // Read while the detector is there: it restarts after the update.
  const std::string port = ports_.PathOf(static_cast<uint8_t>(session_->DetectorPort.load())).value_or("");
  std::string usb_serial = history_ && !port.empty() ? history_->UsbSerialNumber(port) : std::string();
  UpdateJob* job = nullptr;
  {
    std::lock_guard lock(mutex_);
    // One download per run: the button stays disabled after it.
    if (job_) return false;
    Clock& clock = clock_ != nullptr ? *clock_ : SystemClock();
    job_ = std::make_unique<UpdateJob>(*session_, view, clock, std::move(options));
    job = job_.get();
  }
  // Kept as soon as the outcome is known: a whole update's notice waits for
  // the user, who may end the program instead.
  job->SetOnResult([this, &view, time, started, usb_serial = std::move(usb_serial)](const JobResult& result) {
    if (history_) KeepDownload(result, time, started, usb_serial, view);
  });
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

void DetectorController::KeepDownload(const JobResult& result, std::chrono::system_clock::time_point time,
                                      std::chrono::steady_clock::time_point started, const std::string& usb_serial,
                                      StatusView& view) {
  UpdateRecord record;
  record.time = time;
  record.port = ports_.PathOf(static_cast<uint8_t>(session_->DetectorPort.load())).value_or("");
  record.usb_serial = usb_serial;
  if (opening_.frame) record.before = IdentityRecordOf(*opening_.frame);
  record.settings_block = session_->Settings();
  RecordJobFiles(record, result);
  const UpdateOutcome outcome = OutcomeOf(result);
  CompleteRecord(record, outcome.exit_code, outcome.status, outcome.message, started);
  if (std::optional<std::string> warning = KeepInHistory(*history_, record)) view.AppendLog(*warning);
}

void DetectorController::SetSessionLink(SessionLink link, Post post, System* history) {
  link_ = std::move(link);
  post_ = std::move(post);
  history_ = history;
}

OpeningSetup DetectorController::SessionSetup(std::vector<std::string> startup_lines) const {
  OpeningSetup setup;
  setup.find_port = link_->find_port;
  setup.startup_lines = std::move(startup_lines);
  setup.owner = session_owner_;
  setup.clock = link_->clock;
  return setup;
}

const OpeningResult& DetectorController::OpenSession(View& view, CommOwner* owner) {
  if (opened_ || !link_) return opening_;
  session_view_ = &view;
  session_owner_ = owner;
  // Made before the opening looks: a detector that comes while it runs still
  // wakes it, and a port that would not open is not tried again until
  // something changes.
  std::unique_ptr<DetectorWatch> watch = link_->make_watch && !session_ended_ ? link_->make_watch() : nullptr;
  RunOpening(view, SessionSetup(link_->startup_lines));
  if (!comm_->IsOpen()) StartWatching(std::move(watch));
  return opening_;
}

void DetectorController::WatchAgain() {
  // Lost in the middle of an opening: the opening's end decides.
  if (reopening_) return;
  StartWatching(nullptr);
}

void DetectorController::StartWatching(std::unique_ptr<DetectorWatch> made) {
  if (watcher_ || session_ended_ || !link_ || !link_->make_watch || !post_ || session_view_ == nullptr ||
      TransferRunning()) {
    return;
  }
  const bool look_first = made == nullptr;
  // Made before the watcher's first look, so that a detector that comes in
  // between is not missed.
  if (look_first) made = link_->make_watch();
  if (!made) return;
  watcher_ = std::make_unique<DetectorWatcher>(std::move(made));
  WatchRules rules;
  rules.look_first = look_first;
  rules.poll_without_watch = kSessionLookWithoutWatch;
  watcher_->Start(
      [this] {
        post_([this] { LookForDetector(); });
        return WatchLook{};
      },
      rules);
}

void DetectorController::StopWatching() {
  if (!watcher_) return;
  // The watcher only posts to the owner's thread, never waits for it: the
  // join is short.
  watcher_->Stop();
  watcher_.reset();
}

void DetectorController::EndSession() {
  session_ended_ = true;
  StopWatching();
}

void DetectorController::LookForDetector() {
  // Looks posted before the watcher stopped find it stopped.
  if (!watcher_ || session_ended_ || TransferRunning()) return;
  // An opening's modal windows run the looks posted meanwhile: one is made
  // when it has ended.
  if (reopening_) {
    look_again_ = true;
    return;
  }
  const std::function<std::string()>& find = link_->find_arrived_port ? link_->find_arrived_port : link_->find_port;
  const std::string port = find ? find() : std::string();
  if (port.empty()) return;
  // The boxes take each identity in front of what they hold: they show only
  // this detector's.
  session_view_->ClearInfoBoxes();
  reopening_ = true;
  look_again_ = false;
  RunOpeningAgain(*session_view_, SessionSetup({DetectorConnectedLine(port)}));
  reopening_ = false;
  if (comm_->IsOpen()) {
    StopWatching();
    return;
  }
  // A port that would not open (not yet ours, say) is tried again when the
  // watch, in place all along, sees something change.
  if (look_again_) post_([this] { LookForDetector(); });
}

void DetectorController::OnCommText(std::span<const uint8_t> text) {
  if (CommOwner* owner = owner_.load()) owner->OnCommText(text);
}

void DetectorController::OnCommLost(const Error& error) {
  session_->LogLineAdded();
  if (CommOwner* owner = owner_.load()) owner->OnCommLost(error);
  // Lost while idle: a window's session waits for it to come back. Lost in
  // a transfer: the job says how it ended, and the port stays as it left it.
  if (post_) post_([this] { WatchAgain(); });
}

}  // namespace quorvan
