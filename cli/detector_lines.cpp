/*
 * Reports the updates of several detectors at once, one line per port, in one of three modes. Json
 * writes one JSON event per report with the port added, Plain writes "port: text" lines, and
 * Terminal redraws a block of lines in place with ANSI cursor moves, no more often than
 * kRedrawInterval. DetectorLineView binds one line's index and forwards each view call to
 * DetectorLines, whose reporting methods take one shared mutex, so several detectors' threads can
 * report together. Result records each outcome for Summary's closing table or JSON summary. Once
 * Seal runs, every later report is dropped.
 */
#include "cli/detector_lines.h"

#include <algorithm>
#include <string>
#include <thread>

#include "app/device_text.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "device/warnings.h"

namespace quorvan::cli {
namespace {

namespace msg = cli_messages;
using cli_messages::FillSlots;

// LineText pads the bar to kBarWidth + 3 + kPercentColumns = 27 columns, so the status text starts
// at the same column whatever the percentage.
constexpr int kBarWidth = 20;
// The percentage beside the bar takes this many columns whatever its value,
// so that the status text after it stands still.
constexpr size_t kPercentColumns = 4;
// A live line that wraps would break moving the cursor back over the block;
// the status text is cut to keep each line within a common terminal width.
constexpr size_t kLineColumns = 79;

// Columns a UTF-8 text takes: one per code point.
size_t Columns(std::string_view text) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" in two bytes counts
  // as one column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// `text` cut to at most `columns` code points.
std::string CutTo(std::string_view text, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // n counts the code points already passed; the lead byte of code point columns + 1 ends the
    // cut before it. Example: "abc" cut to 2 stops at 'c' with n == 2 and returns "ab"; cut to 0
    // returns "". Shorter text comes back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Text already as wide as `columns` or wider comes back unchanged, never cut.
std::string PadTo(std::string text, size_t columns) {
  const size_t have = Columns(text);
  if (have < columns) text.append(columns - have, ' ');
  return text;
}

// A detector's update that ended complete: "done", and whether without its
// loader.
std::string DoneText(const UpdateOutcome& outcome) {
  // without_loader holds the reason the loader was left out; empty means it was sent.
  if (outcome.without_loader.empty()) return std::string(msg::kDone);
  return FillSlots(msg::kDoneWithoutLoader, {{"{why}", outcome.without_loader}});
}

std::string FailedText(const UpdateOutcome& outcome) {
  return FillSlots(msg::kFailed, {{"{message}", outcome.message}});
}

// Drops trailing spaces from the detector's texts so they do not widen the summary's columns.
std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// port_width_ ends as the widest port in code points, so every line's text starts at one column.
// Lines keep the order of `ports`, and each view's index refers to that order.
DetectorLines::DetectorLines(OutputMode mode, std::FILE* out, std::FILE* err, std::vector<std::string> ports)
    : mode_(mode), out_(out), err_(err) {
  for (std::string& port : ports) {
    port_width_ = std::max(port_width_, Columns(port));
    Line line;
    line.port = std::move(port);
    lines_.push_back(std::move(line));
  }
}

void DetectorLines::EmitJson(size_t index, const Json& event) {
  std::fprintf(out_, "%s\n", JsonText(WithPort(lines_[index].port, event)).c_str());
  std::fflush(out_);
}

// Example: with a 12-column port the text starts after 14 columns, or after 14 + 27 + 2 = 43 once
// a percentage has come; the status then gets 79 - 43 = 36 columns. Once 79 columns are already
// used, the status is dropped. A percentage below 0 leaves the bar out.
std::string DetectorLines::LineText(const Line& line) const {
  std::string text = PadTo(line.port, port_width_) + "  ";
  if (line.percent >= 0) {
    // "[", the cells, "] ", then the percentage.
    text += PadTo(ProgressBar(line.percent, kBarWidth), kBarWidth + 3 + kPercentColumns) + "  ";
  }
  const size_t used = Columns(text);
  text += CutTo(line.text, used < kLineColumns ? kLineColumns - used : 0);
  return text;
}

void DetectorLines::EraseBlock() {
  if (!drawn_) return;
  // Moves up over the whole block, back to the first column, and clears to the end of the screen.
  // Clearing drawn_ keeps the next Draw from moving up again over lines that are gone.
  std::fprintf(out_, "\033[%zuA\r\033[J", lines_.size());
  drawn_ = false;
}

// Draws only in Terminal mode and before Seal. An unforced draw always runs the first time; after
// that it waits for a change and for kRedrawInterval since the last draw. A change held back by
// the interval is drawn by a later report or by Tick.
void DetectorLines::Draw(bool force) {
  if (mode_ != OutputMode::Terminal || sealed_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && (!dirty_ || now - last_draw_ < kRedrawInterval)) return;
  last_draw_ = now;
  ++redraws_;
  dirty_ = false;
  std::string block;
  // Moves the cursor back to the block's first line; each line is then cleared before it is
  // rewritten, so shorter text leaves no remains.
  if (drawn_) block += "\033[" + std::to_string(lines_.size()) + "A";
  for (const Line& line : lines_) block += "\r\033[K" + LineText(line) + "\n";
  drawn_ = true;
  std::fputs(block.c_str(), out_);
  std::fflush(out_);
}

void DetectorLines::PlainLine(size_t index, std::string_view text) {
  const std::string port = lines_[index].port;
  std::fprintf(out_, "%s: %.*s\n", port.c_str(), static_cast<int>(text.size()), text.data());
  std::fflush(out_);
}

// In Plain mode a Passing status is held in `passing` instead of printed, so a run of replacing
// statuses prints only its last one. The held text is printed once something else comes for the
// line; held text of spaces only is dropped.
void DetectorLines::EndPassing(size_t index) {
  Line& line = lines_[index];
  if (line.passing.empty()) return;
  if (line.passing.find_first_not_of(' ') != std::string::npos) PlainLine(index, line.passing);
  line.passing.clear();
}

void DetectorLines::Status(size_t index, std::string_view text, LogLine kind, bool replaces) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  Line& line = lines_[index];
  switch (mode_) {
    case OutputMode::Json:
      return EmitJson(index, StatusEvent(text, replaces));
    case OutputMode::Plain:
      if (kind == LogLine::Passing) {
        // A replacing status overwrites the held text unprinted; a new one prints the held text
        // first.
        if (!replaces) EndPassing(index);
        line.passing = text;
      } else {
        EndPassing(index);
        PlainLine(index, text);
      }
      return;
    case OutputMode::Terminal:
      // Spaces only: the waiting animation's blank frame keeps the last words.
      if (text.find_first_not_of(' ') == std::string_view::npos) return;
      line.text = text;
      dirty_ = true;
      return Draw(false);
  }
}

void DetectorLines::Clear(size_t index) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  // Plain mode only prints the held passing text; Terminal mode keeps the line as it is.
  if (mode_ == OutputMode::Json) return EmitJson(index, ClearEvent());
  if (mode_ == OutputMode::Plain) EndPassing(index);
}

void DetectorLines::Progress(size_t index, int32_t percent) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  Line& line = lines_[index];
  // A repeated percentage writes no event and causes no redraw.
  if (line.percent == percent) return;
  line.percent = percent;
  if (mode_ == OutputMode::Json) return EmitJson(index, ProgressEvent(percent));
  dirty_ = true;
  Draw(false);
}

