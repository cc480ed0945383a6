/*
 * Gathers DoctorFacts on Linux from sysfs, the device folder, the udev database and rule folders,
 * and the process list, all under the roots DoctorSystem names. Each discovered detector tty
 * becomes a PortCheckFacts through ForDetectorTty, and a --port path through ForGivenPath. Both
 * use CheckNode for existence, access and group, and FillFromSysfs for the USB ids, the serial and
 * the ModemManager flag. GatherDoctorFacts merges the two so a discovered path also given with
 * --port is checked once. DoctorAdviceLines runs the whole chain for the current user and keeps
 * the problems and notes.
 */
#include "app/linux/doctor_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "comm/linux/sysfs.h"
#include "comm/posix/accounts.h"

namespace quorvan {
namespace fs = std::filesystem;
namespace {

// Unix98 pty slaves (/dev/pts/N) have the majors 136 to 143.
constexpr unsigned kPtyMajorFirst = 136;
constexpr unsigned kPtyMajorLast = 143;

std::string Lower(std::string text) {
  // Each byte is cast to unsigned char so bytes above 127 never reach tolower as negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The udev database entry of a sysfs device with a "dev" file ("166:0").
bool UdevSaysIgnore(const std::string& udev_data, const fs::path& sysfs_device) {
  // The "dev" file holds major:minor, e.g. 166:0, and the database entry is then c166:0. Without a
  // dev file there is no entry to read.
  const std::string dev = ReadAttribute(sysfs_device / "dev");
  if (dev.empty()) return false;
  std::ifstream in(fs::path(udev_data) / ("c" + dev));
  std::string line;
  while (std::getline(in, line)) {
    // Only this exact line counts; a missing or unreadable entry reads as not ignored.
    if (line == "E:ID_MM_DEVICE_IGNORE=1") return true;
  }
  return false;
}

// ModemManager reads the flag on the port and on the USB device above it.
std::optional<bool> ModemManagerIgnores(const DoctorSystem& system, const fs::path& tty_sysfs) {
  std::error_code ec;
  // No database folder gives nullopt (unknown) rather than false.
  if (!fs::is_directory(system.udev_data, ec)) return std::nullopt;
  // The port's own flag decides first, then the USB device above it; a tty with no USB device
  // above reads false.
  if (UdevSaysIgnore(system.udev_data, tty_sysfs)) return true;
  if (std::optional<fs::path> usb = UsbDeviceAbove(tty_sysfs / "device")) {
    return UdevSaysIgnore(system.udev_data, *usb);
  }
  return false;
}

bool Contains(const std::vector<uint32_t>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool MayReadWrite(const std::string& node, const struct stat& st, const DoctorUser& user) {
  // With ask_kernel, faccessat with AT_EACCESS checks with the process's effective ids.
  if (user.ask_kernel) return faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
  if (user.uid == 0) return true;
  // Otherwise the first class that matches decides, owner, then group, then other, even where a
  // later class would grant. Owner of a node with mode 0066 is denied. Group membership is taken
  // from the session's gids only.
  if (st.st_uid == user.uid) return (st.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR);
  if (Contains(user.session_gids, st.st_gid)) {
    return (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  }
  return (st.st_mode & (S_IROTH | S_IWOTH)) == (S_IROTH | S_IWOTH);
}

// Existence, access and group of the device node. False when it is absent.
bool CheckNode(PortCheckFacts& port, const std::string& node, const DoctorUser& user, struct stat* st_out) {
  struct stat st{};
  // stat follows symlinks, so a linked path reports its target's mode and group.
  if (stat(node.c_str(), &st) != 0) return false;
  port.exists = true;
  port.can_open = MayReadWrite(node, st, user);
  // Without a group_name function the group stays empty, which CheckPermission reports as no
  // granting group.
  port.group = user.group_name ? user.group_name(st.st_gid) : std::string();
  // Listed in the group database or already in the session: either counts as in the group.
  port.user_in_group = Contains(user.database_gids, st.st_gid) || Contains(user.session_gids, st.st_gid);
  port.session_in_group = Contains(user.session_gids, st.st_gid);
  if (st_out) *st_out = st;
  return true;
}

// What sysfs says of a tty: the USB ids and serial number above it, and
// ModemManager's flag.
void FillFromSysfs(PortCheckFacts& port, const DoctorSystem& system, const fs::path& tty_sysfs) {
  // Called only for a tty known to sysfs. Without a USB device above it, the ids and serial stay
  // empty.
  port.is_tty = true;
  if (std::optional<fs::path> usb = UsbDeviceAbove(tty_sysfs / "device")) {
    port.usb_ids = UsbIds(*usb);
    port.usb_serial = ReadAttribute(*usb / "serial");
  }
  port.modem_manager_ignores = ModemManagerIgnores(system, tty_sysfs);
}

PortCheckFacts ForDetectorTty(const PortCandidate& candidate, const DoctorSystem& system,
                              const DoctorUser& user) {
  PortCheckFacts port;
  port.path = candidate.device_path;
  FillFromSysfs(port, system, fs::path(system.roots.sys) / "class" / "tty" / candidate.tty);
  const std::string node = (fs::path(system.roots.dev) / candidate.tty).string();
  // Holders are looked up only when the node exists.
  if (CheckNode(port, node, user, nullptr)) port.holders = ProcessesHolding(system.roots, node);
  return port;
}

PortCheckFacts ForGivenPath(const std::string& path, const DoctorSystem& system,
                            const DoctorUser& user) {
  PortCheckFacts port;
  port.path = path;
  port.given = true;
  struct stat st{};
  // A missing node leaves only path and `given` set.
  if (!CheckNode(port, path, user, &st)) return port;
  std::error_code ec;
  // Resolving links means holders are matched on the real node, not on a symlink to it.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return port;
  port.holders = ProcessesHolding(system.roots, real.string());

  // A node in the device folder with a tty of its name in sysfs.
  const fs::path dev_root = fs::canonical(system.roots.dev, ec);
  const fs::path class_tty = fs::path(system.roots.sys) / "class" / "tty" / real.filename();
  // The sysfs route is taken only when the resolved node sits directly in the device root and
  // class/tty has an entry of its name.
  if (!ec && real.parent_path() == dev_root && fs::exists(class_tty, ec)) {
    FillFromSysfs(port, system, class_tty);
  } else if (S_ISCHR(st.st_mode)) {
    const unsigned major_number = major(st.st_rdev);
    if (major_number >= kPtyMajorFirst && major_number <= kPtyMajorLast) {
      port.is_tty = true;
      port.is_pty = true;
    } else {
      // Any other character device: sysfs knows whether it is a tty.
      const fs::path by_number = fs::path(system.roots.sys) / "dev" / "char" /
                                 (std::to_string(major_number) + ":" + std::to_string(minor(st.st_rdev)));
      const fs::path subsystem = fs::read_symlink(by_number / "subsystem", ec);
      // The device is a tty only when its subsystem link ends in "tty"; any other character device
      // keeps is_tty false.
      if (!ec && subsystem.filename() == "tty") FillFromSysfs(port, system, by_number);
    }
  }
  return port;
}

// A udev rule, continuation lines joined, that names both ids.
bool RuleMatchesDetector(const fs::path& file) {
  std::ifstream in(file);
  std::string line, rule;
  while (std::getline(in, line)) {
    const bool continues = !line.empty() && line.back() == '\\';
    if (continues) line.pop_back();
    rule += line;
    if (continues) continue;
    const size_t start = rule.find_first_not_of(" \t");
    // Lowercasing lets ATTRS{idVendor} match "idvendor". The first non-blank character is found
    // before lowercasing; its position is the same after.
    const std::string text = Lower(rule);
    rule.clear();
    if (start == std::string::npos || text[start] == '#') continue;
    // The substrings have no spaces around ==, so a rule written idVendor} == "0483" is not found.
    if (text.find("idvendor}==\"0483\"") != std::string::npos &&
        text.find("idproduct}==\"5740\"") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

DoctorUser DoctorUser::Current() {
  ProcessAccount account = ThisProcessAccount();
  DoctorUser user;
  user.uid = account.uid;
  user.name = std::move(account.name);
  user.session_gids = std::move(account.session_gids);
  user.database_gids = std::move(account.database_gids);
  user.group_name = GroupName;
  // The kernel answers access for this process, so the uid and gid lists are not consulted for it.
  user.ask_kernel = true;
  return user;
}

std::string InstalledUdevRule(const std::vector<std::string>& rule_dirs) {
  // udev takes each file name once, from the strongest folder that has it
  // (a file there may be empty or /dev/null to switch the rule off).
  std::map<std::string, fs::path> in_effect;
  // emplace keeps the first path for each name, so the folder earlier in rule_dirs wins. The map
  // then checks names in sorted order, and the first matching file is returned. An empty override
  // or /dev/null matches nothing.
  for (const std::string& dir : rule_dirs) {
    std::error_code ec;
    // An unreadable or missing folder ends its own loop without an error.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->path().extension() != ".rules") continue;
      in_effect.emplace(name, it->path());
    }
  }
  for (const auto& [name, file] : in_effect) {
    if (RuleMatchesDetector(file)) return file.string();
  }
  return {};
}

DoctorFacts GatherDoctorFacts(const DoctorSystem& system, const DoctorUser& user,
                              const std::optional<std::string>& given_port) {
  DoctorFacts facts;
  facts.usb_detector_present = UsbDetectorPresent(system.roots);
  facts.running_as_root = user.uid == 0;
  facts.modem_manager_running = ProcessRunning(system.roots, "ModemManager");
  facts.udev_rule = InstalledUdevRule(system.rule_dirs);
  std::set<std::string> seen;
  for (const PortCandidate& candidate : SysfsDeviceList(system.roots).Candidates()) {
    facts.ports.push_back(ForDetectorTty(candidate, system, user));
    seen.insert(candidate.device_path);
  }
  if (given_port) {
    // A detector port named with --port is checked once, as the port given.
    std::erase_if(facts.ports, [&](const PortCheckFacts& p) { return p.path == *given_port; });
    facts.ports.push_back(ForGivenPath(*given_port, system, user));
    if (seen.contains(*given_port)) facts.ports.back().given = false;
  }
  return facts;
}

std::vector<std::string> DoctorAdviceLines() {
  // Default roots, the current user and no given port.
  return DoctorProblemLines(Diagnose(GatherDoctorFacts(DoctorSystem{}, DoctorUser::Current(), std::nullopt)));
}

}  // namespace quorvan
