#include "sim/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "comm/posix/errno_error.h"
#include "sim/detector.h"
#include "sim/identity_frame.h"
#include "sim/line_rate.h"
#include "sim/loader_side.h"
#include "sim/options.h"
#include "sim/pty_line.h"
#include "sim/stable_link.h"

namespace quorvan::sim {
namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int signal_number) {
  const int saved = errno;
  const char byte = static_cast<char>(signal_number);
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

Error InstallSignals() {
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return ErrorFromErrno(errno, "pipe", OsOperation::kSystem);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // SIGUSR1 ends a hold (--hold); it does not end the simulator.
  sigaction(SIGUSR1, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return Ok();
}

// The detector's answers at the line rate: queued here, written to the
// terminal when they would have crossed the line.
class RateLine final : public Line {
 public:
  RateLine(PtyLine& pty, uint32_t baud) : pty_(pty), rate_(baud) {}
  void Send(std::span<const uint8_t> bytes) override {
    if (!rate_.Throttled()) {
      pty_.Send(bytes);
      return;
    }
    rate_.Push(bytes, LineRate::Clock::now());
    Flush(LineRate::Clock::now());
  }
  void Gap() override { pty_.Gap(); }
  void Vanish() override { pty_.Vanish(); }
  void Trace(std::string_view event) override { pty_.Trace(event); }

  void Flush(LineRate::Clock::time_point now) {
    const auto due = rate_.Take(now);
    if (!due.empty()) pty_.Send(due);
  }
  std::optional<LineRate::Clock::time_point> NextDue() const { return rate_.NextDue(); }

 private:
  PtyLine& pty_;
  LineRate rate_;
};

// The earliest of the times something is due, as a ppoll timeout.
std::optional<timespec> TimeoutUntil(std::initializer_list<std::optional<LineRate::Clock::time_point>> dues) {
  std::optional<LineRate::Clock::time_point> first;
  for (const auto& due : dues) {
    if (due && (!first || *due < *first)) first = due;
  }
  if (!first) return std::nullopt;
  const auto left = std::max(*first - LineRate::Clock::now(), LineRate::Clock::duration::zero());
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void WriteStats(const std::string& file, const Detector& detector) {
  if (file.empty()) return;
  std::ofstream out(file, std::ios::trunc);
  out << "requests " << detector.IdentityRequests() << "\n";
}

}  // namespace

int RunSimulator(const std::vector<std::string>& args) {
  std::string error;
  std::optional<SimOptions> options = ParseSimOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "quorvan-sim: %s\n\n%s", error.c_str(), SimUsage().c_str());
    return 1;
  }
  if (options->help) {
    std::fputs(SimUsage().c_str(), stdout);
    return 0;
  }
  if (Error failed = InstallSignals()) {
    std::fprintf(stderr, "quorvan-sim: %s\n", failed.Message().c_str());
    return 2;
  }
  std::unique_ptr<PtyLine> line;
  if (Error failed = PtyLine::Open(&line)) {
    std::fprintf(stderr, "quorvan-sim: %s\n", failed.Within("cannot open a pseudo-terminal").Message().c_str());
    return 2;
  }
  line->SetTrace(options->trace);
  std::unique_ptr<StableLink> link;
  if (!options->link.empty()) {
    if (Error failed = StableLink::Create(options->link, line->SlavePath(), &link)) {
      std::fprintf(stderr, "quorvan-sim: %s\n", failed.Within("--link").Message().c_str());
      return 2;
    }
  }
  // End of file on standard input ends the simulator, so a test or script
  // that dies takes it along. A terminal is not watched: a simulator started
  // with & in an interactive shell would be stopped (SIGTTIN) at the first
  // key typed there.
  const bool watch_stdin = !isatty(STDIN_FILENO);
  RateLine rate_line(*line, options->baud);
  Detector detector(options->detector, rate_line);
  LoaderSide loader(detector, options->loader_faults, ModelOf(options->detector.identity.model).image_size,
                    options->detector.record_dir);
  loader.Install();
  // What the host sent, handed to the detector at the line rate.
  LineRate incoming(options->baud);

  std::printf("%s\n", line->SlavePath().c_str());
  std::fflush(stdout);

  std::string why_ended = "stopped";
  bool running = true;
  while (running) {
    const auto now = LineRate::Clock::now();
    if (auto due = loader.NextTick(); due && *due <= now) loader.Tick(now);
    if (auto arrived = incoming.Take(now); !arrived.empty()) detector.OnBytes(arrived);
    rate_line.Flush(now);
    if (detector.Vanished()) {
      why_ended = "vanished";
      break;
    }
    const auto timeout = TimeoutUntil({loader.NextTick(), incoming.NextDue(), rate_line.NextDue()});

    pollfd fds[3] = {{g_signal_pipe[0], POLLIN, 0},
                     {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0},
                     {line->MasterFd(), POLLIN, 0}};
    int ready = ppoll(fds, 3, timeout ? &*timeout : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      why_ended = ErrorFromErrno(errno, "poll", OsOperation::kSystem).Message();
      break;
    }
    if (fds[0].revents) {
      char signal_number = 0;
      if (read(g_signal_pipe[0], &signal_number, 1) == 1 && signal_number == SIGUSR1) {
        loader.Release();
        continue;
      }
      why_ended = "signal";
      break;
    }
    if (fds[1].revents) {
      char scratch[256];
      ssize_t n = read(STDIN_FILENO, scratch, sizeof scratch);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || (fds[1].revents & POLLNVAL)) {
        why_ended = "standard input closed";
        break;
      }
    }
    if (fds[2].revents) {
      uint8_t buffer[4096];
      ssize_t n = read(line->MasterFd(), buffer, sizeof buffer);
      if (n > 0) {
        const auto bytes = std::span<const uint8_t>(buffer, static_cast<size_t>(n));
        if (incoming.Throttled()) {
          incoming.Push(bytes, LineRate::Clock::now());
        } else {
          detector.OnBytes(bytes);
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        why_ended = n == 0 ? "terminal: closed" : ErrorFromErrno(errno, "terminal", OsOperation::kSystem).Message();
        running = false;
      }
      if (detector.Vanished()) {
        why_ended = "vanished";
        running = false;
      }
    }
  }
  line->Trace("requests " + std::to_string(detector.IdentityRequests()));
  line->Trace("end " + why_ended);
  WriteStats(options->stats_file, detector);
  return 0;
}

}  // namespace quorvan::sim
