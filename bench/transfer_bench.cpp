// Transfer speed: the CRC, and whole streams against quorvan-sim over a
// pseudo-terminal, unthrottled and at the detector's line rate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "comm/clock.h"
#include "comm/comm.h"
#include "comm/port_table.h"
#include "comm/posix/posix_serial_port.h"
#include "support/sim_process.h"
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
    transfer.SendCommand("up");
    if (!transfer.AwaitReceiverReady("up", HandshakeVariant::Firmware, {})) {
      state.SkipWithError("no 'C' for \"up\"");
      return;
    }
    MemoryByteSource firmware(streams.firmware);
    TransferReports reports;
    reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(streams.loader); };
    TransferResult fw = transfer.SendFirmwareStream(firmware, static_cast<uint32_t>(streams.firmware.size()),
                                                    0x39FFF, nullptr, reports);
    transfer.SendCommand("sd");
    if (!fw.ok() || !transfer.AwaitReceiverReady("sd", HandshakeVariant::Sound, {})) {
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

}  // namespace
}  // namespace quorvan

BENCHMARK_MAIN();
