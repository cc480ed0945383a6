#pragma once
// The sound-update tool "VRSound.exe" is started when the main window closes.
// It is looked for beside the update files (their folder, else the current
// folder), then in the running program's folder, by full path: never through
// a search of PATH or of other folders. It is started with no arguments, never through a
// command interpreter, and nothing waits for it. A missing tool is not an
// error.
//
// Each system has its own implementation: app/posix/sound_tool.cpp (with
// RunningProgramFolder from app/linux/running_program.cpp) and
// app/win32/sound_tool.cpp (through ShellExecute's "open" verb, shown).

#include <optional>
#include <string>

#include "comm/error.h"

namespace quorvan {

inline constexpr const char* kSoundToolName = "VRSound.exe";

// `name` in `folder` when it is a file this system may start, else nullopt.
std::optional<std::string> ExecutableIn(const std::string& folder, const std::string& name);

// The folder of the running executable, "" when it cannot be told.
std::string RunningProgramFolder();
std::string CurrentFolder();

struct SoundToolStart {
  bool started = false;  // false and no error: there is no tool to start
  std::string path;
  Error error;
};

// Looks the tool up and starts it with no arguments, without waiting for it.
SoundToolStart StartSoundTool(const std::string& current_folder, const std::string& program_folder);

// The sound tool in `current_folder`, else in `program_folder`.
inline std::optional<std::string> FindSoundTool(const std::string& current_folder,
                                                const std::string& program_folder) {
  if (auto path = ExecutableIn(current_folder, kSoundToolName)) return path;
  return ExecutableIn(program_folder, kSoundToolName);
}

// From the update files' folder (empty: the current folder), then the
// program's folder.
inline SoundToolStart StartSoundTool(const std::string& update_folder) {
  return StartSoundTool(update_folder.empty() ? CurrentFolder() : update_folder, RunningProgramFolder());
}

}  // namespace quorvan
