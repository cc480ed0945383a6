// Settings kept in a file: what is written, and every way a file is refused
// before its values could reach a detector.

#include <gtest/gtest.h>

#include <string>

#include "cli/json.h"
#include "cli/settings_backup.h"
#include "device/model.h"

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
  // Level and Clock have no list this model lets the user change: as they were.
  EXPECT_EQ(sent.Level, DeviceSettings{}.Level);
  EXPECT_EQ(sent.Clock, DeviceSettings{}.Clock);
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BackupRead read = ReadBackup(c.text, kModel, kCode);
    EXPECT_FALSE(read.backup);
    EXPECT_NE(read.refused.find(c.said), std::string::npos) << read.refused;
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
