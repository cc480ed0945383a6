// quorvan-cli doctor: what stands between this computer and the detector,
// for every detector port found and for the port given with --port, each
// finding with the command that mends it.

#include <cstdio>
#include <optional>
#include <string>

#include "app/doctor.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/json.h"
#include "platform/system.h"

namespace quorvan::cli {

int RunDoctor(const DoctorArgs& args) {
  const std::optional<std::string> port = args.port.empty() ? std::nullopt : std::optional(args.port);

  const DoctorReport report = Diagnose(platform::ThisSystem().HostFacts(port));
  const ExitCode code = report.Clear() ? kExitOk : kExitPortOpen;
  if (args.json) {
    Json list = Json::array();
    for (const Finding& f : report.findings) {
      list.push_back({{"subject", f.subject}, {"verdict", VerdictName(f.verdict)}, {"text", f.text}});
    }
    std::printf("%s\n", JsonText(list).c_str());
    return code;
  }
  for (const std::string& line : DoctorLines(report)) std::printf("%s\n", line.c_str());
  int problems = 0;
  for (const Finding& f : report.findings) problems += f.verdict == Verdict::Problem;
  if (problems == 0) {
    std::printf("\n%.*s\n", static_cast<int>(cli_messages::kNothingInTheWay.size()),
                cli_messages::kNothingInTheWay.data());
  } else {
    const std::string text =
        problems == 1 ? std::string(cli_messages::kOneProblem)
                      : cli_messages::FillSlots(cli_messages::kProblems, {{"{count}", std::to_string(problems)}});
    std::printf("\n%s\n", text.c_str());
  }
  return code;
}

}  // namespace quorvan::cli
