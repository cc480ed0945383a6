// quorvan-cli list: the detectors present, each by its port and what the
// system calls it, and why one of them cannot be used.

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/device_text.h"
#include "app/json.h"
#include "platform/system.h"

namespace quorvan::cli {

int RunList(const ListArgs& args) {
  const std::vector<platform::DetectorPort> found = platform::ThisSystem().DetectorPorts();
  if (args.json) {
    Json list = Json::array();
    for (const platform::DetectorPort& c : found) {
      // A number only where the system numbers its ports (Windows' COM
      // number); a Linux port is its path.
      Json item = {{"number", c.number > 0 ? Json(c.number) : Json(nullptr)},
                   {"path", c.path},
                   {"name", PortDescription(c)},
                   {"serial", c.usb_serial.empty() ? Json(nullptr) : Json(c.usb_serial)},
                   {"usable", c.problem.ok()}};
      if (!c.problem.ok()) item["problem"] = c.problem.Message();
      if (!c.holder.empty()) item["holder"] = c.holder;
      list.push_back(std::move(item));
    }
    std::printf("%s\n", JsonText(list).c_str());
    return kExitOk;
  }
  if (found.empty()) {
    std::printf("%.*s\n", static_cast<int>(cli_messages::kListNoDetector.size()), cli_messages::kListNoDetector.data());
    return kExitOk;
  }
  for (const platform::DetectorPort& c : found) {
    const std::string serial =
        c.usb_serial.empty()
            ? std::string()
            : cli_messages::FillSlots(cli_messages::kListSerial, {{"{serial}", EscapeDeviceText(c.usb_serial)}});
    std::printf("%-16s %s%s\n", c.path.c_str(), PortDescription(c).c_str(), serial.c_str());
    if (!c.problem.ok()) {
      const std::string problem = c.problem.Message();
      const std::string text =
          c.holder.empty()
              ? cli_messages::FillSlots(cli_messages::kUnusable, {{"{problem}", problem}})
              : cli_messages::FillSlots(cli_messages::kUnusableBy, {{"{problem}", problem}, {"{holder}", c.holder}});
      std::printf("%s\n", text.c_str());
    }
  }
  return kExitOk;
}

}  // namespace quorvan::cli
