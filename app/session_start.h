#pragma once
// The start-up of a window's session, the same for every window: the port
// given, or discovery; where a driver installer exists and discovery found
// nothing, the installer's step; the advice the status log opens with; and
// how the session waits for a detector that is not there yet.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/error.h"

namespace quorvan {

class Clock;
class DetectorController;
class DetectorWatch;
class System;

// How the session finds its detector, made once at start-up.
struct SessionLink {
  // The detector's port (discovery, or the port given), named as a serial
  // port opens it; empty: none.
  std::function<std::string()> find_port;
  // The look after the watch saw a change: the port of a detector there to
  // be opened now, empty while there is none. Empty function: find_port,
  // which finds only what is there.
  std::function<std::string()> find_arrived_port;
  // A watch for a detector to come, made before each look that follows it;
  // empty: the session does not wait for one.
  std::function<std::unique_ptr<DetectorWatch>()> make_watch;
  // Advice for the status log, shown before the opening's own lines.
  std::vector<std::string> startup_lines;
  // Where the update files are; empty: the current folder.
  std::string update_folder;
  Clock* clock = nullptr;  // fixed pauses; SystemClock() when null
};

// What start-up does on a system with a driver installer, when it finds no
// detector: starts the installer and pauses, so that a driver being
// installed can present the port before the window looks for it.
struct DriverStep {
  std::string installer_path;  // empty: there is none, and nothing is done
  std::function<Error(const std::string&)> start_installer;
  std::function<void(std::chrono::milliseconds)> pause;
};

// With `given_port`: that port and nothing else (entered in the
// controller's port table), watched for when it is not there. Otherwise
// discovery (which sets the session's port settings when it finds the
// detector); when it finds none, `driver`'s step where there is one; the
// doctor's findings as the status log's advice; and a watch for any
// detector to be plugged in.
SessionLink StartSession(System& system, DetectorController& controller, const std::optional<std::string>& given_port,
                         const DriverStep* driver = nullptr);

// The status log's line when a detector came after start-up, naming its
// port: "Detector connected: COM3", "Detector connected: /dev/ttyACM0".
std::string DetectorConnectedLine(const std::string& port);

}  // namespace quorvan
