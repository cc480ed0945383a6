#include "app/settings_backup.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <variant>

#include "app/device_text.h"
#include "app/json.h"
#include "app/messages.h"
#include "comm/messages.h"
#include "update/file_identity.h"

namespace quorvan {
namespace {

namespace msg = app_messages;

// A settings file is about 1.5 KB; a file many times that is something else.
constexpr size_t kMaxBackupBytes = 64 * 1024;

constexpr const char* kKeys[] = {"format", "model", "firmware", "database", "loader", "reply", "settings"};
constexpr const char* kFieldKeys[] = {"name", "value", "text"};

// The text a value stands for in this list: the first item that stores it.
std::optional<std::string> TextFor(const SettingList& list, uint8_t value) { return ItemTextForValue(list, value); }

// Why a file is refused, in two forms: for a terminal or a log, with the
// texts taken from the file escaped as a detector's texts are (a file can
// hold anything a terminal acts on), and for a JSON document, with them as
// they are (the document escapes them its own way).
class Reason {
 public:
  Reason& Ours(std::string_view text) {
    shown_ += text;
    json_ += text;
    return *this;
  }
  // A text of the table with its slots filled: `ours` as they are, the
  // file's texts (`theirs`) escaped in the shown form only.
  Reason& Say(std::string_view text, std::initializer_list<Slot> ours, std::initializer_list<Slot> theirs = {}) {
    std::vector<Slot> shown(ours), json(ours);
    std::vector<std::string> escaped;
    escaped.reserve(theirs.size());
    for (const auto& [slot, value] : theirs) {
      escaped.push_back(EscapeDeviceText(value));
      shown.emplace_back(slot, escaped.back());
      json.emplace_back(slot, value);
    }
    shown_ += FillSlots(text, shown);
    json_ += FillSlots(text, json);
    return *this;
  }
  Reason& Say(std::string_view text) { return Ours(text); }
  bool empty() const { return json_.empty(); }
  BackupRead Refused() const { return {std::nullopt, shown_, json_}; }

 private:
  std::string shown_, json_;
};

Reason Ours(std::string_view text) { return Reason().Ours(text); }

// Follows the parser through the file, for the two things the finished
// document no longer tells: which field the parser was in when it met a
// fault, and whether an object had a key twice (the document keeps only the
// last one).
class FileWalk {
 public:
  bool Step(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        ElementBegins();
        levels_.push_back(Level{.object = event == Json::parse_event_t::object_start});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        levels_.pop_back();
        break;
      case Json::parse_event_t::key: {
        Level& level = levels_.back();
        // Named within the object that has it, not as its own field.
        level.key.clear();
        std::string key = parsed.get<std::string>();
        if (!level.keys.insert(key).second && twice_.empty()) {
          twice_ = Where().Say(msg::kKeyTwice, {}, {{"{key}", key}});
        }
        level.key = std::move(key);
        break;
      }
      case Json::parse_event_t::value:
        ElementBegins();
        if (InSetting() && levels_.size() == 3 && levels_[2].key == "name" && parsed.is_string() && !levels_[2].name) {
          levels_[2].name = parsed.get<std::string>();
        }
        break;
    }
    return true;
  }

  // "setting Zone: \"value\": ", "\"reply\": ": the top-level key the parser
  // is in, and for a setting its name (or number) and key; nothing before
  // the first key.
  Reason Where() const {
    Reason where;
    if (levels_.empty() || !levels_[0].object || levels_[0].key.empty()) return where;
    if (levels_[0].key != "settings" || levels_.size() < 2 || levels_[1].elements == 0) {
      return where.Say(msg::kWhereKey, {}, {{"{key}", levels_[0].key}});
    }
    if (InSetting() && levels_[2].name) {
      where.Say(msg::kWhereSetting, {}, {{"{name}", *levels_[2].name}});
    } else {
      where.Say(msg::kWhereEntry, {{"{n}", std::to_string(levels_[1].elements)}});
    }
    if (InSetting() && !levels_[2].key.empty()) where.Say(msg::kWhereKey, {}, {{"{key}", levels_[2].key}});
    return where;
  }

