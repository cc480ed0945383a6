#include "cli/settings_backup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "cli/json.h"

namespace quorvan::cli {
namespace {

// A settings file is about 1.5 KB; a file many times that is something else.
constexpr size_t kMaxBackupBytes = 64 * 1024;

constexpr const char* kKeys[] = {"format", "model", "firmware", "database", "loader", "reply", "settings"};
constexpr const char* kFieldKeys[] = {"name", "value", "text"};

// The text a value stands for in this list: the first item that stores it.
std::optional<std::string> TextFor(const SettingList& list, uint8_t value) { return ItemTextForValue(list, value); }

// Exactly `keys`, no more: the first key missing or unknown, if any.
std::optional<std::string> KeysDiffer(const Json& object, std::span<const char* const> keys, const std::string& where) {
  for (const char* key : keys) {
    if (!object.contains(key)) return where + "\"" + key + "\" is missing";
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return where + "\"" + key + "\" is not expected";
  }
  return std::nullopt;
}

BackupRead Refuse(std::string why) { return {std::nullopt, std::move(why)}; }

std::optional<uint8_t> ByteOf(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<uint64_t>();
  if (n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

}  // namespace

std::string BackupText(const IdentityTexts& identity, const std::array<uint8_t, kSettingsCount>& reply,
                       uint8_t model_code) {
  Json fields = Json::array();
  for (const ReplySetting& s : DecodeReplySettings(reply, model_code)) {
    Json field = {{"name", std::string(FieldName(s.list->field))}, {"value", s.value}};
    // A value no item stores (the detector may hold one) is kept as it is,
    // with no text; reading the file back refuses it by name.
    const auto text = TextFor(*s.list, s.value);
    field["text"] = text ? Json(*text) : Json(nullptr);
    fields.push_back(std::move(field));
  }
  // One key a line and one setting a line, for a person who reads or edits it.
  const std::pair<const char*, Json> keys[] = {
      {"format", kSettingsFormat},     {"model", identity.model},   {"firmware", identity.firmware},
      {"database", identity.database}, {"loader", identity.loader}, {"reply", reply}};
  std::string text = "{\n";
  for (const auto& [key, value] : keys) text += "  " + JsonText(key) + ": " + JsonText(value) + ",\n";
  text += "  \"settings\": [\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    text += "    " + JsonText(fields[i]) + (i + 1 < fields.size() ? ",\n" : "\n");
  }
  return text + "  ]\n}\n";
}

BackupRead ReadBackup(std::string_view text, std::string_view build_model_id, uint8_t model_code) {
  Json object;
  try {
    object = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    return Refuse("not a settings file: not JSON (at byte " + std::to_string(e.byte) + ")");
  }
  if (!object.is_object()) return Refuse("not a settings file: not a JSON object");
  if (auto differ = KeysDiffer(object, kKeys, "")) return Refuse(*differ);
  if (object["format"] != kSettingsFormat) {
    return Refuse("\"format\" is not \"" + std::string(kSettingsFormat) + "\"");
  }
  SettingsBackup backup;
  for (auto [key, out] : {std::pair{"model", &backup.identity.model}, {"firmware", &backup.identity.firmware},
                          {"database", &backup.identity.database}, {"loader", &backup.identity.loader}}) {
    if (!object[key].is_string()) return Refuse(std::string("\"") + key + "\" is not a text");
    *out = object[key].get<std::string>();
  }
  if (!ModelMatches(backup.identity.model, build_model_id)) {
    return Refuse("\"model\": the settings of \"" + backup.identity.model + "\" do not fit this build's model \"" +
                  std::string(build_model_id) + "\"");
  }
  const Json& reply = object["reply"];
  if (!reply.is_array() || reply.size() != kSettingsCount) return Refuse("\"reply\" is not sixteen bytes");
  for (size_t i = 0; i < kSettingsCount; ++i) {
    const auto byte = ByteOf(reply[i]);
    if (!byte) return Refuse("\"reply\" is not sixteen bytes");
    backup.reply[i] = *byte;
  }

  const Json& fields = object["settings"];
  if (!fields.is_array()) return Refuse("\"settings\" is not a list");
  std::set<SettingField> seen;
  for (size_t entry = 0; entry < fields.size(); ++entry) {
    const Json& field = fields[entry];
    const std::string where = field.is_object() && field.contains("name") && field["name"].is_string()
                                  ? "setting " + field["name"].get<std::string>() + ": "
                                  : "\"settings\" entry " + std::to_string(entry + 1) + ": ";
    if (!field.is_object()) return Refuse(where + "not an object");
    if (auto differ = KeysDiffer(field, kFieldKeys, where)) return Refuse(*differ);
    if (!field["name"].is_string()) return Refuse(where + "\"name\" is not a text");
    const std::string name = field["name"];
    const auto id = FieldByName(name);
    const SettingList* list = id ? ListForField(*id, model_code) : nullptr;
    if (!list) return Refuse(where + "this model has no such setting");
    if (!seen.insert(*id).second) return Refuse(where + "given twice");
    const auto value = ByteOf(field["value"]);
    if (!value) return Refuse(where + "\"value\" is not a number from 0 to 255");
    const auto text = TextFor(*list, *value);
    if (!text) return Refuse(where + "no item stores the value " + std::to_string(*value));
    if (!field["text"].is_string() || field["text"].get<std::string>() != *text) {
      return Refuse(where + "\"text\" is not \"" + *text + "\", the item of value " + std::to_string(*value));
    }
    backup.values.emplace_back(*id, *value);
  }
  for (const ReplySetting& s : DecodeReplySettings(backup.reply, model_code)) {
    if (!seen.contains(s.list->field)) {
      return Refuse("setting " + std::string(FieldName(s.list->field)) + ": missing");
    }
  }
  std::sort(backup.values.begin(), backup.values.end());
  return {std::move(backup), {}};
}

BackupRead ReadBackupFile(const std::string& path, std::string_view build_model_id, uint8_t model_code) {
  // A pipe without a writer would hold the open for ever; only a file is a
  // settings file.
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return Refuse("no such file");
  if (!std::filesystem::is_regular_file(path, error)) return Refuse("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Refuse("cannot be read");
  // Read no further than a settings file can be long: a device or a pipe
  // named by mistake must not be read for ever.
  std::string text(kMaxBackupBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return Refuse("cannot be read");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxBackupBytes) return Refuse("not a settings file: longer than " + std::to_string(kMaxBackupBytes) + " bytes");
  return ReadBackup(text, build_model_id, model_code);
}

void ApplyBackup(const SettingsBackup& backup, uint8_t model_code, DeviceSettings& settings) {
  // Every saved field, also those the panel of this model never lets the
  // user change: left out, they would go out as the receiving detector's.
  for (const auto& [field, value] : backup.values) {
    if (ListForField(field, model_code) != nullptr) SetFieldValue(settings, field, value);
  }
}

}  // namespace quorvan::cli
