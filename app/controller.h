#pragma once
// DetectorController: the detector side of a front end. It owns the port
// table, the serial port object, the session and the update job; it runs the
// opening sequence and the download, and says whether a transfer runs. The Qt
// window, the command-line tool and any later front end drive this one object
// and only draw what it shows them through their views, so they cannot drift
// apart. No window system and no OS type: the serial port comes from the
// front end (the platform seam, or a fake in tests).
//
// Threads: everything is called on the owner's thread (the GUI thread, the
// CLI's main thread), except TransferRunning(), DownloadResult() and
// SetTransferRunning(), which any thread may call. The job reports on its
// workers: the views must accept calls from them, and the front end's
// on_finished runs there (or on the owner's thread, when the download ends
// before a worker starts).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/timing.h"
#include "app/outcome.h"
#include "app/received_text.h"
#include "app/session_start.h"
#include "comm/comm.h"
#include "comm/error.h"
#include "comm/port_table.h"
#include "device/opening.h"
#include "device/session.h"
#include "update/update_job.h"

namespace quorvan {

class Clock;
class DetectorWatch;
class DetectorWatcher;
class SerialPort;
class System;
class StatusView;
class View;

// How the opening finds its detector and what it says before and after.
struct OpeningSetup {
  // Finds the detector's port (discovery, or the port given): its name as a
  // serial port opens it; empty: none.
  std::function<std::string()> find_port;
  // Start-up advice for the status log, shown before the opening's own lines.
  std::vector<std::string> startup_lines;
  // A port that was there but would not open: the log says why after the
  // opening (the message box only says that it failed). A front end that
  // words the failure itself leaves it off.
  bool log_open_failure = true;
  // Receives the serial monitor's text once the receive path is in text
  // mode, and hears of a port that went away.
  CommOwner* owner = nullptr;
  Clock* clock = nullptr;  // fixed pauses; SystemClock() when null
};


class DetectorController : private CommOwner {
 public:
  explicit DetectorController(std::unique_ptr<SerialPort> port);
  // Closes the port (which ends a running job's waits) and waits for the
  // job's workers. A front end whose owner thread serves the views' calls
  // releases them before (the window's StopServingOtherThreads).
  ~DetectorController() override;
  DetectorController(const DetectorController&) = delete;
  DetectorController& operator=(const DetectorController&) = delete;

  PortTable& Ports() { return ports_; }
  // Whether the detector's port is open, and why it last went wrong.
  bool PortOpen() const { return comm_->IsOpen(); }
  Error LinkError() const { return comm_->LinkError(); }
  CComm& Comm() { return *comm_; }
  DetectorSession& Session() { return *session_; }

  // --- Opening ---

  // Enters `path` in the port table (nothing when the table is full).
  std::optional<uint8_t> EnterPort(const std::string& path);
  // Enters `path` and opens the port on it as the opening would, without the
  // rest of the opening. The error names the port and the cause ("open
  // /dev/ttyACM0: busy (held by another program)").
  Error OpenPort(const std::string& path, CommOwner* owner = nullptr);

  // --- Identity ---

  // The identity request on `path` as `info`, `settings` and the check after
  // an update ask it: the port opened (entered in the table), the request
  // made, the reply judged. Nothing but the request goes to the port.
  struct Identification {
    std::optional<ReplyFrame> frame;  // the valid reply
    ExitCode exit_code = kExitOk;     // else why not: kExitPortOpen, kExitDeviceLost, kExitNoReply
    std::string message;              // and in words
  };
  Identification Identify(const std::string& path);

  // The opening sequence, once: what the main window does before it is first
  // shown. Later calls return the first result and do nothing.
  const OpeningResult& RunOpening(View& view, const OpeningSetup& setup);
  // The opening sequence again, without the window's preparation, for a
  // detector that came after the first (none then, or one that went away):
  // the port is opened anew and the identity asked for again. Nothing, and
  // the last result, while a transfer runs or before the first opening.
  const OpeningResult& RunOpeningAgain(View& view, const OpeningSetup& setup);
  bool Opened() const { return opened_; }
  const OpeningResult& Opening() const { return opening_; }

  // --- Settings panel ---
  void SelectSetting(int list_id, int pos);
  void SetApplySettings(View& view, bool ticked);

  // --- Download ---

  // Whether the detector on the open port answered the identity request
  // (with the build's model, or the download is blocked anyway). Nothing but
  // that request goes to a port that did not, unless the user chose to
  // recover it: a detector whose last update stopped halfway may not answer,
  // but neither does a device that is not a detector at all.
  bool NeedsRecoverChoice() const;
  // The command line's --recover: the detector is to be updated although it
  // did not answer. Holds until the next opening.
  void ChooseRecover() { recover_chosen_ = true; }
  // The window's download click: asks the user (kRecoverQuestionText) when
  // the detector did not answer and nobody has chosen yet. True when the
  // download may be started.
  bool AskToRecover(View& view);

