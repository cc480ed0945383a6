// Settings kept in a file: what is written, and every way a file is refused
// before its values could reach a detector.

#include <gtest/gtest.h>

#include <string>

#include "app/json.h"
#include "app/settings_backup.h"
#include "device/model.h"
#include "device/settings.h"
#include "device/view.h"
#include "support/fake_link.h"
#include "update/packet.h"

namespace quorvan::cli {
namespace {

constexpr uint8_t kCode = 1;  // a speed-list model
constexpr std::string_view kModel = "K-310     ";
const std::array<uint8_t, kSettingsCount> kReply = {0, 2, 5, 10, 4, 5, 4, 24, 3, 1, 0, 1, 1, 1, 8, 130};

IdentityTexts Identity() { return {std::string(kModel), "1.20", "DB 0915", "BL 2.1"}; }

Json Saved() { return Json::parse(BackupText(Identity(), kReply, kCode)); }

TEST(SettingsBackup, WrittenFileReadsBackWithTheDetectorsValues) {
  const std::string text = BackupText(Identity(), kReply, kCode);
  const Json json = Json::parse(text);
  EXPECT_EQ(json["model"], kModel);
  EXPECT_EQ(json["reply"], kReply);
  EXPECT_EQ(json["settings"].size(), 15u);
  EXPECT_EQ(json["settings"][1], Json::parse(R"({"name":"Zone","value":5,"text":"ЕКТ"})"));

  const BackupRead read = ReadBackup(text, kModel, kCode);
  ASSERT_TRUE(read.backup) << read.refused;
  EXPECT_EQ(read.backup->identity.firmware, "1.20");

  // What goes out is what the detector said: decoded as the panel decodes it.
  DeviceSettings sent;
  ApplyBackup(*read.backup, kCode, sent);
  EXPECT_EQ(sent.Zone, 5);
  EXPECT_EQ(sent.Ospd, 120);
  EXPECT_EQ(sent.AtoSpeed, 130);
  EXPECT_EQ(sent.Atspd, 80);
  // Level and Clock too, although this model's panel never lets them change.
  EXPECT_EQ(sent.Level, 3);
  EXPECT_EQ(sent.Clock, 24);
}

using Reply = std::array<uint8_t, kSettingsCount>;

// The reply that makes every list of model `code` show the item `pick`
// chooses for it.
template <typename Pick>
Reply ReplyShowing(uint8_t code, Pick pick) {
  Reply reply{};
  for (const ReplySetting& shown : DecodeReplySettings(reply, code)) {
    const SettingList& list = *shown.list;
    reply[static_cast<size_t>(list.field)] = *ReplyByteFor(list, *list.ValueAt(pick(list)));
  }
  return reply;
}

// The settings block a detector that answered `reply` gets from a plain
// --apply (`backup` nothing), or from --restore with `backup` and --apply.
PacketData BlockSent(uint8_t code, const Reply& reply, const SettingsBackup* backup = nullptr) {
  testing::FakeLink link;
  link.session.model = {code, kDefaultImageSize};
  NullView view;
  LoadSettingsFromReply(link.session, view, reply);
  OnSettingsCheckClicked(link.session, view, true);
  if (backup) link.session.EditSettings([&](SettingsSnapshot& s) { ApplyBackup(*backup, code, s.settings); });
  return SettingsData(link.session.Settings());
}

// Every item of every list, on each kind of model: saved from one detector
// and restored onto another that holds other settings, the block sent is the
// one a plain --apply sends from the first.
TEST(SettingsBackup, ARestoredFileSendsWhatItsDetectorWouldSendForEveryItem) {
  for (uint8_t code = 0; code <= 5; ++code) {
    const Reply other = ReplyShowing(code, [](const SettingList& l) { return (l.default_pos + 1) % l.ItemCount(); });
    for (const ReplySetting& shown : DecodeReplySettings(other, code)) {
      const SettingList& list = *shown.list;
      for (int pos = 0; pos < list.ItemCount(); ++pos) {
        SCOPED_TRACE(::testing::Message() << "model code " << int(code) << " " << FieldName(list.field) << " item "
                                          << list.ItemText(pos));
        Reply saved = ReplyShowing(code, [](const SettingList& l) { return l.default_pos; });
        saved[static_cast<size_t>(list.field)] = *ReplyByteFor(list, *list.ValueAt(pos));
        const BackupRead read = ReadBackup(BackupText(Identity(), saved, code), kModel, code);
        ASSERT_TRUE(read.backup) << read.refused;
        const PacketData block = BlockSent(code, saved);
        ASSERT_EQ(std::string(block.begin(), block.begin() + 4), "APLY");
        EXPECT_EQ(BlockSent(code, other, &*read.backup), block);
      }
    }
  }
}

TEST(SettingsBackup, DamagedOrForeignFilesAreRefusedNamingWhat) {
  struct Case {
    const char* name;
    std::string text;  // the file
    const char* said;  // in the reason
  };
  auto edited = [](auto edit) {
    Json json = Saved();
    edit(json);
    return json.dump(2);
  };
  const std::string whole = Saved().dump(2);
  // Edits no JSON document can make: the file's text itself.
  auto replaced = [&whole](std::string_view from, std::string_view to) {
    std::string text = whole;
    const size_t at = text.find(from);
    return at == std::string::npos ? "(not found: " + std::string(from) + ")" : text.replace(at, from.size(), to);
  };
  const std::string deep(100000, '[');
  const Case cases[] = {
      {"empty", "", "not JSON"},
      {"cut short", whole.substr(0, whole.size() / 2), "not JSON"},
      {"not an object", "[1,2,3]", "not a JSON object"},
      {"another model", edited([](Json& j) { j["model"] = "K-410     "; }), "\"model\""},
      {"another format", edited([](Json& j) { j["format"] = "quorvan-settings-2"; }), "\"format\""},
      {"a key missing", edited([](Json& j) { j.erase("loader"); }), "\"loader\" is missing"},
      {"a key added", edited([](Json& j) { j["comment"] = "mine"; }), "\"comment\" is not expected"},
      {"reply too short", edited([](Json& j) { j["reply"].erase(15); }), "\"reply\""},
      {"reply byte too big", edited([](Json& j) { j["reply"][0] = 256; }), "\"reply\""},
      {"a field missing", edited([](Json& j) { j["settings"].erase(2); }), "setting Ospd: missing"},
      {"a field twice", edited([](Json& j) { j["settings"][2] = j["settings"][1]; }), "setting Zone: given twice"},
      {"an unknown field", edited([](Json& j) { j["settings"][0]["name"] = "Volume"; }), "setting Volume"},
      {"the field this model has no list for",
       edited([](Json& j) { j["settings"].push_back({{"name", "AtoRadius"}, {"value", 100}, {"text", "1000 M"}}); }),
       "setting AtoRadius"},
      {"a value no list offers", edited([](Json& j) { j["settings"][1]["value"] = 1; }),
       "setting Zone: no item stores the value 1"},
      {"a value out of range", edited([](Json& j) { j["settings"][1]["value"] = 300; }), "setting Zone: \"value\""},
      {"a negative value", edited([](Json& j) { j["settings"][1]["value"] = -3; }), "setting Zone: \"value\""},
      {"a text that is not the value's", edited([](Json& j) { j["settings"][1]["text"] = "МСК"; }),
       "setting Zone: \"text\""},
      {"a key added to a field", edited([](Json& j) { j["settings"][1]["note"] = 1; }),
       "setting Zone: \"note\" is not expected"},
      {"a field without text", edited([](Json& j) { j["settings"][1].erase("text"); }),
       "setting Zone: \"text\" is missing"},
      {"a name that is not text", edited([](Json& j) { j["settings"][1]["name"] = 5; }), "\"name\" is not a text"},
      {"a number no double holds", replaced("\"value\": 5,", "\"value\": 1e400,"),
       "setting Zone: \"value\": a number out of range"},
      {"a reply byte no double holds", replaced("\"reply\": [", "\"reply\": [-1e400,"),
       "\"reply\": a number out of range"},
      {"only a number no double holds", "1e400", "not a settings file: a number out of range"},
      {"a byte that is not UTF-8", replaced("ЕКТ", "\xff"), "setting Zone: \"text\": not JSON (at byte"},
      {"a NUL byte", std::string("{\"format\"\0: 1}", 14), "\"format\": not JSON (at byte 10)"},
      {"a key twice", replaced("\"firmware\"", "\"loader\": \"BL 2.1\", \"firmware\""), "\"loader\" is given twice"},
      {"a key twice in a setting", replaced("\"value\": 5,", "\"value\": 5, \"value\": 4,"),
       "setting Zone: \"value\" is given twice"},
      {"nested without end", "{\"reply\": " + deep, "\"reply\": not JSON"},
      {"nested deep", "{\"reply\": " + deep + std::string(deep.size(), ']') + "}", "\"format\" is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.text.rfind("(not found", 0), std::string::npos) << c.text;
    const BackupRead read = ReadBackup(c.text, kModel, kCode);
    EXPECT_FALSE(read.backup);
    EXPECT_NE(read.refused.find(c.said), std::string::npos) << read.refused;
  }
}

// What a terminal would act on never reaches it from a file; a JSON
// document gets the file's texts as they are, for its own escaping.
TEST(SettingsBackup, TextsFromTheFileAreEscapedInTheReasonAndKeptForJson) {
  struct Case {
    const char* name;
    std::string text;
    const char* shown;  // in the reason for a terminal
    const char* json;   // in the reason for a JSON document
  };
  auto edited = [](auto edit) {
    Json json = Saved();
    edit(json);
    return json.dump(2);
  };
  const Case cases[] = {
      {"the model", edited([](Json& j) { j["model"] = "\x1b]0;owned\x07K-410"; }),
       "\"model\": the settings of \"\\x1b]0;owned\\x07K-410\" do not fit", "\"\x1b]0;owned\x07K-410\""},
      {"a setting's name", edited([](Json& j) { j["settings"][1]["name"] = "Zone\x1b[2J"; }),
       "setting Zone\\x1b[2J: this model has no such setting", "setting Zone\x1b[2J: "},
      {"a key", edited([](Json& j) { j["\u009b" "31m"] = 1; }), "\"\\x9b31m\" is not expected", "\"\u009b" "31m\""},
      {"a key given twice", R"({"format": 1, "\u001b": 1, "\u001b": 2})", "\"\\x1b\" is given twice",
       "\"\x1b\" is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupRead read = ReadBackup(c.text, kModel, kCode);
    ASSERT_FALSE(read.backup);
    EXPECT_NE(read.refused.find(c.shown), std::string::npos) << read.refused;
    EXPECT_EQ(read.refused.find_first_of("\x1b\x07"), std::string::npos) << read.refused;
    EXPECT_EQ(read.refused.find("\u009b"), std::string::npos) << read.refused;
    EXPECT_NE(read.refused_json.find(c.json), std::string::npos) << read.refused_json;
  }
}

TEST(SettingsBackup, AValueTheDetectorHeldButNoItemStoresIsSavedAndRefusedBack) {
  auto reply = kReply;
  reply[15] = 85;  // AtoSpeed 85: the list shows the 80 item, the field keeps 85
  const std::string text = BackupText(Identity(), reply, kCode);
  EXPECT_EQ(Json::parse(text)["settings"][14], Json::parse(R"({"name":"AtoSpeed","value":85,"text":null})"));
  const BackupRead read = ReadBackup(text, kModel, kCode);
  EXPECT_FALSE(read.backup);
  EXPECT_NE(read.refused.find("setting AtoSpeed: no item stores the value 85"), std::string::npos) << read.refused;
}

}  // namespace
}  // namespace quorvan::cli
