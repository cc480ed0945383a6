#pragma once
// A View that writes down every call as a line of text, so a test reads as a
// story ("log+ Old Boot", "info 1082 xxxxxxxxxxxxx", "warning 165"), and keeps
// the state a window would show (log lines, info boxes, lists) for the checks
// that care about the end result. Thread-safe: the update job calls from its
// workers while the test waits on a condition.
//
// Lines:
//   log+ <line>   log-   log-clear
//   info <box> <text> (model, firmware, database, loader: the identity)    info-disabled
//   progress <pos>               repaint
//   button-disabled
//   fill <list> <n items>        select <list> <pos>     enable <list>   disable <list>
//   tip <control> <text>
//   message <caption>: <text>    (message-unowned when the main window does not own it)
//   warning <resource id>        download-complete
//   question <caption>: <text> -> yes|no   (answered as SetAnswer() says; no by default)

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/identity.h"
#include "device/view.h"
#include "device/warnings.h"

namespace quorvan::testing {

class RecordingView : public View {
 public:
  struct ListState {
    std::vector<std::string> items;
    int selection = -1;
    bool enabled = true;
  };

  // --- View ---
  // A line that replaces the last one is written down as a window applies
  // it: "log-", then the line.
  void ShowStatus(const StatusLine& line) override {
    if (line.replaces) {
      Record("log-", [&] {
        if (!log_.empty()) log_.pop_back();
        replacing_.emplace_back(line.text);
      });
    }
    Record("log+ " + std::string(line.text), [&] {
      log_.emplace_back(line.text);
      if (line.kind == LogLine::Passing) passing_.emplace_back(line.text);
    });
  }
  void DeleteLastLog() override {
    Record("log-", [&] {
      if (!log_.empty()) log_.pop_back();
    });
  }
  void ClearLog() override {
    Record("log-clear", [&] { log_.clear(); });
  }

  // Written down box by box, as a window fills them.
  void ShowIdentity(const IdentityTexts& identity) override {
    const std::pair<std::string, const std::string*> boxes[] = {{"model", &identity.model},
                                                                {"firmware", &identity.firmware},
                                                                {"database", &identity.database},
                                                                {"loader", &identity.loader}};
    for (const auto& [box, text] : boxes) {
      Record("info " + box + " " + *text, [&] { info_[box].insert(info_[box].begin(), *text); });
    }
  }
  void ClearInfoBoxes() override {
    Record("info-clear", [&] { info_.clear(); });
  }
  void DisableInfoBoxes() override {
    Record("info-disabled", [&] { info_disabled_ = true; });
  }

  void SetProgress(int32_t pos) override {
    Record("progress " + std::to_string(pos), [&] { progress_ = pos; });
  }
  void RepaintProgress() override { Record("repaint"); }
  // Kept apart from the lines: what a window shows does not change with it.
  void ReportProgress(const StreamProgress& progress) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(progress);
  }
  std::vector<StreamProgress> ProgressReports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

  void DisableDownloadButton() override {
    Record("button-disabled", [&] { button_enabled_ = false; });
  }

  void FillList(int list_id, const std::vector<std::string>& items) override {
    Record("fill " + std::to_string(list_id) + " " + std::to_string(items.size()), [&] {
      ListState& list = lists_[list_id];
      list.items.insert(list.items.end(), items.begin(), items.end());
    });
  }
  void SelectListItem(int list_id, int pos) override {
    Record("select " + std::to_string(list_id) + " " + std::to_string(pos), [&] {
      ListState& list = lists_[list_id];
      list.selection = pos >= 0 && pos < static_cast<int>(list.items.size()) ? pos : -1;
    });
  }
  void EnableList(int list_id, bool enabled) override {
    Record((enabled ? "enable " : "disable ") + std::to_string(list_id),
           [&] { lists_[list_id].enabled = enabled; });
  }
  void SetTooltip(int control_id, std::string_view text) override {
    Record("tip " + std::to_string(control_id) + " " + std::string(text),
           [&] { tips_[control_id] = std::string(text); });
  }

