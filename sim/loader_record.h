#pragma once
// What the simulated loader received, written into the folder given by
// --record: firmware.bin, loader.bin, settings.bin, sound.bin and
// session.json (every packet of every session).

#include <string>
#include <vector>

#include "comm/error.h"
#include "sim/loader_receiver.h"

namespace quorvan::sim {

// The data files of a session that reached its end frame: firmware.bin,
// loader.bin (only when a loader came) and settings.bin for the firmware
// stream, sound.bin for the sound stream.
Error RecordSessionFiles(const std::string& dir, const LoaderSession& session);

// session.json, rewritten whole.
Error RecordSessionLog(const std::string& dir, const std::vector<LoaderSession>& sessions);

std::string SessionLogJson(const std::vector<LoaderSession>& sessions);

}  // namespace quorvan::sim
