#pragma once
// The screen of an update of several detectors at once. On a terminal, one
// line per detector (its port, a progress bar and its latest status), the
// block redrawn in place at most ~20 times a second overall; in plain output
// every status line prefixed with its port; with --json every event carries a
// "port" key. Message boxes and warnings go to standard error, prefixed with
// the port. At the end, a table: port, model, versions before, result.
//
// Each detector's job calls its DetectorLineView from its own workers; the
// calls meet here under one lock.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "app/outcome.h"
#include "cli/event_json.h"
#include "cli/stop_signals.h"
#include "cli/terminal_view.h"
#include "cli/update_many.h"
#include "device/view.h"

namespace quorvan::cli {

class DetectorLines final : public StopScreen {
 public:
  DetectorLines(OutputMode mode, std::FILE* out, std::FILE* err, std::vector<std::string> ports);
  DetectorLines(const DetectorLines&) = delete;
  DetectorLines& operator=(const DetectorLines&) = delete;

  // From detector `index`'s view.
  void Status(size_t index, std::string_view line, LogLine kind, bool replaces);
  void Clear(size_t index);
  void Progress(size_t index, int32_t percent);
  void Identity(size_t index, const IdentityTexts& identity);
  void Message(size_t index, std::string_view text, std::string_view caption);
  void Warning(size_t index, const WarningDialog& dialog);
  void Complete(size_t index);
  // The detector has ended with `outcome`.
  void Result(size_t index, const UpdateOutcome& outcome);

  // Draws what changed since the last draw, if the redraw interval allows.
  void Tick();
  // The last draw of the block, then the table and the closing line.
  void Summary(int exit_code);

  // StopScreen, on the signal watcher's thread: the signal concerns every
  // detector still running.
  void Notice(int signo, std::string_view action, std::string_view text) override;
  void Seal(std::string_view text, int exit_code) override;

  int RedrawCount() const;

 private:
  struct Line {
    std::string port;
    std::string text;  // the latest status line
    int32_t percent = -1;
    IdentityTexts identity;  // as the detector reported it
    bool ended = false;
    UpdateOutcome outcome;
    std::string passing;  // plain output: a passing line not printed yet
  };

  // One JSON event line, with the detector's port first.
  void EmitJson(size_t index, const Json& event);
  void Draw(bool force);
  void EraseBlock();
  std::string LineText(const Line& line) const;
  void PlainLine(size_t index, std::string_view text);
  void EndPassing(size_t index);

  OutputMode mode_;
  std::FILE* out_;
  std::FILE* err_;
  mutable std::mutex mutex_;
  std::atomic<bool> sealed_{false};
  std::vector<Line> lines_;
  size_t port_width_ = 0;
  bool drawn_ = false;   // the block is on the screen, the cursor below it
  bool dirty_ = false;   // something changed since the block was drawn
  int redraws_ = 0;
  std::chrono::steady_clock::time_point last_draw_{};
};

// The view one detector's controller and job report to.
class DetectorLineView final : public WindowlessView, public OutcomeView {
 public:
  DetectorLineView(DetectorLines& lines, size_t index) : lines_(lines), index_(index) {}

  void ShowStatus(const StatusLine& line) override;
  void DeleteLastLog() override;
  void ClearLog() override;
  void SetProgress(int32_t pos) override;
  void RepaintProgress() override {}
  void DisableDownloadButton() override {}
  void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) override;
  void ShowDownloadComplete() override;
  void ShowIdentity(const IdentityTexts& identity) override;
  void ShowWarning(const ModelWarning& warning) override;
  // The detector has ended: its line, its row of the table.
  void ShowOutcome(const UpdateOutcome& outcome) override;

 private:
  DetectorLines& lines_;
  size_t index_;
  std::atomic<bool> dropped_{false};  // the last line was taken back: the next one stands in its place
};

}  // namespace quorvan::cli
