// Update files on POSIX systems: a FIFO is refused as it is found, without
// waiting for a writer (opening it for reading would block until one came).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "update/file_source.h"

namespace quorvan::testing {
namespace {

TEST(FileSource, FifosDoNotOpen) {
  const std::string dir = ::testing::TempDir() + "/quorvan_fifo_kind";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  std::unique_ptr<FileByteSource> source;
  EXPECT_EQ(FileByteSource::Open(dir + "/fifo", "fifo", &source).Message(),
            "open " + dir + "/fifo: is a FIFO, not a regular file");
  EXPECT_EQ(source, nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvan::testing
