/*
 * Finds which port a command should talk to. LookForPort makes a single attempt. ChoosePort either
 * returns that attempt's result directly or, when RequestedPortWait gives a wait, passes
 * LookForPort to WaitForPort to be repeated.
 */
#include "cli/port_choice.h"

#include "cli/detector_wait.h"
#include "comm/port_table.h"
#include "platform/system.h"

namespace quorvan::cli {

namespace {

PortChoice LookForPort(const std::string& given) {
  PortChoice choice;
  // A given path is returned without discovery, so no check is made that anything is there.
  if (!given.empty()) {
    choice.path = given;
    return choice;
  }
  PortTable ports;
  const std::vector<platform::DetectorPort> found = platform::ThisSystem().DetectorPorts(ports);
  if (found.size() == 1) {
    choice.path = found.front().path;
    return choice;
  }
  if (found.empty()) {
    choice.error = MakeError(ErrorCode::NotFound, "no detector found (USB 0483:5740); give one with --port PATH");
    return choice;
  }
  // When several detectors are found, the path stays empty and detail lists each one as "  path
  // friendly name".
  choice.error = MakeError(ErrorCode::Busy, "several detectors found; choose one with --port PATH");
  for (const platform::DetectorPort& c : found) choice.detail += "  " + c.path + "  " + c.friendly_name + "\n";
  return choice;
}

}  // namespace

PortChoice ChoosePort(const std::string& given) {
  if (const std::optional<PortWait>& wait = RequestedPortWait()) {
    return WaitForPort(given, *wait, [&given] { return LookForPort(given); });
  }
  return LookForPort(given);
}

}  // namespace quorvan::cli
