#pragma once
// The history of updates: one JSON record per update, appended to
// $XDG_STATE_HOME/quorvan/history.jsonl (~/.local/state/quorvan when that is
// not set), one line each, so that a shop can tell later what went into
// which detector. Keeping it never decides an update's outcome: a history
// that cannot be written is a warning.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"
#include "device/identity.h"
#include "device/settings_block.h"
#include "update/update_job.h"

namespace quorvan {

class System;

// The file, from the environment `env` gives (getenv's way: null when unset).
// Only an absolute XDG_STATE_HOME counts; without it and without an absolute
// HOME there is none.
std::optional<std::string> HistoryPath(const std::function<const char*(const char*)>& env);

struct IdentityRecord {
  IdentityTexts texts;
  std::array<uint8_t, kSettingsCount> settings{};
};

struct UpdateRecord {
  std::chrono::system_clock::time_point time;
  std::string port;
  std::string usb_serial;  // the detector's USB serial number; empty when none is known
  std::optional<IdentityRecord> before, after;  // after: only when verified
  // As the job measured and sent them; none reached when it never ran.
  UpdateFileReports files = UnreachedUpdateFiles();
  std::optional<LoaderUse> loader;  // nothing: the job never ran
  std::optional<SettingsSnapshot> settings_block;  // nothing: the update ended before it was made
  std::string result;  // the result event's status ("done", "firmware_transfer", ...)
  int exit_code = 0;
  std::string cause;   // why it ended so, empty for "done"
  std::chrono::milliseconds duration{0};
};

// What the job says of the update files and the loader, into `record`.
void RecordJobFiles(UpdateRecord& record, const JobResult& result);

// {"model", "firmware", "database", "loader", "settings"}.
Json IdentityJson(const IdentityRecord& identity);
IdentityRecord IdentityRecordOf(const ReplyFrame& frame);

// "2026-12-16T09:41:07Z".
std::string UtcText(std::chrono::system_clock::time_point time);
// One record as its line, without the line feed.
Json RecordJson(const UpdateRecord& record);

// A history file's records, read a piece of the file at a time: each whole
// line that is a record goes to `each`, oldest first, and nothing but the
// line being read is held, however long the file. A line that is not a
// record is skipped and counted: torn by a full disk, written by something
// else, longer or more deeply nested than a record is, or without a field
// the listing shows (or with one of another type).
class HistoryReader {
 public:
  using Each = std::function<void(const Json& record)>;
  explicit HistoryReader(Each each) : each_(std::move(each)) {}

  // The next piece of the file, cut anywhere.
  void Feed(std::string_view piece);
  // The file's end: a last line without its line feed was cut short while
  // it was written.
  void End();
  uint64_t Skipped() const { return skipped_; }

 private:
  void Line(std::string_view line);

  Each each_;
  std::string line_;
  bool overlong_ = false;  // the line being read is longer than a record: skipped to its end
  uint64_t skipped_ = 0;
};

// The update's end, into `record`: its result, exit code and cause, and the
// time since `started`.
void CompleteRecord(UpdateRecord& record, int exit_code, const std::string& status, const std::string& cause,
                    std::chrono::steady_clock::time_point started);

// Appends `record` to the history through `system`; the warning to show when
// it could not ("history not kept: ..."), nothing when it went in. Keeping it
// never decides an update's outcome: a history that cannot be kept is the
// user's loss, not the update's.
std::optional<std::string> KeepInHistory(System& system, const UpdateRecord& record);

}  // namespace quorvan
