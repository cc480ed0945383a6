#pragma once
// What a front end implements to hear from the serial monitor: the text it
// receives, and a port that went away. Kept apart from CComm, which only the
// core drives.

#include <cstdint>
#include <span>

#include "comm/error.h"

namespace quorvan {

// Receiver of received text (the main dialog in the original). Called on the
// monitor thread; the call returns when the owner has handled the text.
// `text` holds the expanded bytes followed by one zero byte.
// Contract: an owner that hands the text to another thread must stop waiting
// for that thread once it has detached itself (SetOwnerWindow(nullptr)) or the
// object is shutting down, since Shutdown() waits for the monitor to end.
class CommOwner {
 public:
  virtual ~CommOwner() = default;
  virtual void OnCommText(std::span<const uint8_t> text) = 0;
  // The port went away while the monitor was waiting or reading.
  virtual void OnCommLost(const Error& error) = 0;
};

}  // namespace quorvan
