#pragma once
// The sound-update tool "VRSound.exe" is started when the main window closes,
// through the shell with the "open" verb, shown, not waited for. It is looked
// for in the current folder, then in the program's folder, by full path:
// never through a search of PATH or of other folders. A missing tool is not
// an error. (The same functions as app/posix/sound_tool.h.)

#include <optional>
#include <string>

#include "comm/error.h"

namespace quorvan {

inline constexpr const char* kSoundToolName = "VRSound.exe";

// `folder`\`name` when it names a file (not a folder), else nullopt.
std::optional<std::string> ExecutableIn(const std::string& folder, const std::string& name);

// The sound tool in `current_folder`, else in `program_folder`.
std::optional<std::string> FindSoundTool(const std::string& current_folder,
                                         const std::string& program_folder);

// The folder of the running executable, "" when it cannot be told.
std::string RunningProgramFolder();
std::string CurrentFolder();

struct SoundToolStart {
  bool started = false;  // false and no error: there is no tool to start
  std::string path;
  Error error;
};

// Looks the tool up and starts it with no parameters, without waiting for it.
SoundToolStart StartSoundTool(const std::string& current_folder, const std::string& program_folder);
SoundToolStart StartSoundTool();  // from the current and the program's folder

}  // namespace quorvan
