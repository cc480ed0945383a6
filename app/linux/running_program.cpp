#include <unistd.h>

#include <climits>
#include <string>

#include "app/sound_tool.h"

namespace quorvan {

// Linux names the running executable in /proc; other systems have a call of
// their own for it.
std::string RunningProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return {};
  std::string path(buffer, static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace quorvan
