// Transfer speed: the CRC, and whole streams against quorvan-sim over a
// pseudo-terminal, unthrottled and at the detector's line rate.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/clock.h"
#include "comm/comm.h"
#include "comm/port_table.h"
#include "comm/posix/posix_serial_port.h"
#include "support/sim_process.h"
#include "sim/loader_receiver.h"
#include "support/transfer_data.h"
#include "update/file_source.h"
#include "update/packet.h"
#include "update/transfer.h"

namespace quorvan {
namespace {

void BM_Crc16Table(benchmark::State& state) {
  std::vector<uint8_t> data(kPacketDataSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (auto _ : state) benchmark::DoNotOptimize(Crc16(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc16Table);

void BM_Crc16Bytewise(benchmark::State& state) {
  std::vector<uint8_t> data(kPacketDataSize);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (auto _ : state) benchmark::DoNotOptimize(Crc16Bytewise(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc16Bytewise);

// Whole streams against quorvan-sim over a pseudo-terminal.

// Sleeps as the system clock does and counts what the pauses took.
class TimedClock final : public Clock {
 public:
  void Pause(std::chrono::milliseconds duration) override {
    const auto start = std::chrono::steady_clock::now();
    SystemClock().Pause(duration);
    slept_ += std::chrono::steady_clock::now() - start;
    nominal_ += duration;
  }
  std::chrono::duration<double> slept_{};
  std::chrono::milliseconds nominal_{};
};

struct Streams {
  std::vector<uint8_t> firmware = testing::PatternBytes(150 * 1024, 1);
  std::vector<uint8_t> loader = testing::PatternBytes(3000, 2);
  std::vector<uint8_t> sound = testing::PatternBytes(300 * 1024, 3);
};

// One whole update (firmware stream for 0x39FFF with loader, then 300 KiB of
// sound); counters: total and pause seconds, packets, and the time per packet
// beyond the pauses.
void RunWholeUpdate(benchmark::State& state, std::vector<std::string> sim_args) {
  const Streams streams;
  for (auto _ : state) {
    testing::SimProcess sim(sim_args, testing::SimProcess::Options{.trace = false});
    if (!sim.Ready()) {
      state.SkipWithError("quorvan-sim did not start");
      return;
    }
    PortTable ports;
    const auto number = ports.Enter(sim.Port());
    CComm comm(std::make_unique<PosixSerialPort>(), ports);
    comm.SetLineParameters(number.value_or(0), 115200, 8, 0, 0);
    if (!comm.OpenPort() || !comm.SuspendMonitor()) {
      state.SkipWithError("cannot open the simulator's terminal");
      return;
    }
    TimedClock clock;
    Transfer transfer(comm, clock);
    const auto start = std::chrono::steady_clock::now();
    transfer.SendCommand(kFirmwareCommand);
    if (!transfer.AwaitReceiverReady(kFirmwareCommand, HandshakeVariant::Firmware, {})) {
      state.SkipWithError("no 'C' for \"up\"");
      return;
    }
    MemoryByteSource firmware(streams.firmware);
    TransferReports reports;
    reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(streams.loader); };
    TransferResult fw = transfer.SendFirmwareStream(firmware, static_cast<uint32_t>(streams.firmware.size()),
                                                    0x39FFF, nullptr, reports);
    transfer.SendCommand(kSoundCommand);
    if (!fw.ok() || !transfer.AwaitReceiverReady(kSoundCommand, HandshakeVariant::Sound, {})) {
      state.SkipWithError(("firmware stream: " + fw.Describe()).c_str());
      return;
    }
    MemoryByteSource sound(streams.sound);
    TransferResult sd = transfer.SendSoundStream(sound, static_cast<uint32_t>(streams.sound.size()), {});
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    if (!sd.ok()) {
      state.SkipWithError(("sound stream: " + sd.Describe()).c_str());
      return;
    }
    const double packets = fw.packets_sent + sd.packets_sent;
    // Bytes on the line, both directions: packets, commands, end frames, q,
    // and one ACK per packet plus the two 'C'.
    const double line_bytes = packets * (kPacketSize + 1) + 3 * 2 + 2 * 2 + 2 * 2 + 2;
    state.counters["total_s"] = total.count();
    state.counters["pauses_s"] = clock.slept_.count();
    state.counters["pauses_nominal_s"] = std::chrono::duration<double>(clock.nominal_).count();
    state.counters["packets"] = packets;
    state.counters["overhead_ms_per_packet"] = (total.count() - clock.slept_.count()) * 1000.0 / packets;
    if (auto baud = std::find(sim_args.begin(), sim_args.end(), "--baud"); baud != sim_args.end()) {
      const double line_s = line_bytes * 10.0 / std::stod(*(baud + 1));
      state.counters["line_s"] = line_s;
      state.counters["ratio_to_line_and_pauses"] = total.count() / (line_s + clock.slept_.count());
    }
  }
}

void BM_WholeUpdateUnthrottled(benchmark::State& state) { RunWholeUpdate(state, {}); }
BENCHMARK(BM_WholeUpdateUnthrottled)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WholeUpdateAt115200(benchmark::State& state) { RunWholeUpdate(state, {"--baud", "115200"}); }
BENCHMARK(BM_WholeUpdateAt115200)->Iterations(1)->Unit(benchmark::kSecond);

// Per-packet timing as the detector sees it. The test plays the detector's
// loader on the master side of a pseudo-terminal and notes, for every packet,
// when it wrote its answer to the previous one and when the packet's first
// byte arrived. In the main phase the sender pauses 1 ms before each packet,
// so the overhead is that gap less 1 ms; in the fill phase it does not pause,
// so the gap itself is the overhead. Both ends' wake-ups are in it, as they
// would be for any sender measured this way.
class TimedLoader {
 public:
  using Clock = std::chrono::steady_clock;
  struct Gap {
    std::string kind;  // header, data, fill, loader, settings
    double ms = 0;
  };

  explicit TimedLoader(uint32_t image_size) : receiver_(image_size, {}) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    path_ = ttyname(slave);
    slave_ = slave;  // kept open: the line lives while the sender reopens it
    thread_ = std::thread([this] { Run(); });
  }
  ~TimedLoader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& Path() const { return path_; }
  std::vector<Gap> Gaps() {
    std::lock_guard lock(mutex_);
    return gaps_;
  }

 private:
  // How long one poll waits before it looks at stop_ again.
  static constexpr int kPollSliceMs = 50;

  void Send(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(8192);
    std::string line;
    bool answered = false;  // an answer went out, at answered_at
    Clock::time_point answered_at{};
    bool gap_pending = false;  // the packet now arriving came pending_gap after it
    double pending_gap = 0;
    size_t packets_seen = 0;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, kPollSliceMs) <= 0) continue;
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      const auto arrived = Clock::now();
      if (n <= 0) continue;
      if (answered && receiver_.Active()) {
        pending_gap = std::chrono::duration<double, std::milli>(arrived - answered_at).count();
        gap_pending = true;
        answered = false;
      }
      std::vector<uint8_t> out;
      auto bytes = std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n));
      size_t i = 0;
      while (i < bytes.size()) {
        if (receiver_.Active()) {
          size_t used = 0;
          auto answer = receiver_.Feed(bytes.subspan(i), arrived, &used);
          out.insert(out.end(), answer.begin(), answer.end());
          i += used;
          continue;
        }
        const uint8_t b = bytes[i++];
        if (b != '\r') {
          line.push_back(static_cast<char>(b));
          continue;
        }
        if (line == "up") out = receiver_.Start(sim::LoaderStream::Firmware, arrived);
        if (line == "sd") out = receiver_.Start(sim::LoaderStream::Sound, arrived);
        line.clear();
      }
      if (!receiver_.Sessions().empty()) {
        const auto& packets = receiver_.Sessions().back().packets;
        if (packets.size() < packets_seen) packets_seen = 0;  // a new session
        if (packets.size() > packets_seen && gap_pending) {
          std::lock_guard lock(mutex_);
          gaps_.push_back({packets.back().kind, pending_gap});
        }
        if (packets.size() > packets_seen) gap_pending = false;
        packets_seen = packets.size();
      }
      if (!out.empty()) {
        Send(out);
        answered = true;
        answered_at = Clock::now();
      }
    }
  }

