/*
 * Looks up user and group names and this process's identity with the reentrant getpwuid_r,
 * getgrgid_r and getgrouplist calls, each into a 16 KiB buffer of its own. A lookup that fails or
 * finds nothing gives an empty name or list rather than an error.
 */
#include "comm/posix/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace quorvan {
namespace {

// getpwuid_r and getgrgid_r want room for the entry's strings and a group's
// member list; 16 KiB holds groups of a few hundred members.
constexpr size_t kAccountBufferBytes = 16384;

}  // namespace

std::string GroupName(uint32_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kAccountBufferBytes);
  // A buffer too small for the entry also makes the call fail, so such a group reads as unknown.
  if (getgrgid_r(static_cast<gid_t>(gid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {};
  }
  return entry.gr_name;
}

std::string UserName(uint32_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kAccountBufferBytes);
  if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return {};
  }
  return entry.pw_name;
}

ProcessAccount ThisProcessAccount() {
  ProcessAccount account;
  account.uid = geteuid();
  account.session_gids.push_back(getegid());
  // The first call only asks for the count. The second reads the list into a vector of that size,
  // and only the entries it reports are kept.
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) account.session_gids.push_back(groups[static_cast<size_t>(i)]);
  }
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(kAccountBufferBytes);
  if (getpwuid_r(account.uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    account.name = entry.pw_name;
    int n = 0;
    getgrouplist(entry.pw_name, entry.pw_gid, nullptr, &n);  // asks for the count
    std::vector<gid_t> groups(static_cast<size_t>(std::max(n, 0)));
    // The count from the first call is passed again as the room given; on success n then holds the
    // number of groups stored.
    if (n > 0 && getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &n) >= 0) {
      for (int i = 0; i < n; ++i) account.database_gids.push_back(groups[static_cast<size_t>(i)]);
    }
  }
  return account;
}

}  // namespace quorvan
