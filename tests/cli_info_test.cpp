// quorvan-cli info end to end, against quorvan-sim on a pseudo-terminal.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "comm/posix/posix_serial_port.h"
#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/pty_process.h"
#include "support/sim_process.h"

namespace quorvan {
namespace {

using testing::ProgramResult;
using testing::RunProgram;
using testing::SimProcess;

// Runs the built quorvan-cli with these arguments through RunProgram and returns its exit code
// with the captured standard output and error; every test in this file goes through it.
ProgramResult Cli(std::vector<std::string> args) { return RunProgram(QUORVAN_CLI_PATH, args); }

// The simulator is given a firmware, database, loader and sixteen settings. info must echo each
// one on its own labelled line, with the settings joined by spaces, report a model match and name
// the port, all with nothing on standard error.
TEST(CliInfo, PrintsIdentityAndSettings) {
  SimProcess sim({"--firmware", "3.14", "--database", "26.02", "--loader", "1.5", "--settings",
                  "100,3,3,10,4,5,4,12,1,1,0,0,1,1,8,80"});
  // If Ready fails, the simulator never came up, so the test stops here and prints the simulator's
  // diagnostics rather than running the CLI against a port that is not there.
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ProgramResult r = Cli({"info", "--port", sim.Port()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("model:    K-310"), std::string::npos) << r.out;
  // The trailing newline makes each check exact, so a value that only starts with the expected
  // text would not pass.
  EXPECT_NE(r.out.find("firmware: 3.14\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("database: 26.02\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("loader:   1.5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("settings: 100 3 3 10 4 5 4 12 1 1 0 0 1 1 8 80\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("matches:  yes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(sim.Port()), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// With --json the whole standard output must be exactly one line: a single object whose keys come
// in this order, with the settings as a number array and serial as null.
TEST(CliInfo, JsonIsOneObjectWithTheKeys) {
  // The firmware value holds a byte outside ASCII and the loader value a double quote, so the
  // expected line checks how each one is carried into JSON text. The last setting, 255, is the
  // largest value in the list.
  SimProcess sim({"--model", "K-410", "--firmware", "v\xE9", "--database", "12345678", "--loader", "2\"1",
                  "--settings", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  ProgramResult r = Cli({"info", "--port", sim.Port(), "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Another model still reads as an identity (exit 0); it just does not match.
  EXPECT_EQ(r.out,
            "{\"port\":\"" + sim.Port() + "\",\"model\":\"K-410     \",\"firmware\":\"v\u00e9\",\"database\":\"12345678\",\"loader\":\"2\\\"1\","
            "\"settings\":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],\"model_matches\":false,\"serial\":null}\n");
}

// Each failure is checked for its exit code and for the words on standard error that name the port
// and the cause, with standard output left empty. Then, under --json, a failure must also appear
// as a result event on standard output.
TEST(CliInfo, ExitCodesAndPlainWordsForEachFailure) {
  // The name includes this process id, so separate runs do not share the file. It is a plain
  // regular file, which the CLI must refuse as not a serial device.
  const std::string not_a_tty =
      std::filesystem::temp_directory_path() / ("quorvan-cli-file-" + std::to_string(getpid()));
  { std::FILE* f = std::fopen(not_a_tty.c_str(), "w"); ASSERT_TRUE(f); std::fclose(f); }

  SimProcess silent({"--silent"});
  // This simulator stays silent and takes --vanish-after 2, so the CLI sees the port go away and
  // must report "device lost" with exit 6.
  SimProcess vanishing({"--silent", "--vanish-after", "2"});
  SimProcess held;
  ASSERT_TRUE(silent.Ready() && vanishing.Ready() && held.Ready());
  // holder keeps the held simulator's port open with default line settings for the rest of the
  // test, so the CLI's own open of that port finds it busy.
  PosixSerialPort holder;  // another program holds this one
  ASSERT_TRUE(holder.Open(held.Port(), LineSettings{}).ok());

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> said;  // on standard error
  };
  // As these cases use them, exit 1 is a bad command line, 2 is a port that cannot be used or
  // found, 3 is no identity reply and 6 is a device lost during the exchange.
  const std::vector<Case> cases = {
      {{"info", "--port", "/dev/quorvan-none"}, 2, {"/dev/quorvan-none", "no such port"}},
      {{"info", "--port", not_a_tty}, 2, {not_a_tty, "not a serial device"}},
      {{"info", "--port", held.Port()}, 2, {held.Port(), "busy (held by another program)"}},
      {{"info", "--port", silent.Port()}, 3, {silent.Port(), "no valid identity reply", "5 times"}},
      {{"info", "--port", vanishing.Port()}, 6, {vanishing.Port(), "device lost"}},
      // No --port and no detector plugged in: discovery finds nothing.
      {{"info"}, 2, {"no detector found", "--port PATH"}},
      {{"info", "--port"}, 1, {"--port", "PATH missing"}},
      // An empty path (a script's variable that came out empty) is not "look
      // for the detector".
      {{"info", "--port", ""}, 1, {"--port needs a PATH, not an empty one"}},
      {{"info", "--port="}, 1, {"--port", "PATH missing"}},
      {{"settings", "--port", ""}, 1, {"--port needs a PATH, not an empty one"}},
      {{"update", "--port", ""}, 1, {"--port needs a PATH, not an empty one"}},
      {{"doctor", "--port", ""}, 1, {"--port needs a PATH, not an empty one"}},
      // A command for one detector takes one --port, not the last of several.
      {{"info", "--port", "/dev/x", "--port", "/dev/y"}, 1, {"--port is given more than once"}},
      {{"settings", "--port=/dev/x", "--port=/dev/x"}, 1, {"--port is given more than once"}},
      {{"doctor", "--port", "/dev/x", "--port", "/dev/y"}, 1, {"--port is given more than once"}},
      {{"info", "--port", "/dev/x", "--colour"}, 1, {"unknown argument \"--colour\""}},
      {{"frobnicate"}, 1, {"unknown command \"frobnicate\""}},
      {{}, 1, {"usage: quorvan-cli"}},
  };
  // The last argument labels each failure message so the cases can be told apart; an empty
  // argument list shows as "(none)".
  for (const Case& c : cases) {
    const std::string name = c.args.empty() ? "(none)" : c.args.back();
    ProgramResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << name << "\n" << r.err;
    // Each phrase is searched for on its own, so the order of the phrases on standard error is not
    // checked.
    for (const std::string& words : c.said) EXPECT_NE(r.err.find(words), std::string::npos) << name << "\n" << r.err;
    EXPECT_EQ(r.out, "") << name;
  }

  // With --json, before or after the command, a failure is a JSON result on
  // standard output too, as an update's is.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", "--port", silent.Port(), "--json"}, {"--json", "info", "--port", silent.Port()},
        {"settings", "--port", silent.Port(), "--json"}}) {
    // The three runs place --json after the command, before it, and after settings, so the JSON
    // failure form does not depend on argument order or on the command.
    ProgramResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    // rfind at position 0 only matches at the start, so the result event must be the first thing
    // on standard output, with its message naming the silent port.
    EXPECT_EQ(r.out.rfind(R"({"event":"result","status":"no_identity","exit":3,"message":"no valid identity reply from )" +
                              silent.Port(),
                          0),
              0u)
        << r.out;
    // The same failure is still described in plain words on standard error, alongside the JSON.
    EXPECT_NE(r.err.find("no valid identity reply"), std::string::npos) << r.err;
  }
  // A port that does not exist gives status port_not_open in JSON, with the same exit 2 as the
  // plain case above.
  ProgramResult missing = Cli({"--json", "info", "--port", "/dev/quorvan-none"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.out.find(R"("status":"port_not_open","exit":2,"message":")"), std::string::npos) << missing.out;
  std::filesystem::remove(not_a_tty);
}

// A detector that reports model K-410 is described with the same sentence by info, settings and
// update. info still exits 0, while settings and update refuse with exit 4.
TEST(CliInfo, AnotherModelIsNamedTheSameWayByEachCommand) {
  SimProcess sim({"--model", "K-410", "--settings", "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  // This sentence names the detector's model and the model this build is for, and it must appear
  // on standard error for every command.
  const std::string words = "the detector is a \"K-410\", this build is for \"K-310\"";
  struct Case {
    std::string command;
    int exit_code;
  };
  // info still shows the identity; settings would decode another model's
  // bytes with this build's lists, and update would write the wrong image.
  for (const Case& c : {Case{"info", 0}, Case{"settings", 4}, Case{"update", 4}}) {
    ProgramResult r = Cli({c.command, "--port", sim.Port()});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.command << "\n" << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << c.command << "\n" << r.err;
    // Only settings is held to an empty standard output, because info still prints the identity
    // there.
    if (c.command == "settings") {
      EXPECT_EQ(r.out, "");
    }
  }
}

// The CLI runs on a pseudo-terminal and is pointed at that same terminal under several names. Each
// time it must refuse with exit 2 and the words below, send no identity request, and leave the
// terminal's modes as they were.
TEST(CliInfo, TheProgramsOwnTerminalIsNotADetector) {
  // As typed in a shell: the terminal by its own name, by /dev/tty, and by
  // links to the standard streams.
  const std::vector<std::vector<std::string>> runs = {
      {QUORVAN_CLI_PATH, "info", "--port", "/dev/tty"},
      {"/bin/sh", "-c", "exec \"$0\" info --port \"$(tty)\"", QUORVAN_CLI_PATH},
      {QUORVAN_CLI_PATH, "info", "--port", "/dev/stdin"},
      {QUORVAN_CLI_PATH, "settings", "--port", "/proc/self/fd/1"},
      {QUORVAN_CLI_PATH, "update", "--port", "/dev/fd/2"},
  };
  for (const std::vector<std::string>& run : runs) {
    // The program runs with the pseudo-terminal; the test reaches the master side through Master()
    // and reads everything the program wrote through Output().
    testing::PtyProcess cli(run.front(), {run.begin() + 1, run.end()});
    ASSERT_TRUE(cli.Started());
    termios before;
    // The modes are read before the run, so a CLI that changed the terminal's local or input flags
    // and left them changed shows up as a difference after Wait.
    ASSERT_EQ(tcgetattr(cli.Master(), &before), 0);
    EXPECT_EQ(cli.Wait(std::chrono::seconds(30)), 2) << run.back() << "\n" << cli.Output();
    EXPECT_NE(cli.Output().find("it is the terminal this program runs in, not a detector"), std::string::npos)
        << run.back() << "\n" << cli.Output();
    // If the identity request had been written to this terminal, it would show in Output as "in"
    // followed by a carriage return.
    EXPECT_EQ(cli.Output().find("in\r"), std::string::npos) << "the identity request went to the terminal";
    termios after;
    ASSERT_EQ(tcgetattr(cli.Master(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << run.back();
    EXPECT_EQ(after.c_iflag, before.c_iflag) << run.back();
  }
}

}  // namespace
}  // namespace quorvan
