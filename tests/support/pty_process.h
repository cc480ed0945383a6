#pragma once
// A program run the way an interactive shell runs it: a pseudo-terminal is its
// controlling terminal and its standard input, output and error (forkpty).
// The test holds the terminal's other side: it reads what the program shows,
// types into it, and looks at the terminal's settings.
//
//   PtyProcess cli(QUORVAN_CLI_PATH, {"info", "--port", "/dev/tty"});
//   EXPECT_EQ(cli.Wait(kBound), 2);
//   EXPECT_NE(cli.Output().find("..."), std::string::npos);

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::testing {

class PtyProcess {
 public:
  PtyProcess(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    char name[256] = {};
    pid_ = forkpty(&master_, name, nullptr, nullptr);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (pid_ < 0) return;
    terminal_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~PtyProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Reap(true);
    }
    if (master_ >= 0) close(master_);
  }
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  int Master() const { return master_; }
  const std::string& Terminal() const { return terminal_; }

  // Types `text` as if at the keyboard.
  void Type(std::string_view text) { [[maybe_unused]] ssize_t n = write(master_, text.data(), text.size()); }

  // Reads what the program shows until `match` holds for all of it so far,
  // the program has ended, or the bound passes.
  template <typename Match>
  bool WaitOutputFor(Match match, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (match(output_)) return true;
      if (eof_) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      ReadSome(left);
    }
  }
  bool WaitOutput(const std::string& text, std::chrono::milliseconds bound) {
    return WaitOutputFor([&](const std::string& all) { return all.find(text) != std::string::npos; }, bound);
  }

  // Waits for the program to end and reads the rest of its output; its exit
  // status (128 + signal when a signal ended it), nullopt after the bound.
  std::optional<int> Wait(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      // The terminal reports the end of output once nobody holds it; a
      // grandchild may hold it longer, so also look at the child itself.
      ReadSome(std::chrono::milliseconds(eof_ ? 1 : 20));
      Reap(false);
    }
    while (!eof_ && ReadSome(std::chrono::milliseconds(0))) {
    }
    return status_;
  }

  const std::string& Output() const { return output_; }

 private:
  // One poll of the terminal, at most `bound`; false when nothing came.
  bool ReadSome(std::chrono::milliseconds bound) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) eof_ = true;  // EIO: every holder has closed it
    return false;
  }

  void Reap(bool block) {
    int status = 0;
    const pid_t got = waitpid(pid_, &status, block ? 0 : WNOHANG);
    if (got != pid_) return;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::string terminal_;
  std::string output_;
  bool eof_ = false;
  std::optional<int> status_;
};

}  // namespace quorvan::testing
