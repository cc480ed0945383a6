#pragma once
// quorvan-sim's program: options, the pseudo-terminal, the event loop.

#include <string>
#include <vector>

namespace quorvan::sim {

// Runs until SIGINT, SIGTERM, the end of standard input, or the line
// vanishing on request. Returns the process exit status.
int RunSimulator(const std::vector<std::string>& args);

}  // namespace quorvan::sim
