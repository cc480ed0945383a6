/*
 * Publishes a symbolic link by first creating it under a temporary name in the same folder and
 * then renaming it over the requested path. The StableLink handed back through `made` owns that
 * name. When it is destroyed, it removes the link only if the link still points to its own target.
 */
#include "sim/stable_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "comm/posix/errno_error.h"

namespace quorvan::sim {
namespace {

// Names tried for the temporary link before giving up; another process would
// have to hold every one of them.
constexpr int kTemporaryNameTries = 100;

Error Reason(const std::string& what, int err) { return ErrorFromErrno(err, what, OsOperation::kSystem); }

}  // namespace

Error StableLink::Create(const std::string& link, const std::string& target, std::unique_ptr<StableLink>* made) {
  struct stat existing;
  // lstat looks at the path itself, so an existing link passes whether or not it dangles. A failed
  // lstat means nothing is there yet.
  if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    return MakeError(ErrorCode::Busy, "", link + " exists and is not a symbolic link; it was left alone", {});
  }
  const std::filesystem::path path(link);
  std::string temporary;
  // For link /tmp/qv and pid 1234, the first name tried is /tmp/.qv.quorvan-sim-1234-0, then the
  // one ending in -1, and so on.
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate =
        path.parent_path() / ("." + path.filename().string() + ".quorvan-sim-" + std::to_string(getpid()) + "-" +
                              std::to_string(n));
    temporary = candidate.string();
    if (symlink(target.c_str(), temporary.c_str()) == 0) break;
    // EEXIST moves on to the next number. Any other failure, or a clash on the hundredth name,
    // returns at once.
    if (errno != EEXIST || n + 1 >= kTemporaryNameTries) return Reason("link " + temporary, errno);
  }
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    Error error = Reason("link " + link, errno);
    // Removing the temporary link after a failed rename leaves no stray name beside the requested
    // path.
    unlink(temporary.c_str());
    return error;
  }
  made->reset(new StableLink(link, target));
  return Ok();
}

StableLink::~StableLink() {
  std::error_code ec;
  const std::filesystem::path now = std::filesystem::read_symlink(link_, ec);
  // If the link cannot be read, or it now names another target, it is left in place.
  if (!ec && now == target_) unlink(link_.c_str());
}

}  // namespace quorvan::sim
