#pragma once
// Which port a command talks to: the one given with --port, or the only
// detector that discovery finds.

#include <string>
#include <vector>

#include "comm/error.h"

namespace quorvan::cli {

struct PortChoice {
  std::string path;    // the device to open
  Error error;         // why there is none (NotFound: no detector; Busy: several)
  std::string detail;  // the candidates, when there are several
};

// `given` wins when not empty; otherwise exactly one detector must be present.
PortChoice ChoosePort(const std::string& given);

// The --port option at args[i], as "--port PATH" or "--port=PATH"; on Taken
// `i` is left on its last word. An empty PATH is a usage error, not "look for
// the detector": a script whose variable came out empty must not update
// whatever detector happens to be plugged in.
enum class PortOption { NotPort, Taken, Bad };
PortOption TakePortOption(const std::vector<std::string>& args, size_t& i, std::string* port, std::string* error);

}  // namespace quorvan::cli
