/*
 * Turns the update's calls into terminal text or JSON event lines. In Terminal and Plain modes,
 * the passing status lines and the progress share one live line. DrawLive repaints it in place, on
 * a terminal only, and EndLive closes it before any lasting line, message box, warning or identity
 * line is printed. In Json mode each call becomes an event; passing and progress events wait in
 * held_ until kRedrawInterval has passed or another event is written. Each public call takes
 * mutex_, the signal watcher's Notice and Seal only for a bounded time, and once sealed_ is set
 * every call returns without drawing.
 */
#include "cli/terminal_view.h"

#include <thread>

#include "app/device_text.h"
#include "cli/event_json.h"
#include "cli/messages.h"
#include "device/warnings.h"

namespace quorvan::cli {
namespace {
// Narrow enough that bar, percentage, the longest status line and the
// rate still fit a line of 80 columns.
constexpr int kBarWidth = 16;
}  // namespace

TerminalView::TerminalView(OutputMode mode, std::FILE* out, std::FILE* err)
    : mode_(mode), out_(out), err_(err) {}

// Ends a live line with its newline, or writes out the held events, so nothing shown is lost when
// the view goes away.
TerminalView::~TerminalView() { Flush(); }

void TerminalView::Event(const std::string& json) {
  held_ += json;
  held_ += '\n';
  WriteHeld();
}

void TerminalView::PassingEvent(const std::string& json) {
  held_ += json;
  held_ += '\n';
  // With packets 10 ms apart, the held events go out about every fifth packet instead of at each
  // one.
  if (std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) WriteHeld();
}

void TerminalView::WriteHeld() {
  if (held_.empty()) return;
  std::fwrite(held_.data(), 1, held_.size(), out_);
  std::fflush(out_);
  held_.clear();
  last_draw_ = std::chrono::steady_clock::now();
}

void TerminalView::DrawLive(bool force) {
  // A live line of spaces only, such as a blank frame of the waiting animation, is never drawn;
  // Plain and Json modes never redraw in place.
  if (mode_ != OutputMode::Terminal || live_.empty() || live_.find_first_not_of(' ') == std::string::npos) return;
  const auto now = std::chrono::steady_clock::now();
  // An unforced redraw waits kRedrawInterval, but the first draw of a new live line always
  // happens, since EndLive clears live_drawn_.
  if (!force && live_drawn_ && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  ++redraws_;
  live_drawn_ = true;
  // percent_ stays -1 until SetProgress gives a percentage, so the bar and the rate appear only
  // once a transfer reports one.
  const std::string bar = percent_ >= 0 ? ProgressBar(percent_, kBarWidth) + "  " : std::string();
  const std::string rate = percent_ >= 0 ? rate_.Text() : std::string();
  // \r returns to the start of the line and ESC[K clears the rest, so a shorter line leaves no
  // tail of the longer one before it.
  std::fprintf(out_, "\r\033[K%s%s%s%s", bar.c_str(), live_.c_str(), rate.empty() ? "" : "  ", rate.c_str());
  std::fflush(out_);
}

void TerminalView::EndLive() {
  if (live_.empty()) return;
  const bool visible = live_.find_first_not_of(' ') != std::string::npos;
  if (mode_ == OutputMode::Terminal && visible) {
    DrawLive(true);
    std::fprintf(out_, "\n");
  } else if (mode_ == OutputMode::Plain && visible) {
    std::fprintf(out_, "%s\n", live_.c_str());
  }
  std::fflush(out_);
  live_.clear();
  live_drawn_ = false;
}

void TerminalView::Flush() {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) {
    WriteHeld();
  } else {
    EndLive();
  }
}

void TerminalView::ShowStatus(const StatusLine& status) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  // A line taken back by DeleteLastLog makes the next status line stand in the live one's place
  // even if it does not say so; the flag serves one line only.
  const bool replaces = status.replaces || dropped_;
  dropped_ = false;
  const std::string_view line = status.text;
  if (mode_ == OutputMode::Json) {
    const std::string event = JsonText(StatusEvent(line, replaces));
    return status.kind == LogLine::Passing ? PassingEvent(event) : Event(event);
  }
  if (status.kind == LogLine::Passing) {
    // A passing line takes the live one's place only when it replaces it.
    if (!replaces) EndLive();
    live_ = line;
    DrawLive(false);
  } else {
    EndLive();
    // Kept so that ShowOutcome does not repeat this text as the closing message.
    shown_.emplace(line);
    std::fprintf(out_, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out_);
  }
}

void TerminalView::DeleteLastLog() {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  dropped_ = true;
}

void TerminalView::ClearLog() {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) return Event(JsonText(ClearEvent()));
  EndLive();
  dropped_ = false;
  // The next stream's rate and ETA start afresh instead of counting from the cleared one.
  rate_.Reset();
}