  void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) override {
    Record(std::string(owned ? "message " : "message-unowned ") + std::string(caption) + ": " +
           std::string(text));
  }
  void ShowWarning(const ModelWarning& warning) override {
    const WarningDialog* dialog = DialogFor(warning);
    Record("warning " + (dialog != nullptr ? std::to_string(dialog->resource_id) : std::string("none")));
  }
  void ShowDownloadComplete() override { Record("download-complete"); }
  bool AskYesNo(std::string_view text, std::string_view caption) override {
    bool yes = false;
    {
      std::lock_guard lock(mutex_);
      yes = answer_yes_;
    }
    Record("question " + std::string(caption) + ": " + std::string(text) + (yes ? " -> yes" : " -> no"));
    return yes;
  }

  // --- test side ---

  // How the questions to come are answered.
  void SetAnswer(bool yes) {
    std::lock_guard lock(mutex_);
    answer_yes_ = yes;
  }

  // Runs on the calling thread after each recorded line (outside the lock):
  // lets a test act at a given moment, e.g. pull the plug at "progress 50".
  void OnLine(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Recorded lines that start with `prefix` ("log+", "warning", "select 1045").
  std::vector<std::string> LinesStartingWith(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  // The status log as the window would show it (appends, deletes and clears applied).
  std::vector<std::string> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // The log lines added as passing ones, in order.
  std::vector<std::string> PassingLines() const {
    std::lock_guard lock(mutex_);
    return passing_;
  }
  // The log lines that came replacing the last one, in order.
  std::vector<std::string> ReplacingLines() const {
    std::lock_guard lock(mutex_);
    return replacing_;
  }
  // Lines of an information box ("model", ...), top first.
  std::vector<std::string> Info(const std::string& box) const {
    std::lock_guard lock(mutex_);
    auto it = info_.find(box);
    return it == info_.end() ? std::vector<std::string>{} : it->second;
  }
  bool InfoDisabled() const {
    std::lock_guard lock(mutex_);
    return info_disabled_;
  }
  bool ButtonEnabled() const {
    std::lock_guard lock(mutex_);
    return button_enabled_;
  }
  int32_t Progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  ListState List(int list_id) const {
    std::lock_guard lock(mutex_);
    auto it = lists_.find(list_id);
    return it == lists_.end() ? ListState{} : it->second;
  }
  // Text of the selected item, or "" when nothing is selected.
  std::string Selected(int list_id) const {
    ListState list = List(list_id);
    return list.selection < 0 ? std::string() : list.items[static_cast<size_t>(list.selection)];
  }
  std::string Tip(int control_id) const {
    std::lock_guard lock(mutex_);
    auto it = tips_.find(control_id);
    return it == tips_.end() ? std::string() : it->second;
  }

  // Waits until `done` holds for the recorded lines, at most `bound`.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(lines_); });
  }
  // Waits until a line equal to `line` has been recorded, at most `bound`.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds bound) const {
    return WaitFor(
        [&](const std::vector<std::string>& lines) {
          for (const std::string& l : lines) {
            if (l == line) return true;
          }
          return false;
        },
        bound);
  }

 private:
  void Record(std::string line, const std::function<void()>& apply = {}) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      if (apply) apply();
      lines_.push_back(line);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(line);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<void(const std::string&)> hook_;
  std::vector<std::string> lines_;
  std::vector<std::string> log_;
  std::vector<std::string> passing_;
  std::vector<std::string> replacing_;
  std::map<std::string, std::vector<std::string>> info_;
  std::vector<StreamProgress> reports_;
  bool info_disabled_ = false;
  bool button_enabled_ = true;
  bool answer_yes_ = false;
  int32_t progress_ = 0;
  std::map<int, ListState> lists_;
  std::map<int, std::string> tips_;
};

}  // namespace quorvan::testing
