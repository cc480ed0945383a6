// quorvan-cli settings: the detector's sixteen settings as the settings panel
// would show them after the identity exchange.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/detector_link.h"
#include "app/device_text.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/json.h"
#include "cli/detector_wait.h"
#include "app/settings_backup.h"
#include "device/identity.h"
#include "device/model.h"
#include "device/settings.h"
#include "platform/files.h"

namespace quorvan::cli {
namespace {

// Pads to `width` characters, not bytes: the item texts are mostly Cyrillic.
std::string PadRight(const std::string& text, size_t width) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars >= width ? text + " " : text + std::string(width - chars, ' ');
}


}  // namespace

int RunSettings(const SettingsArgs& args) {
  const auto fail = [&](ExitCode code, const std::string& message) {
    return CommandFailed("settings", args.json, code, message);
  };
  DetectorLink link;
  int failed = 0;
  const std::optional<ReplyFrame> identified = link.IdentifyChosen("settings", args.port, args.wait, args.json, &failed);
  if (!identified) return failed;
  const ReplyFrame* frame = &*identified;

  // Another model lays its settings out in other lists: decoded with this
  // build's lists they would read as nonsense.
  const std::string model = DecodeIdentity(*frame).model;
  if (!ModelMatches(model, BuildModelId())) {
    return fail(kExitOtherModel,
                cli_messages::FillSlots(cli_messages::kSettingsNotShown, {{"{other}", OtherModelText(model)}}));
  }

  const auto reply = SettingsBytesOf(*frame);
  const auto shown = DecodeReplySettings(reply, DeriveModel().ModelCode);
  // Kept before anything is printed: a file that could not be written is
  // the command's failure, not a line after a table that looks done.
  if (!args.save.empty()) {
    const std::string text = BackupText(DecodeIdentity(*frame), reply, DeriveModel().ModelCode);
    if (Error failed = platform::WriteFileWhole(args.save, text)) return fail(kExitUpdateFile, failed.Message());
  }
  if (args.json) {
    Json list = Json::array();
    for (const ReplySetting& s : shown) {
      Json item = {{"name", std::string(FieldName(s.list->field))}, {"value", s.value}};
      item["item"] = s.selection >= 0 ? Json(s.list->ItemText(s.selection)) : Json(nullptr);
      list.push_back(std::move(item));
    }
    Json object = {{"port", link.path()}, {"settings", std::move(list)}};
    if (!args.save.empty()) object["saved"] = args.save;
    std::printf("%s\n", JsonText(object).c_str());
  } else {
    for (const ReplySetting& s : shown) {
      const std::string item = s.selection >= 0 ? s.list->ItemText(s.selection) : std::string(cli_messages::kNoItem);
      const std::string name(FieldName(s.list->field));
      std::printf("%s%s%d\n", PadRight(name, 11).c_str(), PadRight(item, 11).c_str(), s.value);
    }
    if (!args.save.empty()) {
      std::printf("%s\n", cli_messages::FillSlots(cli_messages::kSavedTo, {{"{file}", args.save}}).c_str());
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace quorvan::cli