void TerminalView::ShowIdentity(const IdentityTexts& identity) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  for (const IdentityField& field : kIdentityFields) {
    const std::string& text = identity.*field.text;
    if (mode_ == OutputMode::Json) {
      Event(JsonText(InfoEvent(field.name, text)));
      continue;
    }
    EndLive();
    const std::string shown = EscapeDeviceText(text);
    std::fprintf(out_, "%-9s %s\n", (std::string(field.name) + ":").c_str(), shown.c_str());
  }
}

void TerminalView::ReportProgress(const StreamProgress& progress) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  rate_.Bytes(progress.bytes_sent);
}

void TerminalView::SetProgress(int32_t pos) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  // A repeated percentage neither redraws nor makes an event.
  if (pos == percent_) return;
  percent_ = pos;
  rate_.Percent(pos);
  if (mode_ == OutputMode::Json) {
    return PassingEvent(JsonText(ProgressEvent(pos)));
  }
  DrawLive(false);
}

void TerminalView::ShowMessageBox(std::string_view text, std::string_view caption, bool) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) {
    return Event(JsonText(MessageEvent(text, caption)));
  }
  EndLive();
  shown_.emplace(text);
  std::fprintf(err_, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
               static_cast<int>(text.size()), text.data());
  std::fflush(err_);
}

void TerminalView::ShowWarning(const ModelWarning& warning) {
  // Looked up before taking the lock; a warning with no dialog shows nothing.
  const WarningDialog* found = DialogFor(warning);
  std::lock_guard lock(mutex_);
  if (sealed_ || found == nullptr) return;
  const WarningDialog& dialog = *found;
  if (mode_ == OutputMode::Json) return Event(JsonText(WarningEvent(dialog)));
  EndLive();
  std::fprintf(err_, "%s\n", cli_messages::FillSlots(cli_messages::kWarningLine, {{"{text}", dialog.caption}}).c_str());
  for (std::string_view line : dialog.lines) {
    std::fprintf(err_, "  %.*s\n", static_cast<int>(line.size()), line.data());
  }
  std::fflush(err_);
}

void TerminalView::ShowDownloadComplete() {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) return Event(JsonText(CompleteEvent()));
  EndLive();
  std::fprintf(out_, "%.*s\n", static_cast<int>(cli_messages::kUploadOk.size()), cli_messages::kUploadOk.data());
  std::fflush(out_);
}

std::unique_lock<std::mutex> LockForSignal(std::mutex& mutex) {
  // A try_lock loop rather than a timed mutex, whose timed lock
  // ThreadSanitizer does not see (it then reports every guarded access).
  const auto deadline = std::chrono::steady_clock::now() + kSignalDrawBoundMs;
  // Polls every millisecond; after kSignalDrawBoundMs the caller gets a lock that owns nothing and
  // must draw nothing.
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
}

void TerminalView::Notice(int signo, std::string_view action, std::string_view text) {
  std::unique_lock lock = LockForSignal(mutex_);
  if (!lock.owns_lock() || sealed_) return;
  if (mode_ == OutputMode::Json) {
    return Event(JsonText(SignalEvent(signo, action, text)));
  }
  EndLive();
  std::fprintf(err_, "quorvan-cli: %s: %.*s\n", SignalName(signo), static_cast<int>(text.size()), text.data());
  std::fflush(err_);
}

void TerminalView::Seal(std::string_view text, int exit_code) {
  std::unique_lock lock = LockForSignal(mutex_);
  // Set even when the lock was not taken: a thread stuck in a write sees sealed_ when it returns
  // and draws no more, and only the first Seal writes its words.
  const bool was_sealed = sealed_.exchange(true);
  if (!lock.owns_lock() || was_sealed) return;
  if (mode_ == OutputMode::Json) {
    return Event(JsonText(StoppedEvent(text, exit_code)));
  }
  EndLive();
  // Standard output is flushed first so its earlier text comes before the final words when both
  // streams go to one terminal.
  std::fflush(out_);
  std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(err_);
}

void TerminalView::ShowOutcome(const UpdateOutcome& outcome) {
  // Called before the lock is taken, because Flush takes mutex_ itself and a std::mutex cannot be
  // locked twice by one thread.
  Flush();
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) {
    std::fprintf(out_, "%s\n", JsonText(ResultEvent(outcome)).c_str());
  } else if (outcome.exit_code != kExitOk && !outcome.message.empty() && shown_.find(outcome.message) == shown_.end()) {
    std::fflush(out_);
    std::fprintf(err_, "quorvan-cli update: %s\n", outcome.message.c_str());
    std::fflush(err_);
  } else if (outcome.exit_code == kExitOk) {
    std::fprintf(out_, "%s\n", CompleteText(outcome).c_str());
  }
  std::fflush(out_);
}

bool TerminalView::Shown(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return shown_.find(text) != shown_.end();
}

int TerminalView::RedrawCount() const {
  std::lock_guard lock(mutex_);
  return redraws_;
}

}  // namespace quorvan::cli
