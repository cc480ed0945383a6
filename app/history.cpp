#include "app/history.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "app/messages.h"
#include "app/system.h"
#include "update/messages.h"

namespace quorvan {
namespace {

// How each record's line begins (the first key of RecordJson).
constexpr std::string_view kRecordStart = "{\"time\":";

// A record is about a kilobyte, its objects and lists three deep: a line
// far longer, or nested far deeper, is something else.
constexpr size_t kMaxRecordBytes = 64 * 1024;
constexpr int kMaxRecordDepth = 8;

bool Absolute(const char* path) { return path != nullptr && std::filesystem::path(path).is_absolute(); }

bool HasText(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// What every record has and the listing shows, with its type: a line
// without them is not one of ours, or not one that can be shown.
bool IsRecord(const Json& line) {
  if (!line.is_object() || !HasText(line, "time") || !HasText(line, "port") || !HasText(line, "result")) {
    return false;
  }
  const auto exit = line.find("exit");
  if (exit == line.end() || !exit->is_number_integer()) return false;
  if (exit->is_number_unsigned() ? !std::in_range<int>(exit->get<uint64_t>())
                                 : !std::in_range<int>(exit->get<int64_t>())) {
    return false;
  }
  // The identities may be null (no reply, or not verified); one that is
  // there has its firmware version.
  for (const char* key : {"before", "after"}) {
    const auto identity = line.find(key);
    if (identity != line.end() && !identity->is_null() && !(identity->is_object() && HasText(*identity, "firmware"))) {
      return false;
    }
  }
  const auto duration = line.find("duration_s");
  if (duration != line.end() && !duration->is_number()) return false;
  const auto cause = line.find("cause");
  return cause == line.end() || cause->is_string();
}

// A line's JSON; discarded when it is not JSON or nests deeper than a
// record does (which also keeps whoever prints it from recursing that deep).
Json ParseLine(std::string_view line) {
  bool too_deep = false;
  const auto depth = [&too_deep](int level, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && level >= kMaxRecordDepth) too_deep = true;
    return !too_deep;
  };
  try {
    Json parsed = Json::parse(line.begin(), line.end(), depth, /*allow_exceptions=*/false);
    return too_deep ? Json(Json::value_t::discarded) : parsed;
  } catch (const Json::exception&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace

Json IdentityJson(const IdentityRecord& identity) {
  return {{"model", identity.texts.model},
          {"firmware", identity.texts.firmware},
          {"database", identity.texts.database},
          {"loader", identity.texts.loader},
          {"settings", identity.settings}};
}

IdentityRecord IdentityRecordOf(const ReplyFrame& frame) { return {DecodeIdentity(frame), SettingsBytesOf(frame)}; }

std::optional<std::string> HistoryPath(const std::function<const char*(const char*)>& env) {
  std::filesystem::path base;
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
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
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
    item["size"] = file.size ? Json(*file.size) : Json(nullptr);
    item["sha256"] = file.sha256.empty() ? Json(nullptr) : Json(file.sha256);
    item["sent"] = file.sent;
    files.push_back(std::move(item));
  }
  Json block = nullptr;
  if (record.settings_block) {
    block = {{"marker", record.settings_block->apply ? "APLY" : "PASS"},
             {"settings", record.settings_block->settings.Bytes()}};
  }
  Json line = {{"time", UtcText(record.time)}, {"port", record.port}};
  line["serial"] = record.usb_serial.empty() ? Json(nullptr) : Json(record.usb_serial);
  line["before"] = record.before ? IdentityJson(*record.before) : Json(nullptr);
  line["after"] = record.after ? IdentityJson(*record.after) : Json(nullptr);
  line["files"] = std::move(files);
  line["loader"] = record.loader ? Json(LoaderUseName(*record.loader)) : Json(nullptr);
  line["settings_block"] = std::move(block);
  line["result"] = record.result;
  line["exit"] = record.exit_code;
  line["cause"] = record.cause;
  line["duration_s"] = static_cast<double>(record.duration.count()) / 1000.0;
  return line;
}

void HistoryReader::Feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t end = piece.find('\n');
    const std::string_view part = piece.substr(0, end);
    if (!overlong_ && line_.size() + part.size() > kMaxRecordBytes) {
      overlong_ = true;
      std::string().swap(line_);
    }
    if (!overlong_) line_.append(part);
    if (end == std::string_view::npos) return;
    piece.remove_prefix(end + 1);
    if (overlong_) {
      ++skipped_;
    } else {
      Line(line_);
    }
    overlong_ = false;
    line_.clear();
  }
}

void HistoryReader::End() {
  if (overlong_ || !line_.empty()) ++skipped_;
  overlong_ = false;
  line_.clear();
}

void HistoryReader::Line(std::string_view line) {
  if (line.empty()) return;
  Json record = ParseLine(line);
  if (record.is_discarded()) {
    // A record cut short by a full disk has the next one written after it
    // on the same line: that one is whole.
    const size_t next = line.rfind(kRecordStart);
    if (next != std::string_view::npos && next > 0) {
      ++skipped_;
      record = ParseLine(line.substr(next));
    }
  }
  if (record.is_discarded() || !IsRecord(record)) {
    ++skipped_;
    return;
  }
  each_(record);
}

void CompleteRecord(UpdateRecord& record, int exit_code, const std::string& status, const std::string& cause,
                    std::chrono::steady_clock::time_point started) {
  record.result = status;
  record.exit_code = exit_code;
  record.cause = cause;
  record.duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

std::optional<std::string> KeepInHistory(System& system, const UpdateRecord& record) {
  const auto path = HistoryPath([](const char* name) { return std::getenv(name); });
  if (!path) return std::string(app_messages::kHistoryNoFolder);
  if (Error failed = system.AppendRecord(*path, JsonText(RecordJson(record)) + "\n")) {
    return update_messages::FillSlots(app_messages::kHistoryNotKept, {{"{cause}", failed.Message()}});
  }
  return std::nullopt;
}

}  // namespace quorvan
