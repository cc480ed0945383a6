// Files kept for the user, on this system's disk: a file replaced whole or
// not at all (and only a file that may change), and records appended by
// several writers at once that never mix.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Creates a fresh folder per test and removes it, contents and all, when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "quorvan-files-XXXXXX").string();
    // mkdtemp fills in the X's of templ in place, so on success templ holds the created path; on
    // failure path_ is left empty.
    path_ = mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempFolder() { fs::remove_all(path_); }
  // Returns a plain string, so the result can go straight to the functions under test and to POSIX
  // calls.
  std::string operator/(const char* name) const { return (fs::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Reads the whole file as bytes; a file that cannot be opened reads as empty.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An Error converts to false on success. Finding one entry after two writes shows that no
// temporary file is left behind.
TEST(PlatformFiles, WholeFileReplacesTheOldOneAndLeavesNothingElse) {
  TempFolder folder;
  const std::string file = folder / "settings.json";
  ASSERT_FALSE(WriteFileWhole(file, "old")) ;
  ASSERT_FALSE(WriteFileWhole(file, "new and longer"));
  EXPECT_EQ(Read(file), "new and longer");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

  // A folder that is not there: an error naming the file, and no file.
  const Error error = WriteFileWhole(folder / "missing/settings.json", "x");
  // Writing into a missing folder fails with NotFound and does not create the folder.
  EXPECT_EQ(error.code, ErrorCode::NotFound) << error.Message();
  EXPECT_NE(error.Message().find("missing/settings.json"), std::string::npos);
}

// What stands at a name, to tell that it is still what it was.
struct Standing {
  // A replaced file gets a new inode, so equal Standings show that the same object is still at the
  // name with the same mode and bytes.
  mode_t mode = 0;
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const Standing&) const = default;
};
Standing At(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target, so a link that is replaced shows up too.
  // A name that cannot be read gives an empty Standing.
  if (lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode, st.st_ino, S_ISREG(st.st_mode) ? Read(path) : std::string()};
}

// Counts the entries in a folder, to show that a refused or finished write left no stray file.
size_t Entries(const std::string& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(PlatformFiles, WholeFileRefusesWhatIsNotAFileThatMayChangeAndLeavesItAsItWas) {
  TempFolder folder;
  fs::create_directory(folder / "a-folder");
  ASSERT_EQ(mkfifo((folder / "a-fifo").c_str(), 0600), 0);
  std::ofstream(folder / "read-only.json") << "old";
  ASSERT_EQ(chmod((folder / "read-only.json").c_str(), 0444), 0);
  ASSERT_EQ(symlink("read-only.json", (folder / "link-to-read-only").c_str()), 0);
  ASSERT_EQ(symlink("missing.json", (folder / "link-to-nothing").c_str()), 0);
  // A link that names itself, so resolving it loops.
  ASSERT_EQ(symlink("loop", (folder / "loop").c_str()), 0);
  // The node of /dev/null, made here: only root may make one.
  const bool device = mknod((folder / "a-device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

  struct Case {
    const char* name;
    std::string path;
    ErrorCode code;
    const char* said;
  };
  const Case cases[] = {
      {"a folder", folder / "a-folder", ErrorCode::Io, ": is a folder, not a regular file"},
      {"a FIFO", folder / "a-fifo", ErrorCode::Io, ": is a FIFO, not a regular file"},
      {"a character device", folder / "a-device", ErrorCode::Io, ": is a device, not a regular file"},
      // Refused by its mode, which root's rights would pass over.
      {"a read-only file", folder / "read-only.json", ErrorCode::PermissionDenied,
       ": permission denied (the file is read-only)"},
      {"a link to a read-only file", folder / "link-to-read-only", ErrorCode::PermissionDenied,
       ": permission denied (the file is read-only)"},
      {"a link to nothing", folder / "link-to-nothing", ErrorCode::NotFound,
       ": a symbolic link to a file that is not there"},
      {"a link to itself", folder / "loop", ErrorCode::Io, ": Too many levels of symbolic links"},
  };
  // Taken before any write, so each case can show that its refusal added nothing to the folder.
  const size_t entries = Entries(folder.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device case runs only where mknod succeeded.
    if (c.path == folder / "a-device" && !device) continue;
    const Standing before = At(c.path);
    const Error error = WriteFileWhole(c.path, "new");
    EXPECT_EQ(error.code, c.code) << error.Message();
    // The message must name the path as given, not the link's target, followed by the expected
    // reason.
    EXPECT_NE(error.Message().find("write " + c.path + c.said), std::string::npos) << error.Message();
    // The mode, inode and bytes at the name are unchanged, so a refused write touches nothing.
    EXPECT_EQ(At(c.path), before);
    EXPECT_EQ(Entries(folder.path()), entries);
  }
  EXPECT_EQ(Read(folder / "read-only.json"), "old");
}

// A write through a link replaces the file the link names, inside that file's folder and keeping
// its 0600 mode, and leaves the link in place.
TEST(PlatformFiles, WholeFileThroughALinkReplacesTheFileItNamesInItsFolderWithItsMode) {
  TempFolder folder;
  fs::create_directory(folder / "real");
  std::ofstream(folder / "real/settings.json") << "old";
  ASSERT_EQ(chmod((folder / "real/settings.json").c_str(), 0600), 0);
  ASSERT_EQ(symlink("real/settings.json", (folder / "mine.json").c_str()), 0);

  ASSERT_FALSE(WriteFileWhole(folder / "mine.json", "new"));
  EXPECT_TRUE(fs::is_symlink(folder / "mine.json"));
  EXPECT_EQ(Read(folder / "real/settings.json"), "new");
  EXPECT_EQ(fs::status(folder / "real/settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Only the real file remains beside the link's target, with no temporary file left over.
  EXPECT_EQ(Entries(folder / "real"), 1u);
  // The folder "real" and the link mine.json, nothing else.
  EXPECT_EQ(Entries(folder.path()), 2u);
}

TEST(PlatformFiles, AppendedRecordsOfConcurrentWritersStayWhole) {
  TempFolder folder;
  const std::string file = folder / "state/quorvan/history.jsonl";  // folders made on the way
  // Four writers each append 50 records, 200 in all.
  constexpr int kWriters = 4, kRecords = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Records larger than a pipe's atomic size, each of one letter.
      const std::string record(6000, static_cast<char>('a' + w));
      // Each record and its newline go in one call, so every record must come out as one line of
      // its own.
      for (int i = 0; i < kRecords; ++i) EXPECT_FALSE(AppendRecord(file, record + "\n"));
    });
  }
  for (std::thread& t : writers) t.join();
  std::istringstream lines(Read(file));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.size(), 6000u);
    // A line made of a single letter came from a single writer; any other letter in it means two
    // records overlapped.
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "records mixed in line " << count;
  }
  // No record was lost: 4 * 50 = 200 lines.
  EXPECT_EQ(count, kWriters * kRecords);
}

TEST(PlatformFiles, AppendWhereNoFileCanBeIsAnError) {
  TempFolder folder;
  std::ofstream(folder / "plain") << "a file, not a folder";
  // A path through a regular file cannot be made into folders, so the append fails and the message
  // names that file.
  const Error error = AppendRecord(folder / "plain/history.jsonl", "{}\n");
  EXPECT_TRUE(error);
  EXPECT_NE(error.Message().find("plain"), std::string::npos) << error.Message();
  // A pipe nobody reads: refused at once, not waited on.
  ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
  // An Error converts to true when it holds a failure.
  EXPECT_TRUE(AppendRecord(folder / "pipe", "{}\n"));
}

}  // namespace
}  // namespace quorvan::platform
