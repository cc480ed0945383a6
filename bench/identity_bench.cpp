// The identity round trip over a pseudo-terminal against quorvan-sim, and
// the serial monitor thread at rest.
//
// BM_IdentityRoundTrip: the reported time per iteration is from the moment
// the simulator has written the last byte of its answer (its trace line
// "answer N <steady clock ns>"; both processes read the same monotonic clock)
// to QueryIdentity returning the frame. Counters give the median of that and
// of the whole exchange (request written to frame returned).
//
// BM_MonitorIdle: an open port with nothing arriving; the monitor thread's
// context switches and CPU time over each idle period are counted from
// /proc. Both stay at zero when its wait does not wake for nothing.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "device/identity.h"
#include "support/sim_process.h"

namespace {

using namespace std::chrono;
using quorvan::testing::SimProcess;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int64_t NowNs() { return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

void BM_IdentityRoundTrip(benchmark::State& state) {
  SimProcess sim;
  if (!sim.Ready()) return state.SkipWithError("quorvan-sim did not start");
  quorvan::PortTable ports;
  quorvan::CComm comm(quorvan::MakeSystemSerialPort(), ports);
  comm.SetLineParameters(*ports.Enter(sim.Port()), 115200, 8, 0, 0);
  if (!comm.OpenPort()) return state.SkipWithError(comm.LinkError().Message().c_str());

  std::vector<double> after_last_byte_us, whole_us;
  int answered = 0;  // answers the simulator has written so far
  int repeated = 0;  // queries that needed more than one request
  for (auto _ : state) {
    const int64_t start = NowNs();
    quorvan::QueryStats stats;
    auto frame = quorvan::QueryIdentity(comm, &stats);
    const int64_t returned = NowNs();
    if (!frame) return state.SkipWithError("no identity reply");
    answered += stats.requests;
    auto line = sim.WaitTracePrefix("answer " + std::to_string(answered) + " ");
    if (!line) return state.SkipWithError("the simulator did not report its answer");
    if (stats.requests != 1) {
      // Which of the answers was taken is unknown; leave it out of the figures.
      ++repeated;
      state.SetIterationTime(1e-9 * static_cast<double>(returned - start));
      continue;
    }
    const int64_t written = std::stoll(line->substr(line->rfind(' ') + 1));
    const double latency_us = 1e-3 * static_cast<double>(returned - written);
    after_last_byte_us.push_back(latency_us);
    whole_us.push_back(1e-3 * static_cast<double>(returned - start));
    state.SetIterationTime(1e-6 * latency_us);
  }
  state.counters["median_after_last_byte_us"] = Median(after_last_byte_us);
  state.counters["median_round_trip_us"] = Median(whole_us);
  state.counters["repeated_queries"] = repeated;
}
BENCHMARK(BM_IdentityRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

std::set<std::string> Tasks() {
  std::set<std::string> tasks;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') tasks.insert(e->d_name);
    }
    closedir(dir);
  }
  return tasks;
}

struct ThreadUse {
  long switches = 0;  // voluntary and involuntary context switches
  long ticks = 0;     // user and system CPU time in clock ticks
};

ThreadUse ReadUse(const std::string& tid) {
  ThreadUse use;
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string key;
  long value;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    if (fields >> key >> value && (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:")) {
      use.switches += value;
    }
  }
  std::ifstream stat("/proc/self/task/" + tid + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
  if (f.size() > 12) use.ticks = std::stol(f[11]) + std::stol(f[12]);  // utime, stime
  return use;
}

void BM_MonitorIdle(benchmark::State& state) {
  SimProcess sim;
  if (!sim.Ready()) return state.SkipWithError("quorvan-sim did not start");
  quorvan::PortTable ports;
  quorvan::CComm comm(quorvan::MakeSystemSerialPort(), ports);
  comm.SetLineParameters(*ports.Enter(sim.Port()), 115200, 8, 0, 0);
  const std::set<std::string> before = Tasks();
  if (!comm.OpenPort()) return state.SkipWithError(comm.LinkError().Message().c_str());
  std::string monitor;
  for (const std::string& t : Tasks()) {
    if (!before.count(t)) monitor = t;
  }
  if (monitor.empty()) return state.SkipWithError("monitor thread not found");
  std::this_thread::sleep_for(milliseconds(50));  // let it settle into its wait

  long switches = 0, ticks = 0;
  for (auto _ : state) {
    const ThreadUse start = ReadUse(monitor);
    std::this_thread::sleep_for(milliseconds(state.range(0)));
    const ThreadUse end = ReadUse(monitor);
    switches += end.switches - start.switches;
    ticks += end.ticks - start.ticks;
  }
  state.counters["monitor_wakeups"] = static_cast<double>(switches);
  state.counters["monitor_cpu_ms"] = 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
BENCHMARK(BM_MonitorIdle)->Arg(500)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
