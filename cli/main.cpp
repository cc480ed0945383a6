// quorvan-cli: the command line picks the subcommand and fills its arguments.

#include <string>
#include <vector>

#include "cli/commands.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  return quorvan::cli::RunCommandLine(quorvan::platform::StartProgram(argc, argv));
}
