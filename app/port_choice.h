#pragma once
// Which port a command talks to: the one given, or the only detector that
// discovery finds; and, when asked, waiting for it to come (none plugged in
// yet, or nothing at the path given), asleep on the system's device events,
// up to a bound.

#include <chrono>
#include <optional>
#include <string>

#include "app/timing.h"
#include "comm/error.h"

namespace quorvan {

class System;

struct PortChoice {
  std::string path;    // the device to open
  Error error;         // why there is none (NotFound: no detector; Busy: several)
  std::string detail;  // the candidates, when there are several
};


// What a wait tells as it goes, for the front end to show.
class WaitListener {
 public:
  virtual ~WaitListener() = default;
  // Nothing is there yet: the wait begins. `given`: the path waited at;
  // empty: any detector.
  virtual void Waiting(const std::string& given, std::chrono::seconds bound) = 0;
  // What was waited for came, at `path`.
  virtual void Arrived(const std::string& path) = 0;
};

struct PortWait {
  std::chrono::seconds bound = kDefaultWait;
  WaitListener* listener = nullptr;  // null: nobody is told
};

// `given` wins when not empty; otherwise exactly one detector must be
// present. With `wait`, waits for it to come first; a wait that runs out is
// NotFound, as a look that finds nothing.
PortChoice ChoosePort(System& system, const std::string& given, const std::optional<PortWait>& wait = std::nullopt);

}  // namespace quorvan
