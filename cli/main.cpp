// quorvan-cli: the command line picks the subcommand and fills its arguments.

#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return quorvan::cli::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
