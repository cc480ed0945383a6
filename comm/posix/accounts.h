#pragma once
// Users and groups, from the system's account databases (files, LDAP, ...):
// the one place that asks them.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvan {

// The name of a group or user id; empty when the database does not know it.
std::string GroupName(uint32_t gid);
std::string UserName(uint32_t uid);

// The user running this process, and the groups it is in.
struct ProcessAccount {
  uint32_t uid = 0;                     // effective
  std::string name;                     // empty when the database does not know the user
  std::vector<uint32_t> session_gids;   // what this login session carries, the effective group first
  std::vector<uint32_t> database_gids;  // what the group database gives the user now
};
ProcessAccount ThisProcessAccount();

}  // namespace quorvan
