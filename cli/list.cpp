// quorvan-cli list: the detectors present, with their port numbers and paths
// side by side, and why one of them cannot be used.

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/json.h"
#include "comm/port_table.h"
#include "platform/system.h"

namespace quorvan::cli {

int RunList(const Args& args) {
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      std::printf("usage: quorvan-cli list [--json]\n");
      return kExitOk;
    } else {
      std::fprintf(stderr, "quorvan-cli list: unknown argument \"%s\"\nusage: quorvan-cli list [--json]\n", a.c_str());
      return kExitUsage;
    }
  }
  PortTable ports;
  const std::vector<platform::DetectorPort> found = platform::ThisSystem().DetectorPorts(ports);
  if (json) {
    std::string list = "[";
    for (size_t i = 0; i < found.size(); ++i) {
      const platform::DetectorPort& c = found[i];
      JsonObject item;
      item.Add("number", static_cast<int64_t>(c.number)).Add("path", c.path).Add("name", c.friendly_name);
      item.Add("usable", c.problem.ok());
      if (!c.problem.ok()) item.Add("problem", c.problem.Message());
      if (!c.holder.empty()) item.Add("holder", c.holder);
      list += (i ? "," : "") + item.Str();
    }
    std::printf("%s\n", (list + "]").c_str());
    return kExitOk;
  }
  if (found.empty()) {
    std::printf("No detector found (USB 0483:5740). Is it plugged in? Try: quorvan-cli doctor\n");
    return kExitOk;
  }
  for (const platform::DetectorPort& c : found) {
    std::printf("COM%-3d %-16s %s\n", c.number, c.path.c_str(), c.friendly_name.c_str());
    if (!c.problem.ok()) {
      std::printf("       unusable: %s%s\n", c.problem.Message().c_str(),
                  c.holder.empty() ? "" : (" by " + c.holder).c_str());
    }
  }
  return kExitOk;
}

}  // namespace quorvan::cli
