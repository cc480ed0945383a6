#pragma once
// quorvan-cli's subcommands. Each gets the arguments after its name, prints
// its own output and errors, and returns the process exit code (exit_codes.h).

#include <string>
#include <vector>

namespace quorvan::cli {

using Args = std::vector<std::string>;

// info --port PATH [--json]: identity, versions and settings of the detector.
int RunInfo(const Args& args);
// update [--port PATH] [--dir DIR] [--set NAME=VALUE ...] [--apply] [--json]
int RunUpdate(const Args& args);
// settings [--port PATH] [--json]: the detector's settings by name, with the item each shows.
int RunSettings(const Args& args);
// list [--json]: every detector found, with why one is unusable.
int RunList(const Args& args);
// doctor [--port PATH] [--json]: what stands between this computer and the detector.
int RunDoctor(const Args& args);

}  // namespace quorvan::cli
