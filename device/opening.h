#pragma once
// The opening sequence: what the main window does once, when it is created and
// before it is first shown. Each step is another file's operation; this one
// fixes their order, their conditions and the state it leaves behind.
//
// Runs on the owner's (GUI) thread and blocks it for at most the identity
// query's bound plus a 10 ms pause.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comm/clock.h"
#include "comm/receive_parser.h"
#include "device/model.h"

namespace quorvan {

class CommOwner;
class View;
struct DetectorSession;

inline constexpr std::string_view kNoIdentityText = "xxxxxxxxxxxxx";
inline constexpr std::string_view kOldBootLine = "Old Boot";
inline constexpr std::string_view kIdentityShownLine = "   ";

struct OpeningOptions {
  // Finds the detector's port: discovery, or the port a front end was given.
  // Its name as a serial port opens it ("/dev/ttyACM0", "COM5"); empty: none.
  std::function<std::string()> find_port;
  std::string_view build_model_id = BuildModelId();
  CommOwner* owner = nullptr;  // receives text once ReceiveAsText is set
  Clock* clock = nullptr;      // fixed pauses; SystemClock() when null
};

struct OpeningResult {
  bool port_open = false;             // the port object reported itself open
  std::optional<ReplyFrame> frame;    // the valid identity reply, if one came
  std::string model_text;             // its decoded model field
  bool other_model = false;           // a reply of another model: download blocked
};

// Runs `find_port` (discovery, which only finds); when it gives a port, the
// port is entered in the session's port table, the session's port settings
// become its number and 115200, and the number is returned. Otherwise (or
// with every number taken) 0, and the port settings stay as they were.
int32_t DiscoverDetectorPort(DetectorSession& session, const std::function<std::string()>& find_port);

OpeningResult RunOpeningSequence(DetectorSession& session, View& view, const OpeningOptions& options);

}  // namespace quorvan
