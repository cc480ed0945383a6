#pragma once
// Which port a command talks to: the one given with --port, or the only
// detector that discovery finds.

#include <string>

#include "comm/error.h"

namespace quorvan::cli {

struct PortChoice {
  std::string path;    // the device to open
  Error error;         // why there is none (NotFound: no detector; Busy: several)
  std::string detail;  // the candidates, when there are several
};

// `given` wins when not empty; otherwise exactly one detector must be present.
// With --wait (detector_wait.h), waits for it to come first.
PortChoice ChoosePort(const std::string& given);

}  // namespace quorvan::cli
