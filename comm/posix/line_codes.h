#pragma once
// The termios codes that each system has its own of: which line speeds have
// a code, and the flag that makes odd and even parity mark and space. The
// serial port is POSIX; these come from the system's folder
// (comm/linux/line_codes.cpp).

#include <termios.h>

#include <cstdint>

namespace quorvan {

// The code for `rate` bit/s; false when this system has none.
bool SpeedCode(uint32_t rate, speed_t* code);

// The flag for mark and space parity; 0 where the system has none (those
// formats are then refused).
tcflag_t MarkSpaceParityFlag();

}  // namespace quorvan