// The identity is kept for Summary's table. Json writes one info event per field and Plain writes
// one padded line per field, while Terminal shows nothing until the summary.
void DetectorLines::Identity(size_t index, const IdentityTexts& identity) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  lines_[index].identity = identity;
  for (const IdentityField& field : kIdentityFields) {
    const std::string& text = identity.*field.text;
    if (mode_ == OutputMode::Json) {
      EmitJson(index, InfoEvent(field.name, text));
    } else if (mode_ == OutputMode::Plain) {
      EndPassing(index);
      // Pads "name:" to 9 columns so the values line up. The device's text goes through
      // EscapeDeviceText before it is printed.
      PlainLine(index, PadTo(std::string(field.name) + ":", 9) + " " + EscapeDeviceText(text));
    }
  }
}

void DetectorLines::Message(size_t index, std::string_view text, std::string_view caption) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) {
    return EmitJson(index, MessageEvent(text, caption));
  }
  if (mode_ == OutputMode::Plain) EndPassing(index);
  // The block is erased before the text goes to err_, so the message is not drawn over. out_ is
  // flushed first so the two streams keep their order, and the block is then redrawn below.
  EraseBlock();
  std::fflush(out_);
  std::fprintf(err_, "%s: %.*s: %.*s\n", lines_[index].port.c_str(), static_cast<int>(caption.size()),
               caption.data(), static_cast<int>(text.size()), text.data());
  std::fflush(err_);
  Draw(true);
}

