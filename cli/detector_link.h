#pragma once
// The link to a detector named with --port, set up the way the main window
// sets up its own: the path entered in a port table under a number, the
// serial port object configured and opened by ConnectDetector. While it
// lives, a signal that ends the tool closes its port properly first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "comm/comm.h"
#include "comm/error.h"
#include "cli/stop_signals.h"
#include "comm/port_table.h"
#include "device/session.h"

namespace quorvan::cli {

class DetectorLink {
 public:
  DetectorLink();
  ~DetectorLink();
  DetectorLink(const DetectorLink&) = delete;
  DetectorLink& operator=(const DetectorLink&) = delete;

  // Opens the port at `path`. The error names the port and the cause
  // ("open /dev/ttyACM0: busy (held by another program)").
  Error Open(const std::string& path, CommOwner* owner = nullptr);
  // Enters `path` in the port table without opening it, for callers that run
  // the whole opening sequence; nothing when the table is full.
  std::optional<uint8_t> Enter(const std::string& path);

  CComm& comm() { return *comm_; }
  DetectorSession& session() { return *session_; }
  uint8_t number() const { return number_; }
  const std::string& path() const { return path_; }

 private:
  PortTable ports_;
  SerialPort* port_;  // owned by comm_
  std::unique_ptr<CComm> comm_;
  std::unique_ptr<DetectorSession> session_;
  std::optional<WatchedPort> watched_;
  uint8_t number_ = 0;
  std::string path_;
};

}  // namespace quorvan::cli
