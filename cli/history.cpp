/*
 * Keeps the update history as a JSON Lines file, one record per update. RecordJson serializes a
 * record with "time" as its first key, and KeepInHistory appends it at the path HistoryPath picks
 * from the environment. RecordInHistory fills in how the update ended and reports a failed append
 * as a warning instead of changing the exit code. ReadHistory reads the file back while tolerating
 * torn lines, counting what it skips.
 */
#include "cli/history.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace quorvan::cli {
namespace {

// How each record's line begins (the first key of RecordJson).
constexpr std::string_view kRecordStart = "{\"time\":";

// Null and relative values are rejected, so an unset or relative variable falls through to the
// next choice.
bool Absolute(const char* path) { return path != nullptr && std::filesystem::path(path).is_absolute(); }

// What every record has, with its type: a line without them is not ours.
bool IsRecord(const Json& line) {
  // Each key's presence is checked before its type, so a line missing any of the four, or holding
  // one of them with the wrong type, is rejected.
  return line.is_object() && line.contains("time") && line["time"].is_string() && line.contains("port") &&
         line["port"].is_string() && line.contains("result") && line["result"].is_string() &&
         line.contains("exit") && line["exit"].is_number_integer();
}

}  // namespace

Json IdentityJson(const IdentityRecord& identity) {
  return {{"model", identity.texts.model},
          {"firmware", identity.texts.firmware},
          {"database", identity.texts.database},
          {"loader", identity.texts.loader},
          {"settings", identity.settings}};
}

// Pairs the decoded texts with the raw settings bytes taken from the same frame.
IdentityRecord IdentityRecordOf(const ReplyFrame& frame) { return {DecodeIdentity(frame), SettingsBytesOf(frame)}; }

std::optional<std::string> HistoryPath(const std::function<const char*(const char*)>& env) {
  std::filesystem::path base;
  // Tried in order: XDG_STATE_HOME, then LOCALAPPDATA, then HOME; with only HOME=/h set, the
  // result is /h/.local/state/quorvan/history.jsonl.
  if (const char* state = env("XDG_STATE_HOME"); Absolute(state) && *state) {
    base = state;
  } else if (const char* local = env("LOCALAPPDATA"); Absolute(local)) {
    // Windows keeps a user's program state here; Linux never sets it.
    base = local;
  } else if (const char* home = env("HOME"); Absolute(home)) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return (base / "quorvan" / "history.jsonl").string();
}

void RecordJobFiles(UpdateRecord& record, const JobResult& result) {
  record.files = result.files;
  record.loader = result.loader;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor, rather than truncation, keeps times before the epoch on the right day and time of day.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  // The time of day is what remains after the whole days; for example, 3661 seconds into a day
  // prints as 01:01:01.
  const hh_mm_ss clock(seconds - day);
  // 32 bytes hold the 20 characters of the stamp plus its terminator, with room for wider years.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

Json RecordJson(const UpdateRecord& record) {
  Json files = Json::array();
  for (const UpdateFileReport& file : record.files) {
    Json item = {{"name", file.name}};
    // A missing size and an empty hash are written as null, so every file item always has all four
    // keys.
    item["size"] = file.size ? Json(*file.size) : Json(nullptr);
    item["sha256"] = file.sha256.empty() ? Json(nullptr) : Json(file.sha256);
    item["sent"] = file.sent;
    files.push_back(std::move(item));
  }
  Json block = nullptr;
  if (record.settings_block) {
    // The marker is "APLY" when the block applies its settings and "PASS" otherwise.
    block = {{"marker", record.settings_block->apply ? "APLY" : "PASS"},
             {"settings", record.settings_block->settings.Bytes()}};
  }
  // "time" must stay the first key: ReadHistory's recovery of torn lines searches for
  // kRecordStart.
  Json line = {{"time", UtcText(record.time)}, {"port", record.port}};
  line["before"] = record.before ? IdentityJson(*record.before) : Json(nullptr);
  line["after"] = record.after ? IdentityJson(*record.after) : Json(nullptr);
  line["files"] = std::move(files);
  line["loader"] = record.loader ? Json(LoaderUseName(*record.loader)) : Json(nullptr);
  line["settings_block"] = std::move(block);
  line["result"] = record.result;
  line["exit"] = record.exit_code;
  line["cause"] = record.cause;
  // Milliseconds become fractional seconds, so 1500 ms is written as 1.5.
  line["duration_s"] = static_cast<double>(record.duration.count()) / 1000.0;
  return line;
}

HistoryRead ReadHistory(std::string_view text) {
  HistoryRead read;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Consumes the line and its line feed, or all the remaining text when no line feed is left.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank lines are passed over without being counted as skipped.
    if (line.empty()) continue;
    // A last line without its line feed was cut short while written.
    if (end == std::string_view::npos) {
      ++read.skipped;
      break;
    }
    Json record = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) {
      // A record cut short by a full disk has the next one written after it
      // on the same line: that one is whole.
      const size_t next = line.rfind(kRecordStart);
      // next > 0 excludes a line that itself starts with the marker, which cannot hold a second
      // record behind a torn one; rfind takes the last record start on the line.
      if (next != std::string_view::npos && next > 0) {
        // The torn head counts once here, and if the tail fails too, the line counts a second time
        // below.
        ++read.skipped;
        const std::string_view rest = line.substr(next);
        record = Json::parse(rest.begin(), rest.end(), nullptr, /*allow_exceptions=*/false);
      }
    }
    // A line that parses but lacks the record's typed keys is skipped like a torn one.
    if (record.is_discarded() || !IsRecord(record)) {
      ++read.skipped;
      continue;
    }
    read.records.push_back(std::move(record));
  }
  return read;
}

std::optional<std::string> KeepInHistory(const UpdateRecord& record) {
  const auto path = HistoryPath([](const char* name) { return std::getenv(name); });
  if (!path) return "history not kept: neither XDG_STATE_HOME nor HOME names a folder";
  // The record and its line feed go out in one append, so ReadHistory sees a written record as a
  // whole line.
  if (Error failed = platform::AppendRecord(*path, JsonText(RecordJson(record)) + "\n")) {
    return "history not kept: " + failed.Message();
  }
  return std::nullopt;
}

void RecordInHistory(UpdateRecord& record, int exit_code, const std::string& status, const std::string& cause,
                     std::chrono::steady_clock::time_point started, bool json) {
  record.result = status;
  record.exit_code = exit_code;
  record.cause = cause;
  // Measured on the steady clock from `started` to now, in whole milliseconds.
  record.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto warning = KeepInHistory(record);
  // Success prints nothing, and a failure only warns; the caller's exit code is left unchanged.
  if (!warning) return;
  if (json) {
    std::printf("%s\n", JsonText({{"event", "warning"}, {"text", *warning}}).c_str());
  } else {
    std::fprintf(stderr, "quorvan-cli update: warning: %s\n", warning->c_str());
  }
}

}  // namespace quorvan::cli
