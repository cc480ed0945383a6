// The update history: where it is kept, what a record holds, and how a file
// with torn or foreign lines still reads.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/history.h"

namespace quorvan::cli {
namespace {

TEST(History, PathFollowsTheStateHomeOnlyWhenItIsAbsolute) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"state home", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/quorvan/history.jsonl"},
      {"relative state home is ignored", {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/quorvan/history.jsonl"},
      {"empty state home is ignored", {{"XDG_STATE_HOME", ""}, {"HOME", "/h"}},
       "/h/.local/state/quorvan/history.jsonl"},
      {"home only", {{"HOME", "/h"}}, "/h/.local/state/quorvan/history.jsonl"},
      {"Windows' local application data before home", {{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}},
       "/l/quorvan/history.jsonl"},
      {"relative home", {{"HOME", "h"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(HistoryPath(env), c.path);
  }
}

UpdateRecord Sample(const std::string& port) {
  UpdateRecord record;
  record.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{9} +
                std::chrono::minutes{41} + std::chrono::seconds{7} + std::chrono::milliseconds{900};
  record.port = port;
  record.before = IdentityRecord{{"K-310     ", "1.00", "26.11", "2.1"}, {4, 2, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80}};
  // The firmware measured and partly sent, the loader and the sound never reached.
  record.files[0] = {"VRGpsFW.bin", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false};
  record.loader = LoaderUse::NotSent;
  record.settings_block = SettingsSnapshot{true, {}};
  record.result = "firmware_transfer";
  record.exit_code = 5;
  record.cause = "Firmware download failed: packet 3: no reply within 10 s";
  record.duration = std::chrono::milliseconds{12345};
  return record;
}

TEST(History, RecordHoldsWhatTheUpdateDidOnOneLine) {
  const std::string line = JsonText(RecordJson(Sample("/dev/ttyACM0")));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const Json record = Json::parse(line);
  EXPECT_EQ(record["time"], "2026-12-16T09:41:07Z");
  EXPECT_EQ(record["before"]["firmware"], "1.00");
  EXPECT_EQ(record["after"], nullptr);
  EXPECT_EQ(record["files"][0], Json::parse(R"({"name":"VRGpsFW.bin","size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","sent":false})"));
  EXPECT_EQ(record["files"][1], Json::parse(R"({"name":"VRGpsBOOT.bin","size":null,"sha256":null,"sent":false})"));
  EXPECT_EQ(record["files"][2], Json::parse(R"({"name":"VRSound.bin","size":null,"sha256":null,"sent":false})"));
  EXPECT_EQ(record["loader"], "not_sent");
  EXPECT_EQ(record["settings_block"]["marker"], "APLY");
  EXPECT_EQ(record["settings_block"]["settings"],
            Json::parse("[100,3,3,120,40,50,40,12,1,1,0,0,1,1,80,80]"));
  EXPECT_EQ(record["exit"], 5);
  EXPECT_EQ(record["duration_s"], 12.345);
}

TEST(History, TornAndForeignLinesAreSkippedAndCounted) {
  const std::string a = JsonText(RecordJson(Sample("/dev/a")));
  const std::string b = JsonText(RecordJson(Sample("/dev/b")));
  const std::string c = JsonText(RecordJson(Sample("/dev/c")));
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ports;
    int skipped;
  };
  const Case cases[] = {
      {"whole", a + "\n" + b + "\n", {"/dev/a", "/dev/b"}, 0},
      {"empty file", "", {}, 0},
      {"last line cut short", a + "\n" + b.substr(0, 40), {"/dev/a"}, 1},
      {"a record written after one cut short", a + "\n" + b.substr(0, 40) + c + "\n", {"/dev/a", "/dev/c"}, 1},
      {"a line that is not JSON", "hello\n" + a + "\n", {"/dev/a"}, 1},
      {"JSON of someone else", R"({"time":"now"})" "\n[1,2]\n" + a + "\n", {"/dev/a"}, 2},
      {"blank lines", "\n\n" + a + "\n\n", {"/dev/a"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const HistoryRead read = ReadHistory(k.text);
    std::vector<std::string> ports;
    for (const Json& record : read.records) ports.push_back(record["port"]);
    EXPECT_EQ(ports, k.ports);
    EXPECT_EQ(read.skipped, k.skipped);
  }
}

}  // namespace
}  // namespace quorvan::cli
