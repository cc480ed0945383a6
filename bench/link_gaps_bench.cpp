// Per-packet gaps as the detector sees them: from another process, over a
// pseudo-terminal, beside lrzsz's `sz --xmodem -k` in the same run.
//
// One plain XMODEM-1K receiver runs in this process on the terminal's master
// side. It answers "in" with an identity frame, "up" and "sd" with 'C', every
// packet with ACK (NAK when it is damaged) and an EOT with ACK. For each
// packet it notes when it wrote the ACK of the one before and when it read
// the packet's first byte. The senders are other processes on the slave side,
// one after the other: sz sending a file, a paced reference sender, the real
// quorvan-cli updating from a folder, the paced sender again, sz again; so
// all of them meet the same machine.
//
// Counters, in microseconds (medians, and the 95th percentile):
//   main_beyond_pause  quorvan-cli's main phase (firmware and sound data): the
//                      gap less the 1 ms pause it makes before each packet.
//   fill               its fill phase, which does not pause: the gap itself.
//   sz                 sz, which does not pause either: the gap itself.
//   paced_beyond_pause the least a sender that pauses 1 ms can show here: its
//                      packet is ready before the ACK comes, it blocks in
//                      read() for the ACK, sleeps and then waits out the last
//                      200 us of the pause on the clock, and writes.
// and the ratios fill_over_sz and main_over_paced. Both ends' wake-ups and
// the terminal's own passing of bytes are in every figure, as they are in
// what a detector on a pseudo-terminal sees; on a busy machine they are most
// of it. machine_busy_percent says how busy the machine was meanwhile (this
// run's own processes included); quorvan_cpu_ms what quorvan-cli used.
//
//   build/bin/link_gaps_bench      (sz comes with Debian's lrzsz)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/identity_frame.h"
#include "sim/wire.h"
#include "support/build_paths.h"
#include "support/pty_process.h"
#include "support/transfer_data.h"

extern char** environ;

namespace quorvan {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

// Far above what each sender takes on a busy machine (quorvan-cli's fixed
// pauses alone are about 2.6 s; 300 packets of sz a fraction of a second).
constexpr std::chrono::milliseconds kSenderBoundMs{120000};
// A waiting receiver says 'C' again this often until the first packet
// begins, as XMODEM receivers do; above the 0.8 s quorvan-cli takes from 'C'
// to its header.
constexpr std::chrono::milliseconds kReadyRepeatMs{1000};
// How long one poll of the receiver waits before it looks at its stop flag.
constexpr int kPollSliceMs = 50;

// The update: image 0x39FFF (231 blocks) for the identity's model; a firmware
// of 100 blocks leaves 131 fill packets (the loader among them), and the sound
// adds 300 main-phase packets. sz and the paced sender send 300 packets each
// time.
constexpr size_t kFirmwareBlocks = 100;
constexpr size_t kSoundBlocks = 300;
constexpr size_t kReferenceBlocks = 300;
constexpr size_t kLoaderBytes = 3000;

constexpr std::chrono::milliseconds kPacketPause{1};
// The paced sender's pause: a sleep, then this much on the clock.
constexpr std::chrono::microseconds kPacedSpin{200};
// This program, started again as the paced sender.
constexpr std::string_view kPacedSenderArgument = "--paced-sender";

constexpr uint8_t kSoh = 0x01;  // a 128-byte packet, which sz may end with
constexpr size_t kShortPacketSize = 3 + 128 + 2;

// A packet, and the time from the receiver's ACK of the previous packet to
// this one's first byte, when there was such an ACK.
struct PacketGap {
  size_t index = 0;  // in its session, from 0
  std::optional<double> gap_us;
};

struct Session {
  std::vector<PacketGap> packets;
  std::vector<uint8_t> data;  // every packet's data area, in order
  bool ended = false;         // EOT arrived and was answered
};

class XmodemReceiver {
 public:
  explicit XmodemReceiver(int master) : master_(master) { thread_ = std::thread([this] { Run(); }); }
  ~XmodemReceiver() {
    stop_ = true;
    thread_.join();
  }
  XmodemReceiver(const XmodemReceiver&) = delete;
  XmodemReceiver& operator=(const XmodemReceiver&) = delete;

