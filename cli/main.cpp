// quorvan-cli: picks the subcommand and hands it the rest of the arguments.

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/stop_signals.h"

namespace {

using quorvan::cli::Args;

struct Subcommand {
  std::string_view name;
  std::string_view synopsis;
  int (*run)(const Args& args);
};

constexpr Subcommand kSubcommands[] = {
    {"info", "info [--port PATH] [--json]      identity, versions and settings of the detector",
     quorvan::cli::RunInfo},
    {"settings", "settings [--port PATH] [--json]  the detector's settings, by name", quorvan::cli::RunSettings},
    {"update",
     "update [--port PATH] [--dir DIR] [--set NAME=VALUE ...] [--apply] [--json]\n"
     "                                   write firmware, loader, settings and sound into the detector",
     quorvan::cli::RunUpdate},
    {"list", "list [--json]                     every detector found, and why one is unusable", quorvan::cli::RunList},
    {"doctor", "doctor [--port PATH] [--json]     what stands between this computer and the detector",
     quorvan::cli::RunDoctor},
};

void Usage(std::FILE* to) {
  std::fprintf(to, "usage: quorvan-cli COMMAND [options]\n\ncommands:\n");
  for (const Subcommand& s : kSubcommands) {
    std::fprintf(to, "  %.*s\n", static_cast<int>(s.synopsis.size()), s.synopsis.data());
  }
  std::fprintf(to,
               "\nWithout --port, the only detector found is used.\n"
               "\nexit codes:\n"
               "  0  done\n"
               "  1  usage error\n"
               "  2  the port cannot be opened (or no detector found)\n"
               "  3  no valid identity reply\n"
               "  4  another model: download blocked\n"
               "  5  transfer failed (detector not ready, no reply within the bound, refused)\n"
               "  6  device lost\n"
               "  7  an update file is missing, unreadable or unusable, or changed while it was sent\n"
               "  8  written, but the detector refused the settings block\n"
               "  130  stopped by SIGINT (Ctrl-C); during an update, at a packet boundary after a second Ctrl-C\n"
               "  143  stopped by SIGTERM or SIGHUP; during an update, at the next packet boundary\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return quorvan::cli::kExitUsage;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    Usage(stdout);
    return quorvan::cli::kExitOk;
  }
  for (const Subcommand& s : kSubcommands) {
    if (s.name != name) continue;
    quorvan::cli::StopSignals signals;
    return s.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "quorvan-cli: unknown command \"%s\"\n\n", argv[1]);
  Usage(stderr);
  return quorvan::cli::kExitUsage;
}
