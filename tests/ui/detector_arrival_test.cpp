// The window started without a detector waits for one: a watch the test
// wakes, and a discovery that finds a quorvan-sim pseudo-terminal once the
// test says one is there.

#include <QAction>
#include <QListWidget>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/sim_process.h"
#include "ui/ledrithapp.h"
#include "ui/qt_test_main.h"
#include "ui/small_dialogs.h"

namespace quorvan {
namespace {

using quorvan::testing::SimProcess;
using quorvan::testing::WaitFor;

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// What the watches the window made have seen, shared with the test.
struct WatchLog {
  std::mutex mutex;
  std::condition_variable changed;
  int made = 0;
  int waits = 0;    // WaitForChange calls begun
  int waiting = 0;  // in WaitForChange now
  int wakes = 0;    // wakes given and not yet taken
  int cancels = 0;
};

// Wakes when the test says so; ends its wait when cancelled, as the real one.
class FakeWatch final : public platform::DetectorWatch {
 public:
  explicit FakeWatch(WatchLog& log) : log_(log) {
    std::lock_guard lock(log_.mutex);
    ++log_.made;
  }
  Wake WaitForChange(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(log_.mutex);
    ++log_.waits;
    ++log_.waiting;
    log_.changed.wait_until(lock, deadline, [&] { return cancelled_ || log_.wakes > 0; });
    --log_.waiting;
    if (cancelled_) return Wake::Cancelled;
    if (log_.wakes == 0) return Wake::Deadline;
    --log_.wakes;
    return Wake::Changed;
  }
  void Cancel() override {
    {
      std::lock_guard lock(log_.mutex);
      cancelled_ = true;
      ++log_.cancels;
    }
    log_.changed.notify_all();
  }
  Error error() const override { return Ok(); }

 private:
  WatchLog& log_;
  bool cancelled_ = false;  // guarded by log_.mutex
};

// A window whose discovery finds `present` (none while it is empty).
struct WaitingWindow {
  WaitingWindow() {
    dlg.SetCloseAction([] {});
    DetectorLinkSetup link;
    link.find_port = [this]() -> int32_t {
      if (present.empty()) return 0;
      return dlg.Ports().Enter(present).value_or(0);
    };
    link.watch_for_detector = [this] { return std::make_unique<FakeWatch>(watches); };
    dlg.SetDetectorLink(std::move(link));
  }
  template <typename F>
  auto Watches(F read) {
    std::lock_guard lock(watches.mutex);
    return read(watches);
  }
  // The watcher asleep in the `made`th watch.
  bool Asleep(int made) {
    return WaitFor([&] { return Watches([&](WatchLog& w) { return w.made == made && w.waiting == 1; }); });
  }
  void Wake() {
    {
      std::lock_guard lock(watches.mutex);
      ++watches.wakes;
    }
    watches.changed.notify_all();
  }
  QStringList Box(int id) { return Items(qobject_cast<QListWidget*>(dlg.Control(id))); }
  QStringList Log() { return Box(kIdStatusLog); }

  WatchLog watches;  // outlives the window, whose watcher uses it to the end
  std::string present;
  CLedrithDlg dlg;
};

const QStringList kCross{"xxxxxxxxxxxxx"};

TEST(DetectorArrival, ADetectorPluggedInLaterIsOpenedAndOneThatComesBackIsOpenedAgain) {
  WaitingWindow w;
  w.dlg.show();
  EXPECT_EQ(w.Box(1083), kCross);
  ASSERT_TRUE(w.Asleep(1));

  std::optional<SimProcess> sim(std::in_place, std::vector<std::string>{"--firmware", "FW1.23"});
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  w.present = sim->Port();
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return w.Box(1083) == QStringList{"FW1.23"}; })) << w.Log().join('\n').toStdString();
  EXPECT_EQ(w.Box(1082), QStringList{"K-310     "});
  EXPECT_TRUE(w.dlg.Comm().IsOpen());
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(1)))) << w.Log().join('\n').toStdString();
  // The window was prepared once: one About entry.
  EXPECT_EQ(w.dlg.findChildren<QAction*>("about").size(), 1);
  // Open now: the watcher is gone.
  EXPECT_EQ(w.Watches([](WatchLog& l) { return std::pair(l.cancels, l.waiting); }), std::pair(1, 0));

  // It goes away while nothing is sent: the log says so, and a new watch waits.
  sim.reset();
  ASSERT_TRUE(w.Asleep(2));
  EXPECT_EQ(w.dlg.Comm().LinkError().code, ErrorCode::DeviceLost);
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(w.dlg.Comm().LinkError().Message())));

  sim.emplace(std::vector<std::string>{"--firmware", "FW2.00"});
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  w.present = sim->Port();
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return w.Box(1083) == QStringList{"FW2.00"}; })) << w.Log().join('\n').toStdString();
  EXPECT_TRUE(w.dlg.Comm().IsOpen());
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(2))));
  EXPECT_EQ(w.dlg.findChildren<QAction*>("about").size(), 1);
  w.dlg.reject();
}

TEST(DetectorArrival, ClosingTheWindowEndsTheWatcher) {
  WaitingWindow w;
  w.dlg.show();
  ASSERT_TRUE(w.Asleep(1));
  // done() cancels the watch and joins the watcher before it returns.
  w.dlg.reject();
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_EQ(w.Watches([](WatchLog& l) { return std::pair(l.cancels, l.waiting); }), std::pair(1, 0));
}

TEST(DetectorArrival, NothingIsOpenedWhileATransferRuns) {
  WaitingWindow w;
  w.dlg.show();
  ASSERT_TRUE(w.Asleep(1));
  SimProcess sim;
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  w.dlg.Controller().SetTransferRunning(true);
  w.present = sim.Port();
  w.Wake();
  // The look is posted before the watcher sleeps again; a line another
  // thread logs after that reaches the window after the look.
  ASSERT_TRUE(WaitFor([&] { return w.Watches([](WatchLog& l) { return l.waits == 2 && l.waiting == 1; }); }));
  std::thread([&] { w.dlg.AppendLog("after the look"); }).join();
  ASSERT_TRUE(WaitFor([&] { return w.Log().contains("after the look"); }));
  EXPECT_FALSE(w.dlg.Comm().IsOpen());
  EXPECT_EQ(w.Box(1083), kCross);
  EXPECT_FALSE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(1))));

  // Once it has ended, the next wake opens the detector.
  w.dlg.Controller().SetTransferRunning(false);
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return w.dlg.Comm().IsOpen() && w.Box(1083) == QStringList{"1.00"}; }))
      << w.Log().join('\n').toStdString();
  w.dlg.reject();
}

}  // namespace
}  // namespace quorvan