  // A sender that starts on the receiver's 'C' (sz, the paced sender) comes
  // next.
  void AwaitSender() { start_requested_ = true; }

  std::vector<Session> Sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  int Refused() const { return refused_; }

 private:
  enum class State { Text, BetweenPackets, InPacket };

  void Write(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        return;
      }
    }
  }
  void WriteByte(uint8_t byte) { Write(std::span<const uint8_t>(&byte, 1)); }

  void StartSession() {
    {
      std::lock_guard lock(mutex_);
      sessions_.emplace_back();
    }
    state_ = State::BetweenPackets;
    answered_ = false;
    WriteByte(sim::wire::kReady);
    next_ready_ = SteadyClock::now() + kReadyRepeatMs;
  }

  void OnLine() {
    // Only the end of the line counts: the byte after an EOT comes before "q".
    auto ends_with = [&](std::string_view command) {
      return line_.size() >= command.size() &&
             std::string_view(line_).substr(line_.size() - command.size()) == command;
    };
    if (ends_with(sim::wire::kIdentityCommand)) {
      Write(sim::BuildIdentityFrame(sim::Identity{}));
    } else if (ends_with(sim::wire::kFirmwareCommand) || ends_with(sim::wire::kSoundCommand)) {
      StartSession();
    }
    line_.clear();
  }

  void OnPacket() {
    const size_t data_size = packet_.size() - 5;
    const auto data = std::span<const uint8_t>(packet_).subspan(3, data_size);
    const uint16_t crc = static_cast<uint16_t>(packet_[3 + data_size] << 8 | packet_[4 + data_size]);
    if (static_cast<uint8_t>(packet_[1] + packet_[2]) != 0xFF || sim::wire::Crc16(data) != crc) {
      ++refused_;
      WriteByte(sim::wire::kNak);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      Session& session = sessions_.back();
      session.packets.push_back({session.packets.size(), packet_gap_});
      session.data.insert(session.data.end(), data.begin(), data.end());
    }
    // Timed from the end of the write, when the ACK has been written; but on
    // a busy machine the wake-ups the write causes may hold this thread
    // inside write() while the sender already answers. A packet that is
    // there by the time write() returns is timed from the write's start.
    const auto writing = SteadyClock::now();
    WriteByte(sim::wire::kAck);
    answered_at_ = SteadyClock::now();
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) answered_at_ = writing;
    answered_ = true;
  }

  // `gap`: the time since the last ACK, when `bytes` are the first to come
  // after it.
  void Feed(std::span<const uint8_t> bytes, std::optional<double> gap) {
    for (size_t i = 0; i < bytes.size();) {
      const bool first = i == 0;
      switch (state_) {
        case State::Text:
          if (bytes[i] == sim::wire::kCr) {
            OnLine();
          } else {
            line_.push_back(static_cast<char>(bytes[i]));
          }
          ++i;
          break;
        case State::BetweenPackets:
          if (bytes[i] == sim::wire::kStx || bytes[i] == kSoh) {
            packet_.assign(1, bytes[i]);
            packet_gap_ = first ? gap : std::nullopt;
            next_ready_.reset();
            state_ = State::InPacket;
          } else if (bytes[i] == sim::wire::kEot) {
            {
              std::lock_guard lock(mutex_);
              sessions_.back().ended = true;
            }
            WriteByte(sim::wire::kAck);
            answered_ = false;
            next_ready_.reset();
            state_ = State::Text;
          }
          ++i;
          break;
        case State::InPacket: {
          const size_t size = packet_[0] == sim::wire::kStx ? sim::wire::kPacketSize : kShortPacketSize;
          const size_t take = std::min(size - packet_.size(), bytes.size() - i);
          packet_.insert(packet_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
          i += take;
          if (packet_.size() == size) {
            state_ = State::BetweenPackets;
            OnPacket();
          }
          break;
        }
      }
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(16384);
    while (!stop_) {
      if (start_requested_.exchange(false)) StartSession();
      int wait_ms = kPollSliceMs;
      if (next_ready_) {
        const auto now = SteadyClock::now();
        if (now >= *next_ready_) {
          WriteByte(sim::wire::kReady);
          next_ready_ = now + kReadyRepeatMs;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_ready_ - now).count();
        wait_ms = std::clamp(static_cast<int>(left), 0, kPollSliceMs);
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, wait_ms) <= 0) continue;
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      const auto arrived = SteadyClock::now();
      if (n <= 0) continue;
      std::optional<double> gap;
      if (answered_) gap = Micros(arrived - answered_at_).count();
      answered_ = false;
      Feed(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), gap);
    }
  }

  const int master_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> start_requested_{false};
  // The receiver thread's own.
  State state_ = State::Text;
  std::string line_;
  std::vector<uint8_t> packet_;
  std::optional<double> packet_gap_;
  bool answered_ = false;  // an ACK went out at answered_at_ and no byte came since
  SteadyClock::time_point answered_at_{};
  std::optional<SteadyClock::time_point> next_ready_;  // when to say 'C' again

  std::atomic<int> refused_{0};
  mutable std::mutex mutex_;  // guards sessions_
  std::vector<Session> sessions_;
  std::thread thread_;
};

