// Speed figures of the Windows build, run under wine against quorvan-sim on
// Linux (run_figures.sh makes its terminal COM port QUORVAN_TEST_PORT):
//
//   wine_figures update    one whole update (firmware stream for 0x39FFF
//                          with the loader, then 300 KiB of sound), timed
//                          against the line time at 115200 bit/s plus the
//                          protocol's fixed pauses
//   wine_figures identity  the identity exchange, 200 times: request written
//                          to frame returned, an upper bound of the time from
//                          the frame's last byte to the frame returned
//
// Google Benchmark is not built for Windows here; the figures are printed as
// "name value" lines, the same counters as bench/transfer_bench.cpp.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "comm/clock.h"
#include "comm/comm.h"
#include "comm/port_table.h"
#include "device/identity.h"
#include "platform/system.h"
#include "support/transfer_data.h"
#include "update/file_source.h"
#include "update/packet.h"
#include "update/transfer.h"

namespace quorvan {
namespace {

using Steady = std::chrono::steady_clock;
// WholeUpdate turns line bytes into seconds at ten bits each against this rate; 11520 bytes take
// 11520 * 10 / 115200 = 1.0 s.
constexpr double kLineBitsPerSecond = 115200;
// Rounds that needed more than one request are kept out of the timings, so fewer than this may be
// counted.
constexpr int kIdentityRounds = 200;

// A Clock that sleeps as SystemClock does while keeping two sums over each Pause the Transfer
// makes: the wall time the sleep really took and the duration asked for. WholeUpdate uses both to
// set the protocol's pauses apart from line time.
class TimedClock final : public Clock {
 public:
  void Pause(std::chrono::milliseconds duration) override {
    const auto start = Steady::now();
    SystemClock().Pause(duration);
    slept += Steady::now() - start;
    nominal += duration;
  }
  // The gap between slept and nominal is how far the platform's sleeps overran what was asked.
  std::chrono::duration<double> slept{};
  std::chrono::milliseconds nominal{};
};

// Enters the path in the port table, taking 0 when Enter gives no value, and sets 115200 bit/s
// with 8 data bits. A failed open prints the link error and returns false.
bool Open(CComm& comm, PortTable& ports, const std::string& port) {
  comm.SetLineParameters(ports.Enter(port).value_or(0), 115200, 8, 0, 0);
  if (!comm.OpenPort()) {
    std::fprintf(stderr, "cannot open %s: %s\n", port.c_str(), comm.LinkError().Message().c_str());
    return false;
  }
  return true;
}

// Sends the firmware command, awaits its ready handshake and streams the firmware, then does the
// same for sound, all in that order on one link. Timing runs from before the first command to
// after the sound stream, so the handshakes count in the total. Any failure prints to stderr and
// returns 1; success prints the figures and returns 0.
int WholeUpdate(const std::string& port) {
  const std::vector<uint8_t> firmware_bytes = testing::PatternBytes(150 * 1024, 1);
  const std::vector<uint8_t> loader_bytes = testing::PatternBytes(3000, 2);
  const std::vector<uint8_t> sound_bytes = testing::PatternBytes(300 * 1024, 3);
  PortTable ports;
  CComm comm(platform::ThisSystem().MakeSerialPort(), ports);
  if (!Open(comm, ports, port) || !comm.SuspendMonitor()) return 1;
  TimedClock clock;
  Transfer transfer(comm, clock);
  const auto start = Steady::now();
  transfer.SendCommand(kFirmwareCommand);
  if (!transfer.AwaitReceiverReady(kFirmwareCommand, HandshakeVariant::Firmware, {})) {
    std::fprintf(stderr, "no 'C' for \"up\"\n");
    return 1;
  }
  MemoryByteSource firmware(firmware_bytes);
  TransferReports reports;
  // The transfer asks for the loader through this report; each call gives a fresh source over the
  // same bytes.
  reports.OpenLoader = [&] { return std::make_unique<MemoryByteSource>(loader_bytes); };
  const TransferResult fw = transfer.SendFirmwareStream(firmware, static_cast<uint32_t>(firmware_bytes.size()),
                                                        0x39FFF, nullptr, reports);
  transfer.SendCommand(kSoundCommand);
  // A failed firmware stream and a missing ready reply for sound both end the run here with 1.
  if (!fw.ok() || !transfer.AwaitReceiverReady(kSoundCommand, HandshakeVariant::Sound, {})) {
    std::fprintf(stderr, "firmware stream: %s\n", fw.Describe().c_str());
    return 1;
  }
  MemoryByteSource sound(sound_bytes);
  const TransferResult sd = transfer.SendSoundStream(sound, static_cast<uint32_t>(sound_bytes.size()), {});
  const std::chrono::duration<double> total = Steady::now() - start;
  if (!sd.ok()) {
    std::fprintf(stderr, "sound stream: %s\n", sd.Describe().c_str());
    return 1;
  }
  const double packets = fw.packets_sent + sd.packets_sent;
  // Bytes on the line, both directions, as bench/transfer_bench.cpp counts them.
  const double line_bytes = packets * (kPacketSize + 1) + 3 * 2 + 2 * 2 + 2 * 2 + 2;
  // Each packet costs kPacketSize + 1 bytes and the exchanges a fixed 3*2 + 2*2 + 2*2 + 2 = 16
  // bytes more. At ten bits per byte, that gives seconds at 115200 bit/s.
  const double line_s = line_bytes * 10.0 / kLineBitsPerSecond;
  const double nominal_s = std::chrono::duration<double>(clock.nominal).count();
  std::printf("packets %.0f\n", packets);
  std::printf("total_s %.3f\n", total.count());
  std::printf("line_s %.3f\n", line_s);
  std::printf("pauses_s %.3f\n", clock.slept.count());
  std::printf("pauses_nominal_s %.3f\n", nominal_s);
  // Near 1 means the run took little beyond line time and pauses. This ratio uses the measured
  // sleeps and the next one the asked-for durations, so the two differ by how far the sleeps
  // overran.
  std::printf("ratio_to_line_and_pauses %.4f\n", total.count() / (line_s + clock.slept.count()));
  std::printf("ratio_to_line_and_nominal_pauses %.4f\n", total.count() / (line_s + nominal_s));
  return 0;
}

// Times QueryIdentity kIdentityRounds times, from just before the call to the frame returned. A
// round that took more than one request is reported on stderr and counted as repeated but kept out
// of the timings, so the figures cover single-request exchanges only. A round with no reply ends
// the run with 1.
int Identity(const std::string& port) {
  PortTable ports;
  CComm comm(platform::ThisSystem().MakeSerialPort(), ports);
  if (!Open(comm, ports, port)) return 1;
  std::vector<double> round_trip_us;
  int repeated = 0;
  for (int i = 0; i < kIdentityRounds; ++i) {
    QueryStats stats;
    const auto start = Steady::now();
    const auto frame = QueryIdentity(comm, &stats);
    const auto returned = Steady::now();
    if (!frame) {
      std::fprintf(stderr, "no identity reply\n");
      return 1;
    }
    if (stats.requests != 1) {
      ++repeated;
      std::fprintf(stderr, "repeated: %d requests, %d polls, %.0f us\n", stats.requests, stats.polls,
                   std::chrono::duration<double, std::micro>(returned - start).count());
      continue;
    }
    round_trip_us.push_back(std::chrono::duration<double, std::micro>(returned - start).count());
  }
  std::sort(round_trip_us.begin(), round_trip_us.end());
  // at(q) picks by rank after the sort, truncating the index: with 200 kept rounds, at(0.5) reads
  // index 0.5 * 199 = 99 and at(0.9) reads index 179.
  const auto at = [&](double q) { return round_trip_us[static_cast<size_t>(q * (round_trip_us.size() - 1))]; };
  std::printf("rounds %zu\n", round_trip_us.size());
  std::printf("repeated_queries %d\n", repeated);
  std::printf("median_round_trip_us %.0f\n", at(0.5));
  std::printf("p90_round_trip_us %.0f\n", at(0.9));
  std::printf("max_round_trip_us %.0f\n", round_trip_us.back());
  return 0;
}

}  // namespace
}  // namespace quorvan

// args holds only the figure's name. A missing QUORVAN_TEST_PORT, a wrong argument count or an
// unknown name exits with 2; otherwise the figure's own 0 or 1 is returned.
int main(int argc, char** argv) {
  const std::vector<std::string> args = quorvan::platform::StartProgram(argc, argv);
  const char* port = std::getenv("QUORVAN_TEST_PORT");
  if (args.size() != 1 || !port) {
    std::fprintf(stderr, "usage: QUORVAN_TEST_PORT=COMn wine_figures update|identity\n");
    return 2;
  }
  if (args[0] == "update") return quorvan::WholeUpdate(port);
  if (args[0] == "identity") return quorvan::Identity(port);
  std::fprintf(stderr, "unknown figure %s\n", args[0].c_str());
  return 2;
}
