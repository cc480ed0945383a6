#pragma once
// Where the programs that tests start are, and the source tree. The build
// gives them relative to the folder ctest runs the tests in (the tests'
// binary folder), so that no absolute path is compiled in and a compiler
// cache serves a clone at another path; they are made absolute here, before
// main, so a test that changes the current folder still finds them. A
// benchmark, run from anywhere, finds the programs beside itself, in the
// build's bin folder, for the same reason.

#include <filesystem>
#include <string>

#if defined(QUORVAN_BIN_REL) || defined(QUORVAN_PROGRAMS_BESIDE)

namespace quorvan::testing {

#ifdef QUORVAN_BIN_REL
inline std::string FromTestFolder(const char* relative) {
  return std::filesystem::absolute(relative).lexically_normal().string();
}

inline const std::string kBuildBinDir = FromTestFolder(QUORVAN_BIN_REL);
inline const std::string kSourceDir = FromTestFolder(QUORVAN_SOURCE_REL);
#define QUORVAN_SOURCE_DIR (::quorvan::testing::kSourceDir.c_str())
#else
inline const std::string kBuildBinDir = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
#endif
inline const std::string kSimPath = kBuildBinDir + "/quorvan-sim";
inline const std::string kCliPath = kBuildBinDir + "/quorvan-cli";
inline const std::string kGuiPath = kBuildBinDir + "/quorvan";

}  // namespace quorvan::testing

#define QUORVAN_SIM_PATH (::quorvan::testing::kSimPath.c_str())
#define QUORVAN_CLI_PATH (::quorvan::testing::kCliPath.c_str())
#define QUORVAN_GUI_PATH (::quorvan::testing::kGuiPath.c_str())

#endif
