#pragma once
// quorvan-sim's command line, parsed with CLI11. Options are rows of a table
// (name, value or not, what it sets, help), so another side of the detector
// adds its own rows.

#include <optional>
#include <string>
#include <vector>

#include "sim/detector.h"
#include "sim/loader_receiver.h"

namespace quorvan::sim {

struct SimOptions {
  DetectorOptions detector;
  LoaderFaults loader_faults;  // the loader side's faults ("up", "sd")
  uint32_t baud = 0;         // line rate in bits/s for both directions; 0: as fast as the pty
  bool trace = false;        // events on standard error, one per line
  std::string stats_file;    // "requests N" written here at exit
  std::string link;          // a symbolic link to the terminal kept here while running; "" none
  // After the "q" that ends a sound stream: drop the line, and after this
  // many milliseconds come back on a new terminal (the link follows) with
  // the versions below and the settings received. 0: stay.
  uint32_t restart_after_q_ms = 0;
  std::optional<std::string> model_after, firmware_after, database_after;  // nothing: as before
  bool help = false;         // --help: print SimUsage() and end
  bool version = false;      // --version: print SimVersion() and end
};

// Parses argv[1..]; an error names the option and what is wrong with it.
std::optional<SimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string* error);

std::string SimUsage();
// "quorvan-sim VERSION".
std::string SimVersion();

}  // namespace quorvan::sim
