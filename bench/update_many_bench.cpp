// quorvan-cli updating several detectors at once against one alone, on
// simulators throttled to the detector's line rate (115200 bit/s): with each
// detector on its own port and threads, three take about as long as one.
// Both runs are in the same process, one after the other, and the figure is
// their ratio ("three_over_one"), which the machine's load affects less than
// either time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"

namespace quorvan {
namespace {

using Seconds = std::chrono::duration<double>;

// Far above what a whole update takes at the line rate (~21 s: the firmware
// image has its full size whatever the file's).
constexpr std::chrono::milliseconds kUpdateBoundMs{120000};

// Small files: the time goes into the firmware image, which is sent whole.
class UpdateFiles {
 public:
  UpdateFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-bench-many-XXXXXX").string();
    if (mkdtemp(templ.data())) folder_ = templ;
    Write("VRGpsFW.bin", testing::PatternBytes(4096, 1));
    Write("VRSound.bin", testing::PatternBytes(3000, 2));
  }
  ~UpdateFiles() { std::filesystem::remove_all(folder_); }
  const std::string& folder() const { return folder_; }

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(std::filesystem::path(folder_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder_;
};

// One quorvan-cli update of `count` throttled simulators, start to exit;
// nothing when it failed.
std::optional<Seconds> TimeUpdate(const UpdateFiles& files, int count, std::string* error) {
  std::vector<std::unique_ptr<testing::SimProcess>> sims;
  std::vector<std::string> args = {"update", "--dir", files.folder()};
  for (int i = 0; i < count; ++i) {
    sims.push_back(std::make_unique<testing::SimProcess>(std::vector<std::string>{"--baud", "115200"},
                                                         testing::SimProcess::Options{.trace = false}));
    if (!sims.back()->Ready()) {
      *error = "quorvan-sim did not start";
      return std::nullopt;
    }
    args.push_back("--port");
    args.push_back(sims.back()->Port());
  }
  const auto start = std::chrono::steady_clock::now();
  testing::ChildProcess cli(QUORVAN_CLI_PATH, args);
  const std::optional<int> status = cli.Wait(kUpdateBoundMs);
  const Seconds took = std::chrono::steady_clock::now() - start;
  if (status != 0) {
    *error = "quorvan-cli update failed: " + cli.Stderr();
    return std::nullopt;
  }
  return took;
}

void BM_ThreeDetectorsAgainstOne(benchmark::State& state) {
  const UpdateFiles files;
  for (auto _ : state) {
    std::string error;
    const std::optional<Seconds> one = TimeUpdate(files, 1, &error);
    const std::optional<Seconds> three = one ? TimeUpdate(files, 3, &error) : std::nullopt;
    if (!three) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.counters["one_s"] = one->count();
    state.counters["three_s"] = three->count();
    state.counters["three_over_one"] = three->count() / one->count();
  }
}
BENCHMARK(BM_ThreeDetectorsAgainstOne)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvan

BENCHMARK_MAIN();
