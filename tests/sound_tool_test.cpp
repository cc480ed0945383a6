#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/sound_tool.h"

namespace quorvan {
namespace {

namespace fs = std::filesystem;

class SoundToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvan-sound-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Folder names a shell would read as two commands: the tool must still
    // start, and nothing else may run.
    current_ = root_ / "update files; touch pwned";
    program_ = root_ / "program $(touch pwned)";
    fs::create_directories(current_);
    fs::create_directories(program_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A tool that records its arguments and the folder it ran from.
  void WriteTool(const fs::path& folder, const fs::path& marker, bool executable = true) {
    const fs::path tool = folder / kSoundToolName;
    std::ofstream(tool) << "#!/bin/sh\necho \"$# $0\" > '" << marker.string() << "'\n";
    fs::permissions(tool, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  fs::path root_, current_, program_;
};

bool WaitForFile(const fs::path& path) {
  // The tool runs on its own; a bounded wait for what it leaves behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST_F(SoundToolTest, AbsentToolIsNotAnError) {
  const SoundToolStart start = StartSoundTool(current_.string(), program_.string());
  EXPECT_FALSE(start.started);
  EXPECT_TRUE(start.error.ok());
  EXPECT_FALSE(FindSoundTool("", "").has_value());
}

TEST_F(SoundToolTest, CurrentFolderFirstThenProgramFolderOnlyExecutableFiles) {
  WriteTool(program_, root_ / "marker");
  EXPECT_EQ(FindSoundTool(current_.string(), program_.string()), (program_ / kSoundToolName).string());
  // Not executable, or a folder of that name: passed over.
  WriteTool(current_, root_ / "marker", false);
  EXPECT_EQ(FindSoundTool(current_.string(), program_.string()), (program_ / kSoundToolName).string());
  fs::remove(current_ / kSoundToolName);
  fs::create_directory(current_ / kSoundToolName);
  EXPECT_EQ(FindSoundTool(current_.string(), program_.string()), (program_ / kSoundToolName).string());
  fs::remove(current_ / kSoundToolName);
  WriteTool(current_, root_ / "marker");
  EXPECT_EQ(FindSoundTool(current_.string() + "/", program_.string()), (current_ / kSoundToolName).string());
}

TEST_F(SoundToolTest, StartsWithNoArgumentsAndNoShell) {
  const fs::path marker = root_ / "marker";
  WriteTool(current_, marker);
  const SoundToolStart start = StartSoundTool(current_.string(), program_.string());
  ASSERT_TRUE(start.error.ok()) << start.error.Message();
  ASSERT_TRUE(start.started);
  ASSERT_TRUE(WaitForFile(marker));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "0 " + (current_ / kSoundToolName).string());
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// The window hands over the update files' folder, which is not the current
// one: the tool beside the files is the one started.
TEST_F(SoundToolTest, TheUpdateFolderIsLookedInBeforeTheCurrentOne) {
  const fs::path marker = root_ / "marker";
  WriteTool(current_, marker);
  ASSERT_NE(fs::current_path(), current_);
  const SoundToolStart start = StartSoundTool(current_.string());
  ASSERT_TRUE(start.error.ok()) << start.error.Message();
  EXPECT_TRUE(start.started);
  EXPECT_EQ(start.path, (current_ / kSoundToolName).string());
  ASSERT_TRUE(WaitForFile(marker));
}

TEST(SoundToolFolders, ProgramAndCurrentFolderAreAbsolute) {
  EXPECT_EQ(RunningProgramFolder().front(), '/');
  EXPECT_TRUE(fs::exists(fs::path(RunningProgramFolder())));
  EXPECT_EQ(fs::path(CurrentFolder()), fs::current_path());
}

}  // namespace
}  // namespace quorvan
