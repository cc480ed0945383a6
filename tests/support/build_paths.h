#pragma once
// Where the programs that tests start are, and the source tree. The build
// gives them relative to the folder ctest runs the tests in (the tests'
// binary folder), so that no absolute path is compiled in and a compiler
// cache serves a clone at another path; they are made absolute here, before
// main, so a test that changes the current folder still finds them. A
// benchmark, run from anywhere, is given absolute paths instead.

#include <filesystem>
#include <string>

#ifdef QUORVAN_BIN_REL

namespace quorvan::testing {

inline std::string FromTestFolder(const char* relative) {
  return std::filesystem::absolute(relative).lexically_normal().string();
}

inline const std::string kBuildBinDir = FromTestFolder(QUORVAN_BIN_REL);
inline const std::string kSourceDir = FromTestFolder(QUORVAN_SOURCE_REL);
inline const std::string kSimPath = kBuildBinDir + "/quorvan-sim";
inline const std::string kCliPath = kBuildBinDir + "/quorvan-cli";
inline const std::string kGuiPath = kBuildBinDir + "/quorvan";

}  // namespace quorvan::testing

#define QUORVAN_SIM_PATH (::quorvan::testing::kSimPath.c_str())
#define QUORVAN_CLI_PATH (::quorvan::testing::kCliPath.c_str())
#define QUORVAN_GUI_PATH (::quorvan::testing::kGuiPath.c_str())
#define QUORVAN_SOURCE_DIR (::quorvan::testing::kSourceDir.c_str())

#endif
