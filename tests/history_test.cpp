// The update history: where it is kept, what a record holds, and how a file
// with torn or foreign lines still reads.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/history.h"

namespace quorvan::cli {
namespace {

// HistoryPath takes a lookup function instead of reading the process environment, so each case
// brings its own variables: an absolute XDG_STATE_HOME wins, a relative or empty one falls through
// to HOME's .local/state, LOCALAPPDATA comes before HOME, and a relative HOME or no variable at
// all yields no path.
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
    // Returns nullptr for a name the case does not set, as getenv would, and otherwise a pointer
    // into the case's map, valid while c is alive.
    auto env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(HistoryPath(env), c.path);
  }
}

// One failed update's record: the firmware measured but not sent, while the loader and sound
// entries keep their defaults, which is why they serialize with null size and hash.
UpdateRecord Sample(const std::string& port) {
  UpdateRecord record;
  // The 900 ms part is dropped from the record's time text, which stops at whole seconds.
  record.time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{9} +
                std::chrono::minutes{41} + std::chrono::seconds{7} + std::chrono::milliseconds{900};
  record.port = port;
  record.before = IdentityRecord{{"K-310     ", "1.00", "26.11", "2.1"}, {4, 2, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80}};
  // The firmware measured and partly sent, the loader and the sound never reached.
  record.files[0] = {"VRGpsFW.bin", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", false};
  record.loader = LoaderUse::NotSent;
  // Marked true with an empty settings list, yet the record still holds the marker "APLY" and
  // sixteen values.
  record.settings_block = SettingsSnapshot{true, {}};
  record.result = "firmware_transfer";
  record.exit_code = 5;
  record.cause = "Firmware download failed: packet 3: no reply within 10 s";
  record.duration = std::chrono::milliseconds{12345};
  return record;
}

TEST(History, RecordHoldsWhatTheUpdateDidOnOneLine) {
  // One JSON object per line, so a newline inside it would split the record.
  const std::string line = JsonText(RecordJson(Sample("/dev/ttyACM0")));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const Json record = Json::parse(line);
  EXPECT_EQ(record["time"], "2026-12-16T09:41:07Z");
  EXPECT_EQ(record["before"]["firmware"], "1.00");
  // No identity after the update was set, so the field is null rather than absent.
  EXPECT_EQ(record["after"], nullptr);
  EXPECT_EQ(record["files"][0], Json::parse(R"({"name":"VRGpsFW.bin","size":3,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","sent":false})"));
  EXPECT_EQ(record["files"][1], Json::parse(R"({"name":"VRGpsBOOT.bin","size":null,"sha256":null,"sent":false})"));
  EXPECT_EQ(record["files"][2], Json::parse(R"({"name":"VRSound.bin","size":null,"sha256":null,"sent":false})"));
  EXPECT_EQ(record["loader"], "not_sent");
  EXPECT_EQ(record["settings_block"]["marker"], "APLY");
  EXPECT_EQ(record["settings_block"]["settings"],
            Json::parse("[100,3,3,120,40,50,40,12,1,1,0,0,1,1,80,80]"));
  EXPECT_EQ(record["exit"], 5);
  // The 12345 ms duration is written as seconds, 12.345.
  EXPECT_EQ(record["duration_s"], 12.345);
}

// The ports of the records a history's text holds, read in pieces of
// `piece` bytes, and the lines skipped.
std::pair<std::vector<std::string>, uint64_t> ReadInPieces(std::string_view text, size_t piece) {
  // The reader calls back once per accepted record; Feed may cut a line anywhere, and End handles
  // a last line that has no newline, counting it as skipped when it is not a whole record.
  std::vector<std::string> ports;
  HistoryReader reader([&ports](const Json& record) { ports.push_back(record.at("port")); });
  for (size_t at = 0; at < text.size(); at += piece) reader.Feed(text.substr(at, piece));
  reader.End();
  return {ports, reader.Skipped()};
}

// Skipped counts each non-blank line that yields no record: torn, not JSON, JSON of another shape,
// a field of the wrong type, nested too deep or too long. Blank lines are not counted.
TEST(History, TornAndForeignLinesAreSkippedAndCounted) {
  const std::string a = JsonText(RecordJson(Sample("/dev/a")));
  const std::string b = JsonText(RecordJson(Sample("/dev/b")));
  const std::string c = JsonText(RecordJson(Sample("/dev/c")));
  // Record b with one of its fields edited.
  auto b_with = [](const char* key, Json value) {
    Json record = RecordJson(Sample("/dev/b"));
    record[key] = std::move(value);
    return JsonText(record);
  };
  // The nesting keeps the line short enough to be read, so only its depth can make it skipped.
  const std::string deep = std::string(30000, '[') + std::string(30000, ']');  // within a record's length
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ports;
    uint64_t skipped;
  };
  // In the case after the cut-short line, the torn prefix and record c share one line; the prefix
  // counts as one skipped line and c is still read.
  const Case cases[] = {
      {"whole", a + "\n" + b + "\n", {"/dev/a", "/dev/b"}, 0},
      {"empty file", "", {}, 0},
      {"last line cut short", a + "\n" + b.substr(0, 40), {"/dev/a"}, 1},
      {"a record written after one cut short", a + "\n" + b.substr(0, 40) + c + "\n", {"/dev/a", "/dev/c"}, 1},
      {"a line that is not JSON", "hello\n" + a + "\n", {"/dev/a"}, 1},
      {"JSON of someone else", R"({"time":"now"})" "\n[1,2]\n" + a + "\n", {"/dev/a"}, 2},
      {"blank lines", "\n\n" + a + "\n\n", {"/dev/a"}, 0},
      {"an identity without its firmware", a + "\n" + b_with("before", Json::object()) + "\n", {"/dev/a"}, 1},
      {"a firmware that is not text", b_with("after", {{"firmware", 1.21}}) + "\n" + c + "\n", {"/dev/c"}, 1},
      {"an exit code that is no int", b_with("exit", 1ull << 40) + "\n" + b_with("exit", "5") + "\n" + c + "\n",
       {"/dev/c"}, 2},
      {"a cause or duration of another type",
       b_with("cause", Json::array()) + "\n" + b_with("duration_s", "12 s") + "\n" + c + "\n", {"/dev/c"}, 2},
      {"a record nested deep", std::string(b).insert(b.find("\"files\":[") + 9, deep + ",") + "\n" + c + "\n",
       {"/dev/c"}, 1},
      {"a line longer than any record", std::string(1 << 20, 'x') + "\n" + c + "\n", {"/dev/c"}, 1},
      {"a last line longer than any record", c + "\n" + std::string(1 << 20, 'x'), {"/dev/c"}, 1},
  };
  for (const Case& k : cases) {
    // Pieces cut anywhere read as the whole text does.
    for (size_t piece : {k.text.size() + 1, size_t{7}, size_t{4096}}) {
      SCOPED_TRACE(::testing::Message() << k.name << ", pieces of " << piece);
      const auto [ports, skipped] = ReadInPieces(k.text, piece);
      EXPECT_EQ(ports, k.ports);
      EXPECT_EQ(skipped, k.skipped);
    }
  }
}

}  // namespace
}  // namespace quorvan::cli
