#pragma once
// The facts the doctor decides on, read from a Linux system: the detector
// ports in sysfs and a port given by path, their device nodes, the user's
// groups, other processes' descriptors in /proc, ModemManager, the udev
// database and the udev rules. Every root is injectable, and so is the user,
// so tests can build a small system in a temp folder.
//
// Nothing here opens a device: checking must not disturb a detector (opening
// a tty raises DTR, and another program may be in the middle of an update).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/doctor.h"
#include "comm/linux/sysfs_devices.h"

namespace quorvan {

// Who the checks are for.
struct DoctorUser {
  uint32_t uid = 0;
  std::string name;
  std::vector<uint32_t> session_gids;   // what this login session carries
  std::vector<uint32_t> database_gids;  // what the group database gives the user
  // The name of a group id; empty when unknown.
  std::function<std::string(uint32_t gid)> group_name;
  // Ask the kernel whether the device may be opened (ACLs such as udev's
  // uaccess count). Off for a user made up by a test: the mode bits decide.
  bool ask_kernel = false;

  // The user running this process.
  static DoctorUser Current();
};

struct DoctorSystem {
  SystemRoots roots;                  // /sys, /dev, /proc
  std::string udev_data = "/run/udev/data";
  // Where udev reads rules, strongest first: a file in an earlier folder
  // hides one of the same name in a later folder.
  std::vector<std::string> rule_dirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                        "/lib/udev/rules.d"};
};

// Facts for every detector port found, and for `given_port` when set.
DoctorFacts GatherDoctorFacts(const DoctorSystem& system, const DoctorUser& user,
                              const std::optional<std::string>& given_port);

// The rule file in effect that matches USB 0483:5740; empty when none.
std::string InstalledUdevRule(const std::vector<std::string>& rule_dirs);

// The doctor's problem and note lines for this system and user: what the
// window's log shows when no detector was found.
std::vector<std::string> DoctorAdviceLines();

}  // namespace quorvan
