#pragma once
// A detector's settings kept in a file, to be sent back to it (or to another
// detector of the same model) later.
//
// The file is one JSON object with exactly these keys:
//   "format"   "quorvan-settings-1"
//   "model", "firmware", "database", "loader"   the identity texts when saved
//   "reply"    the sixteen settings bytes of the identity reply, as sent
//   "settings" one object per field the build's model shows a list for:
//              {"name": "Zone", "value": 3, "text": "МСК"}
// Reading it is strict: text that is not JSON, a number no double holds, a
// key missing, unknown or given twice (in any object), a field missing,
// unknown or given twice, a value no list offers, a text that is not the
// value's item, or a file of another model is refused, and the reason names
// the key or the field (or, where it can name none, the byte). The values
// sent are the "settings" values, every one of them; "reply" is a record of
// what the detector said.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/identity.h"
#include "device/settings.h"

namespace quorvan {

inline constexpr std::string_view kSettingsFormat = "quorvan-settings-1";

struct SettingsBackup {
  IdentityTexts identity;
  std::array<uint8_t, kSettingsCount> reply{};
  std::vector<std::pair<SettingField, uint8_t>> values;  // in field order
};

// The file's text for a detector that answered with `identity` and `reply`.
std::string BackupText(const IdentityTexts& identity, const std::array<uint8_t, kSettingsCount>& reply,
                       uint8_t model_code);

struct BackupRead {
  std::optional<SettingsBackup> backup;
  // Why, when there is no backup: for a terminal or a log, with the texts
  // taken from the file (its model, a name) escaped as a detector's texts
  // are; and for a JSON document, with them as the file holds them.
  std::string refused, refused_json;
};
// Reads a file's text for the build whose identity string is `build_model_id`
// and whose model code is `model_code`.
BackupRead ReadBackup(std::string_view text, std::string_view build_model_id, uint8_t model_code);

// The same for the file at `path`; a file that cannot be read is refused too.
BackupRead ReadBackupFile(const std::string& path, std::string_view build_model_id, uint8_t model_code);

// What a backup sends: every value `backup` holds for a field the model
// shows a list for, on top of `settings` (the field it has no list for keeps
// what `settings` holds).
void ApplyBackup(const SettingsBackup& backup, uint8_t model_code, DeviceSettings& settings);

}  // namespace quorvan
