// quorvan-cli history: the updates kept in the history file, oldest first.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/history.h"
#include "cli/json.h"

namespace quorvan::cli {
namespace {

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string("-"); }

// "1.20" or "1.20 → 1.21": what the update did to the firmware version.
std::string Versions(const Json& record, const char* key) {
  std::string text = record["before"].is_object() ? Text(record["before"][key]) : "?";
  if (record.contains("after") && record["after"].is_object()) text += " → " + Text(record["after"][key]);
  return text;
}

void PrintText(const Json& record) {
  std::string line = Text(record["time"]) + "  " + Text(record["port"]) + "  " + Text(record["result"]) +
                     " (exit " + std::to_string(record["exit"].get<int>()) + ")";
  if (record.contains("before")) line += "  firmware " + Versions(record, "firmware");
  if (record.contains("duration_s") && record["duration_s"].is_number()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "  %.1f s", record["duration_s"].get<double>());
    line += seconds;
  }
  if (record.contains("cause") && record["cause"].is_string() && !record["cause"].get<std::string>().empty()) {
    line += "  " + record["cause"].get<std::string>();
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int RunHistory(const HistoryArgs& args) {
  const auto path = HistoryPath([](const char* name) { return std::getenv(name); });
  if (!path) {
    std::fprintf(stderr, "quorvan-cli history: neither XDG_STATE_HOME nor HOME names a folder\n");
    return kExitUsage;
  }
  std::string text;
  std::error_code error;
  if (std::filesystem::exists(*path, error) && !std::filesystem::is_regular_file(*path, error)) {
    std::fprintf(stderr, "quorvan-cli history: %s is not a regular file\n", path->c_str());
    return kExitUsage;
  }
  if (std::ifstream in{*path, std::ios::binary}) {
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const HistoryRead read = ReadHistory(text);
  if (args.json) {
    std::printf("%s\n", JsonText(Json(read.records)).c_str());
  } else if (read.records.empty()) {
    std::printf("No update recorded in %s.\n", path->c_str());
  } else {
    for (const Json& record : read.records) PrintText(record);
  }
  std::fflush(stdout);
  if (read.skipped > 0) {
    std::fprintf(stderr, "quorvan-cli history: warning: %d line%s of %s skipped: not an update record (cut short, or written by another program)\n",
                 read.skipped, read.skipped == 1 ? "" : "s", path->c_str());
  }
  return kExitOk;
}

}  // namespace quorvan::cli
