#pragma once
// The View of quorvan-cli: status lines on standard output, with the passing
// lines (the per-packet "Download Size...", the waiting animation) and the
// progress shown as one live line (redrawn in place on a terminal, at most ~20
// times a second); message boxes and warnings on standard error. The window's
// own calls show nothing, but for the identity and the warnings. With --json
// every call is one event line; the events of passing lines and of the
// progress are written out together, at most ~20 times a second, and always
// before any other event.
// Texts from the device are shown with their control bytes escaped.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "app/outcome.h"
#include "cli/event_json.h"
#include "cli/progress_rate.h"
#include "cli/stop_signals.h"
#include "device/view.h"

namespace quorvan::cli {

enum class OutputMode { Terminal, Plain, Json };

// Redrawing the live line, or writing out the passing events, more often
// than this only costs time.
inline constexpr std::chrono::milliseconds kRedrawInterval{50};
// A signal's words wait this long for a thread that is drawing: one stuck on
// a full pipe must not keep the tool from ending.
inline constexpr std::chrono::milliseconds kSignalDrawBoundMs{500};

// A screen's lock for the signal watcher: taken within kSignalDrawBoundMs, or
// an empty lock, so a worker stuck in a write cannot keep the tool from ending.
std::unique_lock<std::mutex> LockForSignal(std::mutex& mutex);

class TerminalView final : public WindowlessView, public OutcomeView, public StopScreen {
 public:
  TerminalView(OutputMode mode, std::FILE* out, std::FILE* err);
  ~TerminalView() override;

  // StatusView
  void ShowStatus(const StatusLine& line) override;
  void DeleteLastLog() override;
  void ClearLog() override;
  void SetProgress(int32_t pos) override;
  void RepaintProgress() override {}
  void ReportProgress(const StreamProgress& progress) override;
  void DisableDownloadButton() override {}
  void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) override;
  void ShowDownloadComplete() override;

  // The window's calls that a terminal shows.
  void ShowIdentity(const IdentityTexts& identity) override;
  void ShowWarning(const ModelWarning& warning) override;

  // How the update ended: its result event, or the closing words (the
  // cause on standard error, unless it was shown already; what became of
  // the loader when it went without one).
  void ShowOutcome(const UpdateOutcome& outcome) override;

  // StopScreen, called on the signal watcher's thread.
  void Notice(int signo, std::string_view action, std::string_view text) override;
  void Seal(std::string_view text, int exit_code) override;

  // Ends a live line so that what follows starts on a line of its own; with
  // --json, writes out the events held.
  void Flush();
  int RedrawCount() const;  // for the benchmark of the redraw rate
  // Whether `text` was already shown, as a message box or a status line; the
  // closing message then does not say it again.
  bool Shown(std::string_view text) const;

 private:
  void DrawLive(bool force);
  void EndLive();
  // An event line, written at once after those held.
  void Event(const std::string& json);
  // The event of a passing line or of the progress: held, and written with
  // the others held once kRedrawInterval has passed since the last write.
  // A transfer makes some every packet, between the detector's answer and
  // the next packet; each write would wake the reader of the output then.
  void PassingEvent(const std::string& json);
  void WriteHeld();

  OutputMode mode_;
  std::FILE* out_;
  std::FILE* err_;
  mutable std::mutex mutex_;
  std::atomic<bool> sealed_{false};  // the tool is ending: nothing more is drawn
  std::string live_;       // the passing line being shown, "" when none
  bool live_drawn_ = false;
  bool dropped_ = false;  // the last line was taken back: the next one stands in its place
  int32_t percent_ = -1;
  ProgressRate rate_;  // elapsed, rate and time left beside the bar
  int redraws_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
  std::string held_;  // --json: passing events not written yet, one per line
  std::set<std::string, std::less<>> shown_;  // message boxes and lasting status lines
};

}  // namespace quorvan::cli
