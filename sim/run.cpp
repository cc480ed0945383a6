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

void WriteStats(const std::string& file, int identity_requests) {
  if (file.empty()) return;
  std::ofstream out(file, std::ios::trunc);
  out << "requests " << identity_requests << "\n";
}

// Standard input, readable: true when it has closed (or failed).
bool StdinClosed(short revents) {
  char scratch[256];
  const ssize_t n = read(STDIN_FILENO, scratch, sizeof scratch);
  return n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || (revents & POLLNVAL);
}

// How one life of the detector ended.
struct Ending {
  std::string why;
  bool restart = false;  // the "q" after a sound stream, and a restart was asked for
};

// The detector on one pseudo-terminal, from its start until its line ends.
struct Life {
  std::unique_ptr<PtyLine> line;
  std::unique_ptr<RateLine> rate_line;
  std::unique_ptr<Detector> detector;
  std::unique_ptr<LoaderSide> loader;

  static Error Start(const SimOptions& options, const DetectorOptions& detector_options, std::unique_ptr<Life>* made) {
    auto life = std::make_unique<Life>();
    if (Error failed = PtyLine::Open(&life->line)) return failed;
    life->line->SetTrace(options.trace);
    life->rate_line = std::make_unique<RateLine>(*life->line, options.baud);
    life->detector = std::make_unique<Detector>(detector_options, *life->rate_line);
    life->loader = std::make_unique<LoaderSide>(*life->detector, options.loader_faults,
                                                ModelOf(detector_options.identity.model).image_size,
                                                detector_options.record_dir);
    life->loader->Install();
    *made = std::move(life);
    return Ok();
  }

  Ending Run(uint32_t baud, bool watch_stdin, bool restart_after_q) {
    // What the host sent, handed to the detector at the line rate.
    LineRate incoming(baud);
    while (true) {
      const auto now = LineRate::Clock::now();
      if (auto due = loader->NextTick(); due && *due <= now) loader->Tick(now);
      if (auto arrived = incoming.Take(now); !arrived.empty()) detector->OnBytes(arrived);
      rate_line->Flush(now);
      if (detector->Vanished()) return {"vanished"};
      if (loader->TakeSoundClosed() && restart_after_q) return {"restart", true};
      const auto timeout = TimeoutUntil({loader->NextTick(), incoming.NextDue(), rate_line->NextDue()});

      pollfd fds[3] = {{g_signal_pipe[0], POLLIN, 0},
                       {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0},
                       {line->MasterFd(), POLLIN, 0}};
      int ready = ppoll(fds, 3, timeout ? &*timeout : nullptr, nullptr);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return {ErrorFromErrno(errno, "poll", OsOperation::kSystem).Message()};
      }
      if (fds[0].revents) {
        char signal_number = 0;
        if (read(g_signal_pipe[0], &signal_number, 1) == 1 && signal_number == SIGUSR1) {
          loader->Release();
          continue;
        }
        return {"signal"};
      }
      if (fds[1].revents && StdinClosed(fds[1].revents)) return {"standard input closed"};
      if (fds[2].revents) {
        uint8_t buffer[4096];
        ssize_t n = read(line->MasterFd(), buffer, sizeof buffer);
        if (n > 0) {
          const auto bytes = std::span<const uint8_t>(buffer, static_cast<size_t>(n));
          if (incoming.Throttled()) {
            incoming.Push(bytes, LineRate::Clock::now());
          } else {
            detector->OnBytes(bytes);
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          return {n == 0 ? "terminal: closed" : ErrorFromErrno(errno, "terminal", OsOperation::kSystem).Message()};
        }
        if (detector->Vanished()) return {"vanished"};
        if (loader->TakeSoundClosed() && restart_after_q) return {"restart", true};
      }
    }
  }
};

// Between two lives: `pause` with no terminal, still ending on a signal or on
// standard input closing (false, and why).
bool Pause(std::chrono::milliseconds pause, bool watch_stdin, std::string* why) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (true) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {watch_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = ppoll(fds, 2, &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      *why = ErrorFromErrno(errno, "poll", OsOperation::kSystem).Message();
      return false;
    }
    if (ready > 0 && fds[0].revents) {
      char signal_number = 0;
      if (read(g_signal_pipe[0], &signal_number, 1) == 1 && signal_number == SIGUSR1) continue;
      *why = "signal";
      return false;
    }
    if (ready > 0 && fds[1].revents && StdinClosed(fds[1].revents)) {
      *why = "standard input closed";
      return false;
    }
  }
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
  if (options->version) {
    std::printf("%s\n", SimVersion().c_str());
    return 0;
  }
  if (Error failed = InstallSignals()) {
    std::fprintf(stderr, "quorvan-sim: %s\n", failed.Message().c_str());
    return 2;
  }
  // End of file on standard input ends the simulator, so a test or script
  // that dies takes it along. A terminal is not watched: a simulator started
  // with & in an interactive shell would be stopped (SIGTTIN) at the first
  // key typed there.
  const bool watch_stdin = !isatty(STDIN_FILENO);
  DetectorOptions detector_options = options->detector;
  std::unique_ptr<StableLink> link;
  std::string why_ended = "stopped";
  int identity_requests = 0;
  for (bool first = true;; first = false) {
    std::unique_ptr<Life> life;
    if (Error failed = Life::Start(*options, detector_options, &life)) {
      std::fprintf(stderr, "quorvan-sim: %s\n", failed.Within("cannot open a pseudo-terminal").Message().c_str());
      return 2;
    }
    if (!options->link.empty()) {
      if (Error failed = StableLink::Create(options->link, life->line->SlavePath(), &link)) {
        std::fprintf(stderr, "quorvan-sim: %s\n", failed.Within("--link").Message().c_str());
        return 2;
      }
    }
    std::printf("%s\n", life->line->SlavePath().c_str());
    std::fflush(stdout);
    if (!first) life->line->Trace("restarted " + life->line->SlavePath());

    const Ending ending = life->Run(options->baud, watch_stdin, options->restart_after_q_ms > 0);
    identity_requests += life->detector->IdentityRequests();
    why_ended = ending.why;
    if (!ending.restart) {
      life->line->Trace("requests " + std::to_string(identity_requests));
      life->line->Trace("end " + why_ended);
      break;
    }
    // Starting again: the settings it took stay, the versions may change.
    detector_options.identity = life->detector->options().identity;
    if (options->model_after) detector_options.identity.model = *options->model_after;
    if (options->firmware_after) detector_options.identity.firmware = *options->firmware_after;
    if (options->database_after) detector_options.identity.database = *options->database_after;
    life->line->Trace("restart " + std::to_string(options->restart_after_q_ms));
    life->line->Vanish();
    // Gone while it starts again, as a device node is: nothing else's
    // terminal can be reached through the name meanwhile.
    link.reset();
    if (!Pause(std::chrono::milliseconds(options->restart_after_q_ms), watch_stdin, &why_ended)) {
      life->line->Trace("requests " + std::to_string(identity_requests));
      life->line->Trace("end " + why_ended);
      break;
    }
  }
  WriteStats(options->stats_file, identity_requests);
  return 0;
}

}  // namespace quorvan::sim
