#pragma once
// The in-memory link: a FakeSerialPort under a CComm under a DetectorSession,
// wired as the programs wire the real ones, with the fake at hand to play the
// detector. The port is neither numbered nor opened: a test does what it
// needs (Open() for the usual).

#include <memory>
#include <string>

#include "comm/comm.h"
#include "comm/port_table.h"
#include "device/session.h"
#include "support/fake_serial_port.h"

namespace quorvan::testing {

struct FakeLink {
  FakeLink() = default;
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;

  // Enters `path` in the port table and opens the port on it at 115200;
  // false when the open failed.
  bool Open(const std::string& path = "/dev/fake0") {
    comm->SetLineParameters(*ports.Enter(path), 115200, 8, 0, 0);
    return comm->OpenPort() != 0;
  }

  PortTable ports;
  FakeSerialPort* port = nullptr;  // owned by comm
  std::unique_ptr<CComm> comm = MakeComm();
  DetectorSession session{*comm, ports};

 private:
  std::unique_ptr<CComm> MakeComm() {
    auto owned = std::make_unique<FakeSerialPort>();
    port = owned.get();
    return std::make_unique<CComm>(std::move(owned), ports);
  }
};

}  // namespace quorvan::testing
