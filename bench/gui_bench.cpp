// The desktop window during a whole update against quorvan-sim, unthrottled:
// how long the GUI thread stays busy at a stretch, and how the window's update
// time compares with the same job without a window and with quorvan-cli.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise; for a
// real X server: xvfb-run env QT_QPA_PLATFORM=xcb gui_bench.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/clock.h"
#include "comm/comm.h"
#include "device/identity.h"
#include "device/session.h"
#include "device/view.h"
#include "support/child_process.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"
#include "ui/ledrithapp.h"
#include "ui/ledrithdlg.h"
#include "update/update_job.h"

namespace quorvan {
namespace {

using Seconds = std::chrono::duration<double>;

// Only a job that hangs comes near it.
constexpr int kUpdateBoundMs = 120000;

// The update files of transfer_bench: 150 KiB of firmware, a 3000-byte loader
// and 300 KiB of sound data, in a folder of their own.
class UpdateFiles {
 public:
  UpdateFiles() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvan-gui-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return;
    folder_ = templ;
    Write("VRGpsFW.bin", testing::PatternBytes(150 * 1024, 1));
    Write("VRGpsBOOT.bin", testing::PatternBytes(3000, 2));
    Write("VRSound.bin", testing::PatternBytes(300 * 1024, 3));
  }
  ~UpdateFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& folder() const { return folder_; }

 private:
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(std::filesystem::path(folder_) / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string folder_;
};

// The GUI thread's busy stretches: from the first event it handles after a
// wait to the moment its event loop is about to wait again. Nested loops (a
// modal window) count the same way, so a stretch is what a user would feel
// as a stall. (The dispatcher's own "awake" signal comes after the events
// on glib, so the events themselves mark the start.)
class BusyMeter {
 public:
  BusyMeter() {
    current_ = this;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &context_,
                     [this] {
                       if (!busy_) return;
                       busy_ = false;
                       if (measuring_) stretches_ns_.push_back(since_.nsecsElapsed());
                     });
  }
  ~BusyMeter() { current_ = nullptr; }
  BusyMeter(const BusyMeter&) = delete;
  BusyMeter& operator=(const BusyMeter&) = delete;

  // Every event the GUI thread handles, at any depth (MeteredApplication).
  static void OnEvent() {
    if (current_ == nullptr || current_->busy_) return;
    current_->busy_ = true;
    current_->since_.start();
  }

  // Checks the instrument: a posted call that keeps the thread busy for a
  // known time must show up as a stretch at least that long.
  bool SeesAStall() {
    constexpr qint64 kStallNs = 20'000'000;
    Start();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [] {
      QElapsedTimer spin;
      spin.start();
      while (spin.nsecsElapsed() < kStallNs) {
      }
    });
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
    Stop();
    return MaxMs() * 1e6 >= static_cast<double>(kStallNs);
  }
  void Start() {
    stretches_ns_.clear();
    measuring_ = true;
  }
  void Stop() { measuring_ = false; }
  size_t Count() const { return stretches_ns_.size(); }
  double MaxMs() const {
    return stretches_ns_.empty() ? 0 : *std::max_element(stretches_ns_.begin(), stretches_ns_.end()) / 1e6;
  }
  double PercentileMs(double p) const {
    if (stretches_ns_.empty()) return 0;
    std::vector<qint64> sorted = stretches_ns_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))] / 1e6;
  }

 private:
  static inline BusyMeter* current_ = nullptr;
  QObject context_;
  QElapsedTimer since_;
  bool busy_ = false;
  bool measuring_ = false;
  std::vector<qint64> stretches_ns_;
};

// Closes each modal window as soon as it is up (the download-complete notice)
// and notes when the first one was seen.
class ModalCloser {
 public:
  ModalCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()); modal && modal->isVisible()) {
        if (!first_seen_) first_seen_ = std::chrono::steady_clock::now();
        modal->accept();
      }
    });
    timer_.start(5);
  }
  std::optional<std::chrono::steady_clock::time_point> FirstSeen() const { return first_seen_; }

 private:
  QTimer timer_;
  std::optional<std::chrono::steady_clock::time_point> first_seen_;
};