  // The download button: starts the update job, once per controller (false,
  // and nothing done, after the first, and while NeedsRecoverChoice() and no
  // recovery was chosen). `on_finished` runs when it has ended, after
  // everything it showed, with its outcome. The job pauses on the opening's
  // clock.
  bool StartDownload(StatusView& view, UpdateJobOptions options,
                     std::function<void(const JobResult&)> on_finished = {});
  // Whether a download has started and not ended. Closing the front end now
  // could leave the detector without a working firmware.
  bool TransferRunning() const;
  // For a front end that runs a transfer of its own: the same state, and the
  // same report when it ends.
  void SetTransferRunning(bool running);
  // Called with false when a transfer ends (on the thread that ended it).
  void SetOnTransferEnded(std::function<void()> on_ended);
  // The job's outcome once it has ended (status Running before).
  JobResult DownloadResult() const;
  // Blocks until the download has ended and its end has been reported
  // (TransferRunning() false, on_finished run); never on a GUI thread. The
  // job's every wait is bounded, so this is too. The result at once when
  // none was started.
  JobResult WaitForDownload();

  // Closes the port now; the job's waits end. Idempotent.
  void Shutdown();
  // For a program that ends at once (a stop signal outside a transfer), any
  // thread: the port's own close, under its handle's lock, puts the line
  // settings back and lets go of the exclusive hold; it wakes the calls
  // inside and waits only for them to leave. Nothing else of the session is
  // touched (its threads may hold its locks). Idempotent.
  void EndPortNow();

  // --- A window's session ---
  //
  // A window hands the controller the link its start-up made and a way to
  // run a call on the window's own thread; the controller then opens the
  // detector, waits for one while none is open (at start-up, and after one
  // went away while idle), opens it when it comes, and records the download
  // in the history. All on the window's thread, but for the watcher's own.

  // Runs `call` on the owner's thread, later; never after the controller is
  // gone (a window drops what is posted once it has let go of it).
  using Post = std::function<void(std::function<void()> call)>;
  // Once, before OpenSession. `history`: where the download is recorded;
  // null, nowhere.
  void SetSessionLink(SessionLink link, Post post, System* history = nullptr);
  bool HasSessionLink() const { return link_.has_value(); }
  const SessionLink& Link() const { return *link_; }
  // Where the update files (and the sound tool beside them) are looked for;
  // empty, before a link too: the current folder.
  std::string UpdateFolder() const { return link_ ? link_->update_folder : std::string(); }
  // The opening with the link, as the window is first shown: its messages
  // and the monitor's text go to `owner`. While no detector is open after
  // it, and after one went away while idle, the session waits for one.
  const OpeningResult& OpenSession(View& view, CommOwner* owner);
  // On the owner's thread, after the port went away: wait for a detector
  // to come back. Nothing while a transfer runs or an opening is under way.
  void WatchAgain();
  // The session stops waiting; for good once the window ends. Idempotent.
  void StopWatching();
  void EndSession();
  bool Watching() const { return watcher_ != nullptr; }

  // What the detector sent after the opening sequence, kept for the session
  // (the latest kReceivedTextKeptChars, a byte a character). On the owner's
  // thread: the owner's OnCommText hands each chunk over to it there while
  // the monitor waits, as the original's monitor did with its window.
  void KeepReceivedText(std::span<const uint8_t> text) { received_text_.Append(text); }
  const std::string& ReceivedText() const { return received_text_.Text(); }

 private:
  // CommOwner: the monitor's text goes to the front end's owner; a lost port
  // is a log line after the opening's, which the download must not delete.
  void OnCommText(std::span<const uint8_t> text) override;
  void OnCommLost(const Error& error) override;
  const OpeningResult& Open(View& view, const OpeningSetup& setup);
  OpeningSetup SessionSetup(std::vector<std::string> startup_lines) const;
  // `made`: a watch made before the last look; null: make one and look first.
  void StartWatching(std::unique_ptr<DetectorWatch> made);
  void LookForDetector();
  // The window's download, kept in the history when it has ended, with the
  // detector's USB serial number as read when it began.
  void KeepDownload(const JobResult& result, std::chrono::system_clock::time_point time,
                    std::chrono::steady_clock::time_point started, const std::string& usb_serial,
                    StatusView& view);

  PortTable ports_;
  SerialPort* port_;  // owned by comm_
  std::unique_ptr<CComm> comm_;
  std::unique_ptr<DetectorSession> session_;
  std::atomic<CommOwner*> owner_{nullptr};  // read by the serial monitor
  Clock* clock_ = nullptr;  // the opening's, for the job's fixed pauses too
  bool opened_ = false;
  OpeningResult opening_;
  bool recover_chosen_ = false;  // for the detector of this opening

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable download_ended_cv_;
  bool transfer_running_ = false;
  bool download_ended_ = false;
  JobResult download_result_;
  std::function<void()> on_transfer_ended_;
  std::unique_ptr<UpdateJob> job_;  // destroyed (joined) in the destructor, after the port closes

  // The window's session; on the owner's thread.
  std::optional<SessionLink> link_;
  Post post_;
  System* history_ = nullptr;
  View* session_view_ = nullptr;
  CommOwner* session_owner_ = nullptr;
  ReceivedTextBuffer received_text_;
  std::unique_ptr<DetectorWatcher> watcher_;
  bool session_ended_ = false;
  bool reopening_ = false;   // an opening runs: its modal windows may run posted looks
  bool look_again_ = false;  // one did, meanwhile
};

}  // namespace quorvan
