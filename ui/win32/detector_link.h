#pragma once
// How quorvan.exe reaches its detector: the serial port and the driver
// installer's step of this system; the rest of the start-up is the
// session's (app/session_start.h), as for every window.

#include <memory>

#include "app/session_start.h"
#include "comm/serial_port.h"

namespace quorvan::win32 {

std::unique_ptr<SerialPort> MakeSerialPort();

// The installer beside the program, started for real, and a real pause;
// none of them when no installer is there.
DriverStep InstalledDriverStep();

}  // namespace quorvan::win32
