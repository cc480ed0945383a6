// Files kept for the user, on this system's disk: a file replaced whole or
// not at all, and records appended by several writers at once that never mix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace quorvan::platform {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "quorvan-files-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string operator/(const char* name) const { return (fs::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlatformFiles, WholeFileReplacesTheOldOneAndLeavesNothingElse) {
  TempFolder folder;
  const std::string file = folder / "settings.json";
  ASSERT_FALSE(WriteFileWhole(file, "old")) ;
  ASSERT_FALSE(WriteFileWhole(file, "new and longer"));
  EXPECT_EQ(Read(file), "new and longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // A folder that is not there: an error naming the file, and no file.
  const Error error = WriteFileWhole(folder / "missing/settings.json", "x");
  EXPECT_EQ(error.code, ErrorCode::NotFound) << error.Message();
  EXPECT_NE(error.Message().find("missing/settings.json"), std::string::npos);
}

TEST(PlatformFiles, AppendedRecordsOfConcurrentWritersStayWhole) {
  TempFolder folder;
  const std::string file = folder / "state/quorvan/history.jsonl";  // folders made on the way
  constexpr int kWriters = 4, kRecords = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Records larger than a pipe's atomic size, each of one letter.
      const std::string record(6000, static_cast<char>('a' + w));
      for (int i = 0; i < kRecords; ++i) EXPECT_FALSE(AppendRecord(file, record + "\n"));
    });
  }
  for (std::thread& t : writers) t.join();
  std::istringstream lines(Read(file));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 6000u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "records mixed in line " << count;
  }
  EXPECT_EQ(count, kWriters * kRecords);
}

TEST(PlatformFiles, AppendWhereNoFileCanBeIsAnError) {
  TempFolder folder;
  std::ofstream(folder / "plain") << "a file, not a folder";
  const Error error = AppendRecord(folder / "plain/history.jsonl", "{}\n");
  EXPECT_TRUE(error);
  EXPECT_NE(error.Message().find("plain"), std::string::npos) << error.Message();
  // A pipe nobody reads: refused at once, not waited on.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  EXPECT_TRUE(AppendRecord(folder / "pipe", "{}\n"));
}

}  // namespace
}  // namespace quorvan::platform
