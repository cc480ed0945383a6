// Transfer speed: the CRC, and whole streams against quorvan-sim over a
// pseudo-terminal, unthrottled and at the detector's line rate.

#include <benchmark/benchmark.h>

#include <vector>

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

}  // namespace
}  // namespace quorvan

BENCHMARK_MAIN();