// A pseudo-terminal in raw mode. The slave side is kept open, so that the
// line lives while the senders come and go.
struct Terminal {
  Terminal() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path = ttyname(slave);
  }
  ~Terminal() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int master = -1, slave = -1;
  std::string path;
};

// The update files and sz's file, in a folder of their own that also holds
// quorvan-cli's history, so that the user's is left alone.
class Files {
 public:
  Files() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-bench-gaps-XXXXXX").string();
    if (!mkdtemp(templ.data())) return;
    folder_ = templ;
    Write("VRGpsFW.bin", testing::PatternBytes(kFirmwareBlocks * sim::wire::kDataSize, 1));
    Write("VRGpsBOOT.bin", testing::PatternBytes(kLoaderBytes, 2));
    Write("VRSound.bin", testing::PatternBytes(kSoundBlocks * sim::wire::kDataSize, 3));
    Write("sz.bin", sz_bytes_);
  }
  ~Files() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;
  const std::string& Folder() const { return folder_; }
  std::string SzFile() const { return (std::filesystem::path(folder_) / "sz.bin").string(); }
  const std::vector<uint8_t>& SzBytes() const { return sz_bytes_; }

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(std::filesystem::path(folder_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder_;
  std::vector<uint8_t> sz_bytes_ = testing::PatternBytes(kReferenceBlocks * sim::wire::kDataSize, 4);
};

// A program on the terminal: its standard input and output are the slave
// side, its messages go to a pipe that closes when it ends. "" when it ended
// with 0, else why not.
std::string RunOnTerminal(const Terminal& terminal, std::vector<std::string> args) {
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, terminal.slave, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, terminal.slave, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    return "cannot start " + args[0];
  }
  std::string messages;
  const auto deadline = SteadyClock::now() + kSenderBoundMs;
  bool ended = false;
  while (!ended && SteadyClock::now() < deadline) {
    pollfd p{err[0], POLLIN, 0};
    if (poll(&p, 1, kPollSliceMs) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(err[0], buffer, sizeof buffer);
    if (n > 0) messages.append(buffer, static_cast<size_t>(n));
    if (n == 0) ended = true;
  }
  close(err[0]);
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ended) return args[0] + " did not end";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return args[0] + " failed: " + messages;
  return {};
}

std::string RunSz(const Terminal& terminal, const Files& files) {
  if (std::string failed = RunOnTerminal(terminal, {"sz", "--xmodem", "-k", "-q", files.SzFile()});
      !failed.empty()) {
    return failed + " (sz comes with lrzsz)";
  }
  return {};
}

std::string RunPaced(const Terminal& terminal) {
  return RunOnTerminal(terminal, {"/proc/self/exe", std::string(kPacedSenderArgument)});
}