void DetectorLines::Warning(size_t index, const WarningDialog& dialog) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) return EmitJson(index, WarningEvent(dialog));
  if (mode_ == OutputMode::Plain) EndPassing(index);
  // The warning's caption line and then each of its lines go to err_, between erasing and
  // redrawing the block as in Message.
  EraseBlock();
  std::fflush(out_);
  const std::string& port = lines_[index].port;
  std::fprintf(err_, "%s: %s\n", port.c_str(), FillSlots(msg::kWarningLine, {{"{text}", dialog.caption}}).c_str());
  for (std::string_view text : dialog.lines) {
    std::fprintf(err_, "%s:   %.*s\n", port.c_str(), static_cast<int>(text.size()), text.data());
  }
  std::fflush(err_);
  Draw(true);
}

void DetectorLines::Complete(size_t index) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  if (mode_ == OutputMode::Json) return EmitJson(index, CompleteEvent());
  if (mode_ == OutputMode::Plain) {
    EndPassing(index);
    return PlainLine(index, msg::kUploadOk);
  }
  // In Terminal mode the line's text becomes the upload message, and the percentage stays on the
  // line.
  lines_[index].text = msg::kUploadOk;
  dirty_ = true;
  Draw(false);
}

void DetectorLines::Result(size_t index, const UpdateOutcome& outcome) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  Line& line = lines_[index];
  // `ended` makes Notice and Seal skip this line's JSON events after the result.
  line.ended = true;
  line.outcome = outcome;
  switch (mode_) {
    case OutputMode::Json:
      return EmitJson(index, ResultEvent(outcome));
    case OutputMode::Plain:
      EndPassing(index);
      return PlainLine(index, outcome.exit_code == kExitOk ? DoneText(outcome) : FailedText(outcome));
    case OutputMode::Terminal:
      line.text = outcome.exit_code == kExitOk ? DoneText(outcome) : FailedText(outcome);
      dirty_ = true;
      return Draw(false);
  }
}

// Called from outside the reports so a change held back by the redraw interval still reaches the
// screen. Draw itself does nothing once sealed.
void DetectorLines::Tick() {
  std::lock_guard lock(mutex_);
  Draw(false);
}

void DetectorLines::Summary(int exit_code) {
  std::lock_guard lock(mutex_);
  if (sealed_) return;
  // A forced draw first puts each line's last state on the screen above the table.
  Draw(true);
  size_t failed = 0;
  // Counts each line whose recorded outcome does not have kExitOk as its exit code.
  for (const Line& line : lines_) failed += line.outcome.exit_code != kExitOk;
  if (mode_ == OutputMode::Json) {
    Json detectors = Json::array();
    for (const Line& line : lines_) {
      const IdentityTexts& id = line.identity;
      Json one = {{"port", line.port},       {"model", id.model},   {"firmware", id.firmware},
                  {"database", id.database}, {"loader", id.loader}, {"status", line.outcome.status},
                  {"exit", line.outcome.exit_code}};
      if (!line.outcome.message.empty()) one["message"] = line.outcome.message;
      detectors.push_back(std::move(one));
    }
    std::fprintf(out_, "%s\n",
                 JsonText({{"event", "summary"}, {"exit", exit_code}, {"failed", failed}, {"detectors", detectors}})
                     .c_str());
    std::fflush(out_);
    return;
  }
  // The table: the versions the detector reported before it was updated.
  struct Row {
    std::string cells[6];
  };
  std::vector<Row> rows;
  rows.push_back(
      {{std::string(msg::kHeaderPort), std::string(msg::kHeaderModel), std::string(msg::kHeaderFirmware),
        std::string(msg::kHeaderDatabase), std::string(msg::kHeaderLoader), std::string(msg::kHeaderResult)}});
  for (const Line& line : lines_) {
    const auto shown = [](const std::string& text) {
      return text.empty() ? std::string("-") : EscapeDeviceText(TrimRight(text));
    };
    const std::string result = line.outcome.exit_code == kExitOk
                                   ? DoneText(line.outcome)
                                   : line.outcome.status + ": " + line.outcome.message;
    const IdentityTexts& id = line.identity;
    rows.push_back({{line.port, shown(id.model), shown(id.firmware), shown(id.database), shown(id.loader), result}});
  }
  // Only the first five columns are padded; the result column ends the row, so rows carry no
  // trailing spaces.
  size_t widths[5] = {};
  for (const Row& row : rows) {
    for (size_t c = 0; c < 5; ++c) widths[c] = std::max(widths[c], Columns(row.cells[c]));
  }
  std::fprintf(out_, "\n");
  for (const Row& row : rows) {
    std::string text;
    for (size_t c = 0; c < 5; ++c) text += PadTo(row.cells[c], widths[c]) + "  ";
    text += row.cells[5];
    std::fprintf(out_, "%s\n", text.c_str());
  }
  // The count of updated detectors goes to out_, while the count that failed goes to err_.
  if (failed == 0) {
    std::fprintf(out_, "%s\n", FillSlots(msg::kAllUpdated, {{"{count}", std::to_string(lines_.size())}}).c_str());
  }
  std::fflush(out_);
  if (failed != 0) {
    std::fprintf(err_, "%s\n",
                 FillSlots(msg::kSomeNotUpdated,
                           {{"{failed}", std::to_string(failed)}, {"{count}", std::to_string(lines_.size())}})
                     .c_str());
    std::fflush(err_);
  }
}

