#include "sim/stable_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace quorvan::sim {
namespace {

// Names tried for the temporary link before giving up; another process would
// have to hold every one of them.
constexpr int kTemporaryNameTries = 100;

std::string Reason(const std::string& what, int err) { return what + ": " + std::strerror(err); }

}  // namespace

std::unique_ptr<StableLink> StableLink::Create(const std::string& link, const std::string& target,
                                               std::string* error) {
  struct stat existing;
  if (lstat(link.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    *error = link + " exists and is not a symbolic link; it was left alone";
    return nullptr;
  }
  const std::filesystem::path path(link);
  std::string temporary;
  for (int n = 0;; ++n) {
    const std::filesystem::path candidate =
        path.parent_path() / ("." + path.filename().string() + ".quorvan-sim-" + std::to_string(getpid()) + "-" +
                              std::to_string(n));
    temporary = candidate.string();
    if (symlink(target.c_str(), temporary.c_str()) == 0) break;
    if (errno != EEXIST || n + 1 >= kTemporaryNameTries) {
      *error = Reason("link " + temporary, errno);
      return nullptr;
    }
  }
  if (rename(temporary.c_str(), link.c_str()) != 0) {
    *error = Reason("link " + link, errno);
    unlink(temporary.c_str());
    return nullptr;
  }
  return std::unique_ptr<StableLink>(new StableLink(link, target));
}

StableLink::~StableLink() {
  std::error_code ec;
  const std::filesystem::path now = std::filesystem::read_symlink(link_, ec);
  if (!ec && now == target_) unlink(link_.c_str());
}

}  // namespace quorvan::sim