  sim::LoaderReceiver receiver_;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Gap> gaps_;
  std::thread thread_;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

// The update files in a folder of their own, opened as the update job opens
// them: measured, then opened again as the stream's source.
class UpdateFolder {
 public:
  explicit UpdateFolder(const Streams& streams) {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-bench-XXXXXX").string();
    path_ = mkdtemp(templ.data()) ? templ : std::string();
    Write("VRGpsFW.bin", streams.firmware);
    Write("VRGpsBOOT.bin", streams.loader);
    Write("VRSound.bin", streams.sound);
  }
  ~UpdateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::unique_ptr<ByteSource> Open(const char* name) const {
    const std::string path = (std::filesystem::path(path_) / name).string();
    std::unique_ptr<FileByteSource> measuring, source;
    MeasuredFile measured;
    if (FileByteSource::Open(path, name, &measuring) || measuring->Measure(&measured) ||
        FileByteSource::Reopen(path, name, measured, &source)) {
      return nullptr;
    }
    return source;
  }

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(std::filesystem::path(path_) / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string path_;
};

// The whole update (firmware with loader for 0x39FFF, 300 KiB of sound) with
// the product's own pauses; counters in milliseconds. Argument 0: the data
// from memory; 1: from update files, as the update job reads them.
void BM_PacketGaps(benchmark::State& state) {
  const Streams streams;
  const bool from_files = state.range(0) == 1;
  const UpdateFolder folder(streams);
  auto source = [&](const char* name, const std::vector<uint8_t>& bytes) -> std::unique_ptr<ByteSource> {
    if (from_files) return folder.Open(name);
    return std::make_unique<MemoryByteSource>(bytes);
  };
  for (auto _ : state) {
    TimedLoader loader(0x39FFF);
    PortTable ports;
    const auto number = ports.Enter(loader.Path());
    CComm comm(std::make_unique<PosixSerialPort>(), ports);
    comm.SetLineParameters(number.value_or(0), 115200, 8, 0, 0);
    if (!comm.OpenPort() || !comm.SuspendMonitor()) {
      state.SkipWithError("cannot open the terminal");
      return;
    }
    Transfer transfer(comm, SystemClock());
    transfer.SendCommand(kFirmwareCommand);
    if (!transfer.AwaitReceiverReady(kFirmwareCommand, HandshakeVariant::Firmware, {})) {
      state.SkipWithError("no 'C' for \"up\"");
      return;
    }
    const std::unique_ptr<ByteSource> firmware = source("VRGpsFW.bin", streams.firmware);
    const std::unique_ptr<ByteSource> sound = source("VRSound.bin", streams.sound);
    if (!firmware || !sound) {
      state.SkipWithError("cannot open the update files");
      return;
    }
    TransferReports reports;
    reports.OpenLoader = [&] { return source("VRGpsBOOT.bin", streams.loader); };
    const TransferResult fw = transfer.SendFirmwareStream(
        *firmware, static_cast<uint32_t>(streams.firmware.size()), 0x39FFF, nullptr, reports);
    transfer.SendCommand(kSoundCommand);
    if (!fw.ok() || !transfer.AwaitReceiverReady(kSoundCommand, HandshakeVariant::Sound, {})) {
      state.SkipWithError(("firmware stream: " + fw.Describe()).c_str());
      return;
    }
    const TransferResult sd = transfer.SendSoundStream(*sound, static_cast<uint32_t>(streams.sound.size()), {});
    if (!sd.ok()) {
      state.SkipWithError(("sound stream: " + sd.Describe()).c_str());
      return;
    }
    comm.ClosePort();
    std::vector<double> main_phase, fill;
    for (const TimedLoader::Gap& gap : loader.Gaps()) {
      if (gap.kind == "data") main_phase.push_back(gap.ms - 1.0);
      if (gap.kind == "fill" || gap.kind == "loader") fill.push_back(gap.ms);
    }
    state.counters["main_packets"] = static_cast<double>(main_phase.size());
    state.counters["main_over_1ms_median_ms"] = Percentile(main_phase, 0.5);
    state.counters["main_over_1ms_p99_ms"] = Percentile(main_phase, 0.99);
    state.counters["fill_packets"] = static_cast<double>(fill.size());
    state.counters["fill_ack_to_next_median_ms"] = Percentile(fill, 0.5);
    state.counters["fill_ack_to_next_p99_ms"] = Percentile(fill, 0.99);
  }
}
// Five runs: the machine is shared, so one run says little; compare the
// medians of the runs.
BENCHMARK(BM_PacketGaps)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvan

BENCHMARK_MAIN();