void BM_WindowWholeUpdate(benchmark::State& state) {
  const UpdateFiles files;
  for (auto _ : state) {
    testing::SimProcess sim({}, testing::SimProcess::Options{.trace = false});
    if (!sim.Ready()) {
      state.SkipWithError("quorvan-sim did not start");
      return;
    }
    ModalCloser closer;
    CLedrithDlg dlg;
    dlg.SetCloseAction([] {});
    AppArgs args;
    args.port = sim.Port();
    SessionLink link = StartUp(dlg, args);
    link.update_folder = files.folder();
    dlg.SetDetectorLink(std::move(link));
    dlg.show();
    if (!dlg.Opening().frame) {
      state.SkipWithError("no identity from the simulator");
      return;
    }

    BusyMeter meter;
    if (!meter.SeesAStall()) {
      state.SkipWithError("the busy meter does not see a 20 ms stall");
      return;
    }
    QEventLoop loop;
    QObject::connect(&dlg, &CLedrithDlg::DownloadFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kUpdateBoundMs, &loop, &QEventLoop::quit);
    meter.Start();
    const auto start = std::chrono::steady_clock::now();
    qobject_cast<QPushButton*>(dlg.Control(kIdDownloadButton))->click();
    loop.exec();
    const Seconds total = std::chrono::steady_clock::now() - start;
    meter.Stop();
    if (dlg.DownloadResult().status != JobStatus::Done) {
      state.SkipWithError(("update did not end well: " + dlg.DownloadResult().message).c_str());
      return;
    }
    // Until the notice was up: the transfer itself, as the other two measure it.
    state.counters["until_notice_s"] = Seconds(closer.FirstSeen().value_or(start) - start).count();
    state.counters["total_s"] = total.count();
    state.counters["busy_max_ms"] = meter.MaxMs();
    state.counters["busy_p99_ms"] = meter.PercentileMs(0.99);
    state.counters["busy_stretches"] = static_cast<double>(meter.Count());
  }
}
BENCHMARK(BM_WindowWholeUpdate)->Iterations(1)->Unit(benchmark::kSecond);

// The same job with a view that shows nothing (NullView): what the window adds.

void BM_CoreJobWholeUpdate(benchmark::State& state) {
  const UpdateFiles files;
  for (auto _ : state) {
    testing::SimProcess sim({}, testing::SimProcess::Options{.trace = false});
    if (!sim.Ready()) {
      state.SkipWithError("quorvan-sim did not start");
      return;
    }
    PortTable ports;
    CComm comm(MakeSystemSerialPort(), ports);
    DetectorSession session(comm, ports);
    const int32_t number = ports.Enter(sim.Port()).value_or(0);
    session.DetectorPort = number;
    session.port_settings = {number, 115200};
    session.model = DeriveModel(BuildModelId());
    NullView view;
    ConnectDetector(session, view);
    if (!comm.IsOpen()) {
      state.SkipWithError("cannot open the simulator's terminal");
      return;
    }
    UpdateJob job(session, view, SystemClock(), UpdateJobOptions{files.folder(), {}});
    const auto start = std::chrono::steady_clock::now();
    job.StartDownload();
    const JobResult result = job.Wait();
    const Seconds total = std::chrono::steady_clock::now() - start;
    if (result.status != JobStatus::Done) {
      state.SkipWithError(("update did not end well: " + result.message).c_str());
      return;
    }
    state.counters["total_s"] = total.count();
  }
}
BENCHMARK(BM_CoreJobWholeUpdate)->Iterations(1)->Unit(benchmark::kSecond);

// quorvan-cli update as a user runs it, start to exit (its identity exchange
// included).
void BM_CliWholeUpdate(benchmark::State& state) {
  const UpdateFiles files;
  for (auto _ : state) {
    testing::SimProcess sim({}, testing::SimProcess::Options{.trace = false});
    if (!sim.Ready()) {
      state.SkipWithError("quorvan-sim did not start");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    testing::ChildProcess cli(QUORVAN_CLI_PATH, {"update", "--port", sim.Port(), "--dir", files.folder()});
    const std::optional<int> status = cli.Wait(std::chrono::milliseconds(kUpdateBoundMs));
    const Seconds total = std::chrono::steady_clock::now() - start;
    if (status != 0) {
      state.SkipWithError(("quorvan-cli update failed: " + cli.Stderr()).c_str());
      return;
    }
    state.counters["total_s"] = total.count();
  }
}
BENCHMARK(BM_CliWholeUpdate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvan

namespace {

class MeteredApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    quorvan::BusyMeter::OnEvent();
    return QApplication::notify(receiver, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  MeteredApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