// quorvan-cli updating from the folder, with a terminal of its own for its
// output as when a person runs it. "" when it ended complete.
std::string RunQuorvan(const Terminal& terminal, const Files& files) {
  testing::PtyProcess cli(QUORVAN_CLI_PATH, {"update", "--port", terminal.path, "--dir", files.Folder()});
  if (!cli.Started()) return "cannot start quorvan-cli";
  const std::optional<int> status = cli.Wait(kSenderBoundMs);
  if (status != 0) return "quorvan-cli update failed: " + cli.Output();
  return {};
}

// The paced sender, on standard input and output: kReferenceBlocks packets
// after the receiver's 'C', each after a pause of 1 ms from the ACK of the
// one before, then an EOT. Exits 0 when every packet and the EOT were
// acknowledged.
int RunPacedSender() {
  auto read_byte = [] {
    uint8_t byte = 0;
    return read(STDIN_FILENO, &byte, 1) == 1 ? std::optional<uint8_t>(byte) : std::nullopt;
  };
  auto write_all = [](std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
  };
  auto await = [&](uint8_t wanted) {
    for (std::optional<uint8_t> byte = read_byte(); byte; byte = read_byte()) {
      if (*byte == wanted) return true;
      if (*byte == sim::wire::kNak) return false;
    }
    return false;
  };
  auto build = [](size_t block) {
    std::vector<uint8_t> packet(sim::wire::kPacketSize, static_cast<uint8_t>(block * 7));
    packet[0] = sim::wire::kStx;
    packet[1] = static_cast<uint8_t>(block);
    packet[2] = static_cast<uint8_t>(0xFF - packet[1]);
    const auto data = std::span<const uint8_t>(packet).subspan(sim::wire::kDataAt, sim::wire::kDataSize);
    const uint16_t crc = sim::wire::Crc16(data);
    packet[sim::wire::kPacketSize - 2] = static_cast<uint8_t>(crc >> 8);
    packet[sim::wire::kPacketSize - 1] = static_cast<uint8_t>(crc);
    return packet;
  };
  if (!await(sim::wire::kReady)) return 1;
  std::vector<uint8_t> packet = build(1);
  if (!write_all(packet)) return 1;
  for (size_t block = 2; block <= kReferenceBlocks; ++block) {
    packet = build(block);
    if (!await(sim::wire::kAck)) return 1;
    const auto deadline = SteadyClock::now() + kPacketPause;
    std::this_thread::sleep_until(deadline - kPacedSpin);
    while (SteadyClock::now() < deadline) {
    }
    if (!write_all(packet)) return 1;
  }
  const uint8_t eot = sim::wire::kEot;
  return await(sim::wire::kAck) && write_all(std::span<const uint8_t>(&eot, 1)) && await(sim::wire::kAck) ? 0 : 1;
}

// The machine's processor time so far, from /proc/stat.
struct ProcessorTime {
  double busy = 0, total = 0;
};
ProcessorTime ReadProcessorTime() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
  const double busy = user + nice + system + irq + softirq + steal;
  return {busy, busy + idle + iowait};
}

// Processor time of the children that have ended, in milliseconds.
double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

// The gaps of packets first..last of a session, less `pause_us`.
std::vector<double> Gaps(const Session& session, size_t first, size_t last, double pause_us = 0) {
  std::vector<double> gaps;
  for (const PacketGap& packet : session.packets) {
    if (packet.index >= first && packet.index <= last && packet.gap_us) gaps.push_back(*packet.gap_us - pause_us);
  }
  return gaps;
}

void Append(std::vector<double>& to, const std::vector<double>& more) { to.insert(to.end(), more.begin(), more.end()); }

