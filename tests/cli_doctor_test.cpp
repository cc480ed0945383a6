// quorvan-cli doctor end to end. What it finds depends on the machine (a
// detector plugged in, ModemManager, the rule), so the checks here are the
// ones that hold anywhere: the port given is judged for what it is, the exit
// code follows the problems found, and usage errors are usage errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/sim_process.h"

namespace quorvan {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;

ProgramResult Cli(const std::vector<std::string>& args) { return RunProgram(QUORVAN_CLI_PATH, args); }

bool Has(const std::string& text, const std::string& words) { return text.find(words) != std::string::npos; }

TEST(CliDoctor, JudgesTheGivenPortAndExitsByTheProblemsFound) {
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  struct Case {
    std::string port;
    std::string finding;  // a line of the output
  };
  const Case cases[] = {
      {sim.Port(), ": ok: a pseudo-terminal (such as the simulated detector's), not a USB device"},
      {"/dev/quorvan-none", "/dev/quorvan-none: problem: no such port"},
      {"/dev/null", "/dev/null: problem: not a serial device"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli({"doctor", "--port", c.port});
    EXPECT_TRUE(Has(r.out, c.finding)) << c.port << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "system: ")) << r.out;
    const bool problem = Has(r.out, ": problem: ");
    EXPECT_EQ(r.exit_code, problem ? 2 : 0) << c.port << "\n" << r.out << r.err;
    EXPECT_TRUE(Has(r.out, problem ? "in the way.\n" : "Nothing stands in the way.\n")) << r.out;
  }
  // The simulator was looked at, not opened: it still answers.
  EXPECT_TRUE(Cli({"info", "--port", sim.Port()}).exit_code == 0);
}

TEST(CliDoctor, JsonAndUsage) {
  const ProgramResult json = Cli({"doctor", "--port", "/dev/null", "--json"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_EQ(json.out.rfind("[{\"subject\":", 0), 0u) << json.out;
  EXPECT_TRUE(Has(json.out, "{\"subject\":\"/dev/null\",\"verdict\":\"problem\",\"text\":\"not a serial device")) << json.out;

  const ProgramResult missing = Cli({"doctor", "--port"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Has(missing.err, "--port: 1 required PATH missing")) << missing.err;
  const ProgramResult unknown = Cli({"doctor", "--fix"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(Has(unknown.err, "unknown argument \"--fix\"")) << unknown.err;
  const ProgramResult help = Cli({"doctor", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.out, "usage: quorvan-cli doctor")) << help.out;
}

}  // namespace
}  // namespace quorvan
