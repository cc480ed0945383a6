// quorvan-sim as a program: the stable link to its terminal, and how it
// lives beside a shell (what ends it, what never stops it).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "support/child_process.h"
#include "support/pty_process.h"
#include "support/sim_process.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using testing::SimProcess;
namespace fs = std::filesystem;

constexpr auto kBound = 10s;

class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "quorvan-simrun-XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path operator/(const char* name) const { return fs::path(path_) / name; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

std::string LinkTarget(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

// The simulator answers "in" on `path` with an identity frame.
bool Answers(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  size_t got = 0;
  if (write(fd, "in\r", 3) == 3) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (got < 103 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) != 1) continue;
      char buffer[128];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) got += static_cast<size_t>(n);
    }
  }
  close(fd);
  return got >= 103;
}

TEST(SimRun, LinkNamesTheTerminalWhileItRunsAndGoesWithIt) {
  struct Case {
    const char* name;
    std::function<void(SimProcess&)> end;
  };
  const Case cases[] = {
      {"SIGTERM", [](SimProcess& sim) { kill(sim.Child().Pid(), SIGTERM); }},
      {"SIGINT", [](SimProcess& sim) { kill(sim.Child().Pid(), SIGINT); }},
      {"SIGHUP", [](SimProcess& sim) { kill(sim.Child().Pid(), SIGHUP); }},
      {"standard input closed", [](SimProcess& sim) { sim.Child().CloseStdin(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path link = dir / "detector";
    SimProcess sim({"--link", link.string()});
    ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
    // There by the time the terminal's name is printed, and usable as a port.
    EXPECT_EQ(LinkTarget(link), sim.Port());
    EXPECT_TRUE(Answers(link.string()));
    c.end(sim);
    EXPECT_EQ(sim.Wait(), 0) << sim.Diagnostics();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link outlived the simulator";
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(SimRun, LinkReplacesAnOldLinkButNothingElse) {
  TempDir dir;
  const fs::path link = dir / "detector";
  fs::create_symlink("/dev/pts/quorvan-gone", link);  // left by a simulator that was killed
  {
    SimProcess first({"--link", link.string()});
    ASSERT_TRUE(first.Ready()) << first.Diagnostics();
    EXPECT_EQ(LinkTarget(link), first.Port());
    {
      SimProcess second({"--link", link.string()});
      ASSERT_TRUE(second.Ready()) << second.Diagnostics();
      EXPECT_EQ(LinkTarget(link), second.Port());
      first.Stop();
      // The first one leaves the name alone: it is the second one's now.
      EXPECT_EQ(LinkTarget(link), second.Port());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
  EXPECT_TRUE(dir.Names().empty()) << "a temporary link was left behind";

  // A file or a folder at the link's place is never replaced.
  for (const char* name : {"notes.txt", "folder"}) {
    const fs::path taken = dir / name;
    if (std::string(name) == "folder") {
      fs::create_directory(taken);
    } else {
      std::ofstream(taken) << "keep me\n";
    }
    testing::ProgramResult r = testing::RunProgram(QUORVAN_SIM_PATH, {"--link", taken.string()});
    EXPECT_EQ(r.exit_code, 2) << name;
    EXPECT_NE(r.err.find("exists and is not a symbolic link"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::is_symlink(taken));
  }
  std::ifstream kept(dir / "notes.txt");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
}

// `quorvan-sim &` in an interactive shell: the simulator runs in a background
// process group of the shell's terminal. Reading that terminal would stop it
// (SIGTTIN) at the first key typed, so it must not read it at all.
TEST(SimRun, InTheBackgroundOfAnInteractiveShellTypingDoesNotStopIt) {
  testing::PtyProcess shell(
      "/bin/bash", {"--norc", "--noprofile", "-c", "set -m; \"$0\" & echo \"pid $!\"; wait", QUORVAN_SIM_PATH});
  ASSERT_TRUE(shell.Started());
  // "pid N" from the shell and the terminal's name from the simulator, in
  // either order.
  auto word_after = [](const std::string& out, const std::string& prefix) -> std::string {
    const size_t at = out.find(prefix);
    const size_t end = at == std::string::npos ? std::string::npos : out.find("\r\n", at);
    return end == std::string::npos ? std::string() : out.substr(at, end - at);
  };
  std::string pid_text, port;
  ASSERT_TRUE(shell.WaitOutputFor(
      [&](const std::string& out) {
        pid_text = word_after(out, "pid ");
        port = word_after(out, "/dev/pts/");
        return !pid_text.empty() && !port.empty();
      },
      kBound))
      << shell.Output();
  const pid_t sim = std::stoi(pid_text.substr(4));

  shell.Type("status\n");  // a key or two in the shell's terminal
  EXPECT_TRUE(Answers(port)) << "the simulator stopped";
  std::ifstream stat("/proc/" + std::to_string(sim) + "/stat");
  std::string pid, comm, state;
  stat >> pid >> comm >> state;
  EXPECT_NE(state, "T") << "stopped by the terminal";
  // And what was typed is still there for the shell.
  const int terminal = open(shell.Terminal().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(terminal, 0);
  int waiting = 0;
  EXPECT_EQ(ioctl(terminal, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 7);
  close(terminal);

  kill(sim, SIGCONT);
  kill(sim, SIGTERM);
  EXPECT_EQ(shell.Wait(kBound), 0) << shell.Output();
}

}  // namespace
}  // namespace quorvan
