// quorvan-cli doctor: what stands between this computer and the detector,
// for every detector port found and for the port given with --port, each
// finding with the command that mends it.

#include <cstdio>
#include <optional>
#include <string>

#include "app/doctor.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/json.h"
#include "cli/port_choice.h"
#include "comm/port_table.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

constexpr const char* kDoctorUsage =
    "usage: quorvan-cli doctor [--port PATH] [--json]\n"
    "  --port PATH  check this port too (a detector's, or the simulated detector's pty)\n"
    "  --json       one object per finding, in an array\n"
    "Exit 0 when nothing stands in the way, 2 when something does.\n";

}  // namespace

int RunDoctor(const Args& args) {
  std::optional<std::string> port;
  bool json = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--help" || a == "-h") {
      std::printf("%s", kDoctorUsage);
      return kExitOk;
    } else if (std::string path, error; TakePortOption(args, i, &path, &error) != PortOption::NotPort) {
      if (!error.empty()) {
        std::fprintf(stderr, "quorvan-cli doctor: %s\n%s", error.c_str(), kDoctorUsage);
        return kExitUsage;
      }
      port = path;
    } else {
      std::fprintf(stderr, "quorvan-cli doctor: unknown argument \"%s\"\n%s", a.c_str(), kDoctorUsage);
      return kExitUsage;
    }
  }

  PortTable ports;
  const DoctorReport report = Diagnose(platform::ThisSystem().HostFacts(ports, port));
  const ExitCode code = report.Clear() ? kExitOk : kExitPortOpen;
  if (json) {
    std::string list = "[";
    for (size_t i = 0; i < report.findings.size(); ++i) {
      const Finding& f = report.findings[i];
      list += (i ? "," : "") +
              JsonObject().Add("subject", f.subject).Add("verdict", VerdictName(f.verdict)).Add("text", f.text).Str();
    }
    std::printf("%s]\n", list.c_str());
    return code;
  }
  for (const std::string& line : DoctorLines(report)) std::printf("%s\n", line.c_str());
  int problems = 0;
  for (const Finding& f : report.findings) problems += f.verdict == Verdict::Problem;
  if (problems == 0) {
    std::printf("\nNothing stands in the way.\n");
  } else {
    std::printf("\n%d %s in the way.\n", problems, problems == 1 ? "problem stands" : "problems stand");
  }
  return code;
}

}  // namespace quorvan::cli