// One iteration: sz, paced, quorvan-cli (its firmware and sound sessions),
// paced, sz.
void BM_LinkGaps(benchmark::State& state) {
  const Files files;
  if (files.Folder().empty()) {
    state.SkipWithError("no folder for the files");
    return;
  }
  // quorvan-cli keeps its history there.
  setenv("XDG_STATE_HOME", files.Folder().c_str(), 1);
  const size_t image_blocks = sim::ModelOf(sim::Identity{}.model).image_size / sim::wire::kDataSize;
  for (auto _ : state) {
    Terminal terminal;
    if (terminal.path.empty()) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    XmodemReceiver receiver(terminal.master);
    const ProcessorTime before = ReadProcessorTime();
    double quorvan_cpu_ms = 0;
    std::string failed = [&] {
      receiver.AwaitSender();
      if (std::string failed = RunSz(terminal, files); !failed.empty()) return failed;
      receiver.AwaitSender();
      if (std::string failed = RunPaced(terminal); !failed.empty()) return failed;
      const double cpu_before = ChildrenCpuMs();
      if (std::string failed = RunQuorvan(terminal, files); !failed.empty()) return failed;
      quorvan_cpu_ms = ChildrenCpuMs() - cpu_before;
      receiver.AwaitSender();
      if (std::string failed = RunPaced(terminal); !failed.empty()) return failed;
      receiver.AwaitSender();
      return RunSz(terminal, files);
    }();
    const ProcessorTime after = ReadProcessorTime();
    const std::vector<Session> sessions = receiver.Sessions();
    if (failed.empty() && receiver.Refused() > 0) failed = std::to_string(receiver.Refused()) + " packets refused";
    if (failed.empty() && (sessions.size() != 6 || !std::all_of(sessions.begin(), sessions.end(),
                                                                [](const Session& s) { return s.ended; }))) {
      failed = std::to_string(sessions.size()) + " sessions, not six each ended by EOT";
    }
    if (failed.empty() && (sessions[0].data != files.SzBytes() || sessions[5].data != files.SzBytes())) {
      failed = "sz's file arrived changed";
    }
    // The phases below are told apart by their packets' places.
    if (failed.empty() && (sessions[2].packets.size() != 1 + image_blocks + 1 ||
                           sessions[3].packets.size() != 1 + kSoundBlocks)) {
      failed = "quorvan-cli sent " + std::to_string(sessions[2].packets.size()) + " and " +
               std::to_string(sessions[3].packets.size()) + " packets, not header, image and settings, then " +
               "header and sound";
    }
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      return;
    }

    // Firmware: the header (0), data 1..B, fill B+1..N, then the settings
    // packet. Sound: the header, then data.
    const double pause_us = Micros(kPacketPause).count();
    std::vector<double> sz = Gaps(sessions[0], 0, kReferenceBlocks);
    Append(sz, Gaps(sessions[5], 0, kReferenceBlocks));
    std::vector<double> paced = Gaps(sessions[1], 0, kReferenceBlocks, pause_us);
    Append(paced, Gaps(sessions[4], 0, kReferenceBlocks, pause_us));
    std::vector<double> main_phase = Gaps(sessions[2], 1, kFirmwareBlocks, pause_us);
    Append(main_phase, Gaps(sessions[3], 1, kSoundBlocks, pause_us));
    const std::vector<double> fill = Gaps(sessions[2], kFirmwareBlocks + 1, image_blocks);

    state.counters["main_beyond_pause_median_us"] = Percentile(main_phase, 0.5);
    state.counters["main_beyond_pause_p95_us"] = Percentile(main_phase, 0.95);
    state.counters["paced_beyond_pause_median_us"] = Percentile(paced, 0.5);
    state.counters["paced_beyond_pause_p95_us"] = Percentile(paced, 0.95);
    state.counters["main_over_paced"] = Percentile(main_phase, 0.5) / Percentile(paced, 0.5);
    state.counters["fill_median_us"] = Percentile(fill, 0.5);
    state.counters["fill_p95_us"] = Percentile(fill, 0.95);
    state.counters["sz_median_us"] = Percentile(sz, 0.5);
    state.counters["sz_p95_us"] = Percentile(sz, 0.95);
    state.counters["fill_over_sz"] = Percentile(fill, 0.5) / Percentile(sz, 0.5);
    state.counters["machine_busy_percent"] = 100 * (after.busy - before.busy) / (after.total - before.total);
    state.counters["quorvan_cpu_ms"] = quorvan_cpu_ms;
  }
}
// Five runs: the machine is shared, so one run says little; compare the
// medians of the runs.
BENCHMARK(BM_LinkGaps)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvan

int main(int argc, char** argv) {
  if (argc == 2 && argv[1] == quorvan::kPacedSenderArgument) return quorvan::RunPacedSender();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
