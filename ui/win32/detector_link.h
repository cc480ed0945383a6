#pragma once
// Where quorvan.exe gets its serial port and finds its detector: the Windows
// serial port and the SetupAPI device list, made here until the programs share
// one way to ask the system for them.

#include <memory>
#include <optional>
#include <string>

#include "comm/port_table.h"
#include "comm/serial_port.h"
#include "ui/win32/ledrith_window.h"

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort();

// How the window finds its detector: the port given (`--port COM7`), entered
// in `ports`, or discovery by the driver's friendly name.
LinkSetup MakeLinkSetup(PortTable& ports, const std::optional<std::string>& given_port);

}  // namespace quorvan::win32
