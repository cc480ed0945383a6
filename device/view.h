#pragma once
// What the opening sequence, the settings panel and the update job call to
// show things, split by who needs what: StatusView for a job's log, progress
// and message boxes; View for the main window's boxes, lists, About entry and
// warnings besides. The Qt dialog draws it, the CLI prints it, tests record
// it; WindowlessView and NullView are the bases of views that show less.
//
// Threads: the opening sequence and the settings panel call from the owner's
// (GUI) thread; the update job calls from its worker threads. Calls take
// effect in the order they are made (a view may carry out a drawing call
// later, on its own thread, with copies of the arguments). Calls that show a
// dialog return when the user has closed it.
//
// Texts are UTF-8. Device texts arrive already widened byte for code point.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

struct IdentityTexts;  // device/identity.h
struct ModelWarning;  // device/warnings.h

// How a status line stands in the log.
enum class LogLine {
  Lasting,  // stays until the log is cleared
  // Stands until a later line takes its place (a line that replaces it) or a
  // lasting line follows: a stream's "Download Size..." count, the waiting
  // animation, a blank placeholder. A view without a list to edit (a
  // terminal) shows it as one live line instead of a line each.
  Passing,
};

// One status line, as the log is told it.
struct StatusLine {
  std::string_view text;
  LogLine kind = LogLine::Lasting;
  // It takes the place of the last line in the log (the next packet count,
  // the next frame of the waiting animation), which goes.
  bool replaces = false;
};

// How far a stream on the wire has come, as values.
enum class StreamKind { Firmware, Sound };
struct StreamProgress {
  StreamKind stream = StreamKind::Firmware;
  uint32_t bytes_sent = 0;   // what the detector has taken so far, whole packets
  uint32_t bytes_total = 0;  // what the percentage is of
  int32_t percent = 0;       // as the bar shows it
};

// What a job reports while it runs: the status log, the progress bar, its
// message boxes. The update job needs no more; a front end without a window
// shows only this.
class StatusView {
 public:
  virtual ~StatusView() = default;

  // Status log 1003.
  virtual void ShowStatus(const StatusLine& line) = 0;
  // The last line goes with none in its place yet (the opening's own line,
  // when the download starts); nothing when the log is empty. A view that
  // cannot take a line back shows the next one as standing in its place.
  virtual void DeleteLastLog() = 0;
  virtual void ClearLog() = 0;
  // A line added below the others, or one that takes the last one's place.
  void AppendLog(std::string_view text, LogLine kind = LogLine::Lasting) { ShowStatus({text, kind, false}); }
  void ReplaceLastLog(std::string_view text, LogLine kind) { ShowStatus({text, kind, true}); }

  // Gradient progress bar 1014: position (0..100, may be outside) and a full
  // repaint request.
  virtual void SetProgress(int32_t pos) = 0;
  virtual void RepaintProgress() = 0;
  // With each packet the detector took, after its log line: the stream's
  // progress as values, for a front end that works out a rate or a time
  // left. A window has its bar and its line, and needs nothing more.
  virtual void ReportProgress(const StreamProgress& progress) { (void)progress; }

  // The job has started: the button that started it is disabled for good.
  virtual void DisableDownloadButton() = 0;

  // Modal windows. `owned` tells whether the main window owns the box.
  virtual void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) = 0;
  virtual void ShowDownloadComplete() = 0;  // CNameDlg, "Загрузка OK!!!"
};

// The main window: the status, and what the opening sequence and the
// settings panel show besides.
class View : public StatusView {
 public:
  // Information boxes 1082..1085: the detector's identity (model, firmware,
  // database, loader), each text put at the top of its box; the opening's
  // "xxxxxxxxxxxxx" in each when none came. Then disable all.
  virtual void ShowIdentity(const IdentityTexts& identity) = 0;
  virtual void DisableInfoBoxes() = 0;
  // Empties them, for another detector's identity; a view without the
  // boxes has nothing to empty.
  virtual void ClearInfoBoxes() {}

  // Settings lists 1045..1059 and the check box 1038.
  virtual void FillList(int list_id, const std::vector<std::string>& items) = 0;
  virtual void SelectListItem(int list_id, int pos) = 0;  // -1: no selection
  virtual void EnableList(int list_id, bool enabled) = 0;
  virtual void SetTooltip(int control_id, std::string_view text) = 0;

  // A model warning, modal: which one, as its dialog (device/warnings.h
  // DialogFor) shows it. Only a warning the model has is shown.
  virtual void ShowWarning(const ModelWarning& warning) = 0;

  // A question with Yes and No, modal; true for Yes. The default answer is No.
  virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;
};

// A front end without a window: the window's own calls show nothing; the
// status is its to show. It overrides the window calls it has a way to show
// (a terminal prints the identity and the warnings, say).
class WindowlessView : public View {
 public:
  void ShowIdentity(const IdentityTexts&) override {}
  void DisableInfoBoxes() override {}
  void FillList(int, const std::vector<std::string>&) override {}
  void SelectListItem(int, int) override {}
  void EnableList(int, bool) override {}
  void SetTooltip(int, std::string_view) override {}
  void ShowWarning(const ModelWarning&) override {}
  // Nobody to ask: a front end without a window decides beforehand (the
  // command line's options), so what it did not choose is not done.
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
};

// A view that shows nothing, for whoever needs a view and no window (a
// command that words a failure itself, a test that looks at one thing, a
// benchmark of the core alone): override what is of interest.
class NullView : public WindowlessView {
 public:
  void ShowStatus(const StatusLine&) override {}
  void DeleteLastLog() override {}
  void ClearLog() override {}
  void SetProgress(int32_t) override {}
  void RepaintProgress() override {}
  void DisableDownloadButton() override {}
  void ShowMessageBox(std::string_view, std::string_view, bool) override {}
  void ShowDownloadComplete() override {}
};

}  // namespace quorvan