// When LockForSignal does not get the lock, or the lines are sealed, the notice is dropped. Json
// writes one signal event for each line without a result. The other modes print the signal name
// and text on err_ between erasing and redrawing the block.
void DetectorLines::Notice(int signo, std::string_view action, std::string_view text) {
  std::unique_lock lock = LockForSignal(mutex_);
  if (!lock.owns_lock() || sealed_) return;
  if (mode_ == OutputMode::Json) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].ended) continue;
      EmitJson(i, SignalEvent(signo, action, text));
    }
    return;
  }
  EraseBlock();
  std::fflush(out_);
  std::fprintf(err_, "quorvan-cli: %s: %.*s\n", SignalName(signo), static_cast<int>(text.size()), text.data());
  std::fflush(err_);
  Draw(true);
}

void DetectorLines::Seal(std::string_view text, int exit_code) {
  std::unique_lock lock = LockForSignal(mutex_);
  // sealed_ is set even when the lock is not obtained, so all later reports stop in any case; only
  // the first Seal with the lock writes anything. Json writes a stopped event for each line still
  // without a result, and the other modes print the text on err_ below the block, which stays on
  // the screen.
  const bool was_sealed = sealed_.exchange(true);
  if (!lock.owns_lock() || was_sealed) return;
  if (mode_ == OutputMode::Json) {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].ended) continue;
      EmitJson(i, StoppedEvent(text, exit_code));
    }
    return;
  }
  std::fflush(out_);
  std::fprintf(err_, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(err_);
}

int DetectorLines::RedrawCount() const {
  std::lock_guard lock(mutex_);
  return redraws_;
}

void DetectorLineView::ShowStatus(const StatusLine& line) {
  // After DeleteLastLog the next status counts as replacing, so a held Plain passing text is
  // overwritten instead of printed. exchange clears the flag, so it acts on one status only.
  const bool dropped = dropped_.exchange(false);
  lines_.Status(index_, line.text, line.kind, line.replaces || dropped);
}

void DetectorLineView::DeleteLastLog() { dropped_ = true; }

void DetectorLineView::ClearLog() {
  dropped_ = false;
  lines_.Clear(index_);
}

void DetectorLineView::SetProgress(int32_t pos) { lines_.Progress(index_, pos); }

// The third argument is not used here.
void DetectorLineView::ShowMessageBox(std::string_view text, std::string_view caption, bool) {
  lines_.Message(index_, text, caption);
}

void DetectorLineView::ShowDownloadComplete() { lines_.Complete(index_); }

void DetectorLineView::ShowOutcome(const UpdateOutcome& outcome) { lines_.Result(index_, outcome); }

void DetectorLineView::ShowIdentity(const IdentityTexts& identity) { lines_.Identity(index_, identity); }

void DetectorLineView::ShowWarning(const ModelWarning& warning) {
  // A warning with no dialog from DialogFor shows nothing.
  if (const WarningDialog* dialog = DialogFor(warning)) lines_.Warning(index_, *dialog);
}

}  // namespace quorvan::cli
