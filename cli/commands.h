#pragma once
// quorvan-cli's subcommands. The command line (command_line.cpp) fills their
// arguments; each prints its own output and errors and returns the process
// exit code (exit_codes.h).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvan::cli {

// info [--port PATH] [--json]: identity, versions and settings of the detector.
struct InfoArgs {
  std::string port;  // empty: the only detector found
  std::optional<std::chrono::seconds> wait;  // --wait: for a detector not there yet
  bool json = false;
};
int RunInfo(const InfoArgs& args);

// settings [--port PATH] [--save FILE] [--json]: the detector's settings by
// name, with the item each shows; --save keeps them in FILE as well.
struct SettingsArgs {
  std::string port;
  std::string save;  // empty: not kept
  std::optional<std::chrono::seconds> wait;
  bool json = false;
};
int RunSettings(const SettingsArgs& args);

// update [--port PATH ...] [--all] [--dir DIR] [--set NAME=VALUE ...] [--apply] [--restore FILE] [--verify]
//        [--recover] [--json]
struct UpdateArgs {
  std::string port;                // the one --port, when exactly one was given
  std::vector<std::string> ports;  // every --port, in order
  bool all = false;                // every detector found
  std::string dir;                // where the update files are; empty: here
  std::string restore;            // a file `settings --save` wrote; empty: none
  std::vector<std::string> sets;  // "NAME=VALUE", in order, after --restore
  bool apply = false;
  bool verify = false;            // wait for the detector to start again and compare
  bool recover = false;           // update a detector that does not answer the identity request
  std::optional<std::chrono::seconds> wait;  // --wait, with a single detector
  bool json = false;
};
int RunUpdate(const UpdateArgs& args);

// list [--json]: every detector found, with why one is unusable.
struct ListArgs {
  bool json = false;
};
int RunList(const ListArgs& args);

// doctor [--port PATH] [--json]: what stands between this computer and the detector.
struct DoctorArgs {
  std::string port;  // empty: only the ports found
  bool json = false;
};
int RunDoctor(const DoctorArgs& args);

// history [--json]: the updates this user ran, oldest first.
struct HistoryArgs {
  bool json = false;
};
int RunHistory(const HistoryArgs& args);

// The whole command line (argv without the program name): the subcommand's
// exit code, 0 after --help, kExitUsage for a usage error.
int RunCommandLine(const std::vector<std::string>& args);

}  // namespace quorvan::cli
