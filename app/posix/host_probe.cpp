/*
 * Gathers what start-up advice needs on Linux: whether a USB detector is present, each candidate
 * port with its problem and holder, the serial group this process lacks, and whether ModemManager
 * runs. Probe reads devices and processes under the injected roots, but the group check always
 * uses the real process credentials and group database.
 */
#include "app/posix/host_probe.h"

#include <grp.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace quorvan {
namespace {

// getgrnam_r wants room for the member list; large groups need more.
constexpr size_t kGroupBufferBytes = 16384;

std::optional<gid_t> GroupId(const char* name) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(kGroupBufferBytes);
  // A group that does not exist, or whose entry does not fit the buffer, gives nullopt either way.
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return entry.gr_gid;
}

bool InGroup(gid_t gid) {
  // The effective group is checked on its own, since the supplementary list may leave it out.
  if (getegid() == gid) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // A failed call returns -1, so the loop never runs and the answer is false.
  const int got = getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<size_t>(i)] == gid) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> MissingSerialGroup() {
  // Root opens any device, so no group is missing.
  if (geteuid() == 0) return std::nullopt;
  // The first group that exists decides. With both present and the process only in uucp, the
  // result is still "dialout".
  for (const char* name : {"dialout", "uucp"}) {
    if (std::optional<gid_t> gid = GroupId(name)) {
      if (InGroup(*gid)) return std::nullopt;
      return std::string(name);
    }
  }
  return std::nullopt;
}

LinuxHostProbe::LinuxHostProbe(PortTable& ports, SystemRoots roots) : ports_(ports), roots_(std::move(roots)) {}

HostFacts LinuxHostProbe::Probe() {
  HostFacts facts;
  facts.usb_detector_present = UsbDetectorPresent(roots_);
  for (PortCandidate& c : SysfsDeviceList(ports_, roots_).Candidates()) {
    facts.ports.push_back({c.number, c.device_path, std::move(c.problem), std::move(c.holder)});
  }
  facts.missing_serial_group = MissingSerialGroup();
  facts.modem_manager_running = ProcessRunning(roots_, "ModemManager");
  return facts;
}

}  // namespace quorvan
