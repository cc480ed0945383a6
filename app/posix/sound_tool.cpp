/*
 * Finds and starts the sound tool on POSIX. ExecutableIn accepts only a regular file that this
 * process may execute. StartSoundTool spawns it with posix_spawn, passing the path as its only
 * argument and this process's environment. A detached thread then reaps the child.
 */
#include "app/sound_tool.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "comm/posix/errno_error.h"

extern char** environ;

namespace quorvan {

std::optional<std::string> ExecutableIn(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::nullopt;
  std::string path = folder;
  // "/opt/q" and "/opt/q/" both give "/opt/q/VRSound.exe".
  if (path.back() != '/') path += '/';
  path += name;
  struct stat info {};
  // A directory passes the X_OK check, so the regular-file test is what rejects it.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  // A working directory longer than PATH_MAX gives "", which ExecutableIn rejects.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

SoundToolStart StartSoundTool(const std::string& current_folder, const std::string& program_folder) {
  SoundToolStart result;
  const std::optional<std::string> path = FindSoundTool(current_folder, program_folder);
  if (!path) return result;
  result.path = *path;

  std::vector<char*> argv{result.path.data(), nullptr};
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, result.path.c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) {
    result.error = ErrorFromErrno(err, "start " + result.path, OsOperation::kProgram);
    return result;
  }
  result.started = true;
  // Nobody waits for the tool; this only keeps it from lingering as a zombie
  // while we still run.
  std::thread([pid] {
    int status = 0;
    // Only EINTR retries; any other failure ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return result;
}

}  // namespace quorvan