  // The first key given twice, if any.
  const Reason& Twice() const { return twice_; }

 private:
  struct Level {
    bool object = false;
    size_t elements = 0;  // of an array, begun so far
    std::string key{};    // of an object, the latest
    std::set<std::string> keys{};
    std::optional<std::string> name{};  // of a setting, its "name"
  };

  void ElementBegins() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().elements;
  }
  // Inside an entry of the top-level "settings" list.
  bool InSetting() const {
    return levels_.size() >= 3 && levels_[0].object && levels_[0].key == "settings" && !levels_[1].object &&
           levels_[2].object;
  }

  std::vector<Level> levels_;
  Reason twice_;
};

// Exactly `keys`, no more: the first key missing or unknown, if any.
std::optional<Reason> KeysDiffer(const Json& object, std::span<const char* const> keys, const Reason& where) {
  for (const char* key : keys) {
    if (!object.contains(key)) return Reason(where).Say(msg::kKeyMissing, {}, {{"{key}", key}});
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      return Reason(where).Say(msg::kKeyNotExpected, {}, {{"{key}", key}});
    }
  }
  return std::nullopt;
}

BackupRead Refuse(std::string why) { return Ours(why).Refused(); }

std::optional<uint8_t> ByteOf(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto n = value.get<uint64_t>();
  if (n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

// The file's document; nothing, and why, when the parser refused it or an
// object in it has a key twice.
std::variant<Json, Reason> ParseFile(std::string_view text) {
  FileWalk walk;
  const auto step = [&walk](int, Json::parse_event_t event, Json& parsed) { return walk.Step(event, parsed); };
  // The walk names the field a fault is in; before the first key it names
  // nothing, and the fault is the file's.
  const auto at = [&walk](const std::string& what) {
    const Reason where = walk.Where();
    return where.empty() ? Ours(FillSlots(msg::kNotSettingsFile, {{"{what}", what}})) : Reason(where).Ours(what);
  };
  try {
    Json document = Json::parse(text.begin(), text.end(), step);
    if (!walk.Twice().empty()) return walk.Twice();
    return document;
  } catch (const Json::parse_error& e) {
    return at(FillSlots(msg::kNotJsonAt, {{"{byte}", std::to_string(e.byte)}}));
  } catch (const Json::out_of_range&) {
    return at(std::string(msg::kNumberOutOfRange));  // 1e400: no double holds it
  } catch (const Json::exception&) {
    return at(std::string(msg::kNotJson));
  }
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
  std::variant<Json, Reason> parsed = ParseFile(text);
  if (const Reason* refused = std::get_if<Reason>(&parsed)) return refused->Refused();
  Json& object = std::get<Json>(parsed);
  if (!object.is_object()) return Refuse(FillSlots(msg::kNotSettingsFile, {{"{what}", msg::kNotJsonObject}}));
  if (auto differ = KeysDiffer(object, kKeys, {})) return differ->Refused();
  if (object["format"] != kSettingsFormat) {
    return Refuse(FillSlots(msg::kFormatIsNot, {{"{format}", kSettingsFormat}}));
  }
  SettingsBackup backup;
  for (auto [key, out] : {std::pair{"model", &backup.identity.model}, {"firmware", &backup.identity.firmware},
                          {"database", &backup.identity.database}, {"loader", &backup.identity.loader}}) {
    if (!object[key].is_string()) return Refuse(FillSlots(msg::kKeyNotAText, {{"{key}", key}}));
    *out = object[key].get<std::string>();
  }
  if (!ModelMatches(backup.identity.model, build_model_id)) {
    return Reason()
        .Say(msg::kModelDoesNotFit, {{"{build}", build_model_id}}, {{"{model}", backup.identity.model}})
        .Refused();
  }
  const Json& reply = object["reply"];
  if (!reply.is_array() || reply.size() != kSettingsCount) return Refuse(std::string(msg::kReplyNotSixteenBytes));
  for (size_t i = 0; i < kSettingsCount; ++i) {
    const auto byte = ByteOf(reply[i]);
    if (!byte) return Refuse(std::string(msg::kReplyNotSixteenBytes));
    backup.reply[i] = *byte;
  }

  const Json& fields = object["settings"];
  if (!fields.is_array()) return Refuse(std::string(msg::kSettingsNotAList));
  std::set<SettingField> seen;
  for (size_t entry = 0; entry < fields.size(); ++entry) {
    const Json& field = fields[entry];
    const Reason where = field.is_object() && field.contains("name") && field["name"].is_string()
                             ? Reason().Say(msg::kWhereSetting, {}, {{"{name}", field["name"].get<std::string>()}})
                             : Reason().Say(msg::kWhereEntry, {{"{n}", std::to_string(entry + 1)}});
    if (!field.is_object()) return Reason(where).Say(msg::kNotAnObject).Refused();
    if (auto differ = KeysDiffer(field, kFieldKeys, where)) return differ->Refused();
    if (!field["name"].is_string()) return Reason(where).Say(msg::kKeyNotAText, {{"{key}", "name"}}).Refused();
    const std::string name = field["name"];
    const auto id = FieldByName(name);
    const SettingList* list = id ? ListForField(*id, model_code) : nullptr;
    if (!list) return Reason(where).Say(msg::kNoSuchSettingHere).Refused();
    if (!seen.insert(*id).second) return Reason(where).Say(msg::kGivenTwice).Refused();
    const auto value = ByteOf(field["value"]);
    if (!value) return Reason(where).Say(msg::kValueNotAByte).Refused();
    const auto text = TextFor(*list, *value);
    if (!text) return Reason(where).Say(msg::kNoItemStores, {{"{value}", std::to_string(*value)}}).Refused();
    if (!field["text"].is_string() || field["text"].get<std::string>() != *text) {
      return Reason(where)
          .Say(msg::kTextIsNot, {{"{text}", *text}, {"{value}", std::to_string(*value)}})
          .Refused();
    }
    backup.values.emplace_back(*id, *value);
  }
  for (const ReplySetting& s : DecodeReplySettings(backup.reply, model_code)) {
    if (!seen.contains(s.list->field)) {
      return Refuse(FillSlots(msg::kSettingMissing, {{"{name}", FieldName(s.list->field)}}));
    }
  }
  std::sort(backup.values.begin(), backup.values.end());
  return {std::move(backup), {}, {}};
}

BackupRead ReadBackupFile(const std::string& path, std::string_view build_model_id, uint8_t model_code) {
  // Only a file is a settings file: a FIFO without a writer, or a device
  // named by mistake, is refused without being read.
  std::FILE* file = nullptr;
  FileIdentity identity;
  if (const Error failed = OpenRegularFile(path, &file, &identity)) {
    return Refuse(failed.code == ErrorCode::NotFound ? std::string(msg::kNoSuchFile) : failed.Cause());
  }
  // Read no further than a settings file can be long.
  std::string text(kMaxBackupBytes + 1, '\0');
  size_t got = 0;
  const Error failed =
      ReadOpenFile(file, path, {reinterpret_cast<uint8_t*>(text.data()), text.size()}, &got);
  std::fclose(file);
  if (failed) return Refuse(failed.Cause());
  text.resize(got);
  if (text.size() > kMaxBackupBytes) {
    return Refuse(FillSlots(msg::kNotSettingsFile,
                            {{"{what}", FillSlots(msg::kLongerThan, {{"{bytes}", std::to_string(kMaxBackupBytes)}})}}));
  }
  return ReadBackup(text, build_model_id, model_code);
}

void ApplyBackup(const SettingsBackup& backup, uint8_t model_code, DeviceSettings& settings) {
  // Every saved field, also those the panel of this model never lets the
  // user change: left out, they would go out as the receiving detector's.
  for (const auto& [field, value] : backup.values) {
    if (ListForField(field, model_code) != nullptr) SetFieldValue(settings, field, value);
  }
}

}  // namespace quorvan
