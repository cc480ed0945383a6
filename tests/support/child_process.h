#pragma once
// A child program for tests: started from an argument vector (no shell) with
// its standard input, output and error on pipes. Output is collected line by
// line on two reader threads, so a test can wait for a line with a deadline
// instead of sleeping. The destructor stops the child if it still runs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvan::testing {

class ChildProcess {
 public:
  // How long Stop() lets the child end after SIGTERM before it kills it.
  static constexpr std::chrono::milliseconds kTermGraceMs{5000};

  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { ReadLines(fd, stdout_lines_, stdout_eof_); });
    err_reader_ = std::thread([this, fd = err[0]] { ReadLines(fd, stderr_lines_, stderr_eof_); });
  }

  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Closes the child's standard input.
  void CloseStdin() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // Waits until a line of standard output (or error) satisfies `match`.
  std::optional<std::string> WaitStdoutLine(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds bound) {
    return WaitLine(stdout_lines_, stdout_eof_, match, bound);
  }
  std::optional<std::string> WaitStderrLine(const std::function<bool(const std::string&)>& match,
                                            std::chrono::milliseconds bound) {
    return WaitLine(stderr_lines_, stderr_eof_, match, bound);
  }
  std::vector<std::string> StdoutLines() const {
    std::lock_guard lock(mutex_);
    return stdout_lines_;
  }
  std::vector<std::string> StderrLines() const {
    std::lock_guard lock(mutex_);
    return stderr_lines_;
  }
  std::string Stdout() const { return Join(StdoutLines()); }
  std::string Stderr() const { return Join(StderrLines()); }

  // Waits for the child to end by itself; its exit status (128+signal when a
  // signal ended it), or nullopt when it still runs after `bound`.
  std::optional<int> Wait(std::chrono::milliseconds bound) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    {
      // Both pipes close when the child ends (it starts nothing that keeps them).
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, bound, [&] { return stdout_eof_ && stderr_eof_; })) return std::nullopt;
    }
    Reap();
    return status_;
  }

  // SIGTERM, then SIGKILL if it has not ended within kTermGraceMs.
  std::optional<int> Stop() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      if (!Wait(kTermGraceMs)) {
        kill(pid_, SIGKILL);
        Reap();
      }
    }
    CloseStdin();
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    return status_;
  }

  std::optional<int> ExitStatus() const { return status_; }

 private:
  static std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }

  void Reap() {
    int status = 0;
    pid_t got;
    do {
      got = waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != pid_) return;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  void ReadLines(int fd, std::vector<std::string>& lines, bool& eof) {
    std::string partial;
    char buffer[4096];
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          lines.push_back(partial);
          partial.clear();
        } else {
          partial.push_back(buffer[i]);
        }
      }
      changed_.notify_all();
    }
    close(fd);
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines.push_back(partial);
    eof = true;
    changed_.notify_all();
  }

  std::optional<std::string> WaitLine(const std::vector<std::string>& lines, const bool& eof,
                                      const std::function<bool(const std::string&)>& match,
                                      std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, bound, [&] {
      for (const std::string& l : lines) {
        if (match(l)) {
          found = l;
          return true;
        }
      }
      return eof;
    });
    return found;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> stdout_lines_, stderr_lines_;
  bool stdout_eof_ = false, stderr_eof_ = false;
  std::thread out_reader_, err_reader_;
};

struct ProgramResult {
  int exit_code = -1;  // -1: did not end within the bound (it was killed)
  std::string out, err;
};

// Runs a program to its end with standard input closed.
inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
  ChildProcess child(program, args);
  child.CloseStdin();
  ProgramResult result;
  std::optional<int> status = child.Wait(bound);
  if (!status) child.Stop();
  result.exit_code = status.value_or(-1);
  result.out = child.Stdout();
  result.err = child.Stderr();
  return result;
}

}  // namespace quorvan::testing
