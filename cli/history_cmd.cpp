// quorvan-cli history: the updates kept in the history file, oldest first.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "app/device_text.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/history.h"
#include "app/json.h"
#include "update/file_identity.h"

namespace quorvan::cli {
namespace {

// How much of the history is read at once: the listing holds no more of it.
constexpr size_t kReadPieceBytes = 64 * 1024;

// A field's text, or `none` when the record has no text there. The history
// is anyone's to write: whatever it holds, a terminal gets no control
// character from it.
std::string Text(const Json& object, const char* key, const char* none = "-") {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? EscapeText(it->get<std::string>()) : none;
}

// A detector's firmware version as the record has it, escaped as `info`
// shows it.
std::string Firmware(const Json& record, const char* key) {
  const auto identity = record.find(key);
  if (identity == record.end() || !identity->is_object()) return "?";
  const auto firmware = identity->find("firmware");
  return firmware != identity->end() && firmware->is_string() ? EscapeDeviceText(firmware->get<std::string>()) : "-";
}

void PrintText(const Json& record) {
  const auto exit = record.find("exit");
  std::string line = Text(record, "time") + "  " + Text(record, "port") + "  ";
  // The detector by its USB serial number, where the record knows it.
  namespace msg = cli_messages;
  if (const std::string serial = Text(record, "serial", ""); !serial.empty()) {
    line += msg::FillSlots(msg::kHistorySerial, {{"{serial}", serial}});
  }
  const std::string exit_code = exit != record.end() && exit->is_number_integer() ? exit->dump() : "?";
  line += msg::FillSlots(msg::kHistoryResult, {{"{result}", Text(record, "result")}, {"{exit}", exit_code}});
  // "1.20" or "1.20 → 1.21": what the update did to the firmware version.
  if (record.contains("before")) {
    line += msg::FillSlots(msg::kHistoryFirmware, {{"{before}", Firmware(record, "before")}});
    const auto after = record.find("after");
    if (after != record.end() && after->is_object()) {
      line += msg::FillSlots(msg::kHistoryFirmwareAfter, {{"{after}", Firmware(record, "after")}});
    }
  }
  const auto duration = record.find("duration_s");
  if (duration != record.end() && duration->is_number()) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "  %.1f s", duration->get<double>());
    line += seconds;
  }
  if (const std::string cause = Text(record, "cause", ""); !cause.empty()) line += "  " + cause;
  std::printf("%s\n", line.c_str());
}

}  // namespace

int RunHistory(const HistoryArgs& args) {
  const auto path = HistoryPath([](const char* name) { return std::getenv(name); });
  if (!path) {
    std::fprintf(stderr, "quorvan-cli history: %.*s\n", static_cast<int>(cli_messages::kNoStateFolder.size()),
                 cli_messages::kNoStateFolder.data());
    return kExitUsage;
  }
  // Each record goes out as it is read, the JSON list one element at a
  // time: a history of any length is listed in little memory.
  uint64_t listed = 0;
  HistoryReader reader([&](const Json& record) {
    if (args.json) {
      std::fputs(listed == 0 ? "[" : ",", stdout);
      std::fputs(JsonText(record).c_str(), stdout);
    } else {
      PrintText(record);
    }
    ++listed;
  });
  // Only a file is a history: a FIFO is never waited on, a device never read.
  std::FILE* file = nullptr;
  FileIdentity identity;
  Error failed = OpenRegularFile(*path, &file, &identity);
  if (file != nullptr) {
    std::vector<uint8_t> piece(kReadPieceBytes);
    for (size_t got = piece.size(); !failed && got == piece.size();) {
      failed = ReadOpenFile(file, *path, piece, &got);
      reader.Feed({reinterpret_cast<const char*>(piece.data()), got});
    }
    std::fclose(file);
  }
  reader.End();
  // No file yet: nothing was recorded.
  if (failed.code == ErrorCode::NotFound) failed = Ok();
  if (args.json && (listed > 0 || !failed)) std::printf("%s]\n", listed == 0 ? "[" : "");
  if (!args.json && listed == 0 && !failed) {
    std::printf("%s\n", cli_messages::FillSlots(cli_messages::kNoUpdateRecorded, {{"{file}", *path}}).c_str());
  }
  std::fflush(stdout);
  if (reader.Skipped() > 0) {
    namespace msg = cli_messages;
    const std::string lines = reader.Skipped() == 1
                                  ? std::string(msg::kOneLine)
                                  : msg::FillSlots(msg::kLines, {{"{count}", std::to_string(reader.Skipped())}});
    const std::string skipped = msg::FillSlots(msg::kLinesSkipped, {{"{lines}", lines}, {"{file}", *path}});
    std::fprintf(stderr, "quorvan-cli history: %s\n", msg::FillSlots(msg::kWarningLine, {{"{text}", skipped}}).c_str());
  }
  if (failed) {
    std::fprintf(stderr, "quorvan-cli history: %s\n", failed.Message().c_str());
    return kExitUpdateFile;
  }
  return kExitOk;
}

}  // namespace quorvan::cli
