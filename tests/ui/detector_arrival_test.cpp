// The window started without a detector waits for one: a watch the test
// wakes, and a discovery that finds a quorvan-sim pseudo-terminal once the
// test says one is there. Started with --port, it watches that path.

#include <QAction>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <signal.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "support/fake_watch.h"
#include "support/sim_process.h"
#include "support/temp_folder.h"
#include "support/transfer_data.h"
#include "ui/ledrithapp.h"
#include "ui/modal_closer.h"
#include "ui/qt_test_main.h"
#include "ui/small_dialogs.h"

namespace quorvan {
namespace {

using quorvan::testing::FakeWatch;
using quorvan::testing::ModalCloser;
using quorvan::testing::PatternBytes;
using quorvan::testing::SimProcess;
using quorvan::testing::TempFolder;
using quorvan::testing::WaitFor;
using quorvan::testing::WatchLog;

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// A window whose discovery finds `present` (none while it is empty).
struct WaitingWindow {
  WaitingWindow() {
    dlg.SetCloseAction([] {});
    SessionLink link;
    link.find_port = [this] { return present; };
    link.make_watch = [this] { return std::make_unique<FakeWatch>(watches); };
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
  void Wake() { watches.Wake(); }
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
  EXPECT_TRUE(w.dlg.Controller().PortOpen());
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(w.present))))
      << w.Log().join('\n').toStdString();
  // The window was prepared once: one About entry.
  EXPECT_EQ(w.dlg.findChildren<QAction*>("about").size(), 1);
  // Open now: the watcher is gone.
  EXPECT_EQ(w.Watches([](WatchLog& l) { return std::pair(l.cancels, l.waiting); }), std::pair(1, 0));

  // It goes away while nothing is sent: the log says so, and a new watch waits.
  // Discovery no longer finds it.
  w.present.clear();
  sim.reset();
  ASSERT_TRUE(w.Asleep(2));
  EXPECT_EQ(w.dlg.Controller().LinkError().code, ErrorCode::DeviceLost);
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(w.dlg.Controller().LinkError().Message())));

  sim.emplace(std::vector<std::string>{"--firmware", "FW2.00"});
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  w.present = sim->Port();
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return w.Box(1083) == QStringList{"FW2.00"}; })) << w.Log().join('\n').toStdString();
  EXPECT_TRUE(w.dlg.Controller().PortOpen());
  EXPECT_TRUE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(w.present))));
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
  EXPECT_FALSE(w.dlg.Controller().PortOpen());
  EXPECT_EQ(w.Box(1083), kCross);
  EXPECT_FALSE(w.Log().contains(QString::fromStdString(DetectorConnectedLine(w.present))));

  // Once it has ended, the next wake opens the detector.
  w.dlg.Controller().SetTransferRunning(false);
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return w.dlg.Controller().PortOpen() && w.Box(1083) == QStringList{"1.00"}; }))
      << w.Log().join('\n').toStdString();
  w.dlg.reject();
}

// A port found that will not open says so once; it is tried again when the
// watch sees something change, not at once and again and again.
TEST(DetectorArrival, AFoundPortThatWillNotOpenIsTriedAgainOnlyWhenSomethingChanges) {
  const TempFolder folder("arrival");
  ModalCloser closer;
  WaitingWindow w;
  w.dlg.show();
  ASSERT_TRUE(w.Asleep(1));
  w.present = folder / "gone";
  w.Wake();
  const QString why = QString::fromStdString("open " + w.present + ": no such port or file");
  ASSERT_TRUE(WaitFor([&] { return w.Log().contains(why); })) << w.Log().join('\n').toStdString();
  EXPECT_EQ(closer.Names(), QStringList{"QMessageBox"});
  // Asleep again in the same watch: no look of its own, no second box.
  EXPECT_TRUE(w.Asleep(1));
  EXPECT_EQ(closer.Names(), QStringList{"QMessageBox"});

  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return closer.Names().size() == 2; })) << closer.Names().join(' ').toStdString();
  EXPECT_TRUE(w.Asleep(1));
  w.dlg.reject();
}

// A detector that comes while the message box of a port that would not open
// is up is opened once the box is closed.
TEST(DetectorArrival, ADetectorThatComesWhileAnOpeningFailsIsOpenedAfterIt) {
  const TempFolder folder("arrival");
  SimProcess sim({"--firmware", "FW3.00"});
  ASSERT_TRUE(sim.Ready()) << sim.Diagnostics();
  WaitingWindow w;
  w.dlg.show();
  ASSERT_TRUE(w.Asleep(1));

  // While the box is up: the detector comes and the watch wakes; once the
  // look that follows has run (a line logged after it has reached the
  // window), the box is closed. Closed anyway after a while, so that a
  // failure ends the test.
  enum { kNoBox, kWoken, kLogged, kClosed } step = kNoBox;
  int waits_at_wake = 0;
  QElapsedTimer box_up;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (step == kNoBox) {
      box_up.start();
      waits_at_wake = w.Watches([](WatchLog& l) { return l.waits; });
      w.present = sim.Port();
      w.Wake();
      step = kWoken;
    } else if (step == kWoken &&
               w.Watches([&](WatchLog& l) { return l.waits == waits_at_wake + 1 && l.waiting == 1; })) {
      std::thread([&] { w.dlg.AppendLog("after the look"); }).join();
      step = kLogged;
    } else if (step == kLogged && w.Log().contains("after the look")) {
      box->accept();
      step = kClosed;
    } else if (box_up.elapsed() > 5000) {
      box->accept();
    }
  });
  timer.start(5);
  w.present = folder / "gone";
  w.Wake();
  ASSERT_TRUE(WaitFor([&] { return step == kClosed; })) << w.Log().join('\n').toStdString();
  ASSERT_TRUE(WaitFor([&] { return w.dlg.Controller().PortOpen() && w.Box(1083) == QStringList{"FW3.00"}; }))
      << w.Log().join('\n').toStdString();
  w.dlg.reject();
}

// `quorvan --port LINK`: the simulator at LINK goes while nothing is sent
// and comes back at the same link; the window opens it again by itself, and
// the download runs on it.
TEST(DetectorArrival, ADetectorAtTheGivenPathThatComesBackIsOpenedAgainAndTakesTheDownload) {
  // A whole update against the unthrottled simulator takes a few seconds;
  // this only catches a job that hangs.
  constexpr int kUpdateDeadlineMs = 60000;
  const TempFolder folder("arrival");
  const std::string link = folder / "detector";
  folder.Write("VRGpsFW.bin", PatternBytes(20 * 1024 + 100, 41));
  folder.Write("VRGpsBOOT.bin", PatternBytes(3000, 42));
  folder.Write("VRSound.bin", PatternBytes(6 * 1024 + 7, 43));

  std::optional<SimProcess> sim(std::in_place, std::vector<std::string>{"--link", link, "--firmware", "FW1.23"});
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  ModalCloser closer;
  CLedrithDlg dlg;
  dlg.SetCloseAction([] {});
  AppArgs args;
  args.port = link;
  SessionLink setup = StartUp(dlg, args);
  setup.update_folder = folder.path();
  dlg.SetDetectorLink(std::move(setup));
  dlg.show();
  auto box = [&](int id) { return Items(qobject_cast<QListWidget*>(dlg.Control(id))); };
  auto log = [&] { return box(kIdStatusLog).join('\n').toStdString(); };
  ASSERT_EQ(box(1083), QStringList{"FW1.23"}) << log();

  // Killed: its link stays behind, naming a terminal that is gone.
  kill(sim->Child().Pid(), SIGKILL);
  sim.reset();
  ASSERT_TRUE(WaitFor([&] { return dlg.Controller().LinkError().code == ErrorCode::DeviceLost; })) << log();
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  sim.emplace(std::vector<std::string>{"--link", link, "--firmware", "FW2.00"});
  ASSERT_TRUE(sim->Ready()) << sim->Diagnostics();
  ASSERT_TRUE(WaitFor([&] { return box(1083) == QStringList{"FW2.00"}; })) << log();
  EXPECT_TRUE(box(kIdStatusLog).contains(QString::fromStdString(DetectorConnectedLine(link)))) << log();
  EXPECT_TRUE(dlg.Controller().PortOpen());
  EXPECT_TRUE(closer.Names().isEmpty()) << closer.Names().join(' ').toStdString();

  qobject_cast<QPushButton*>(dlg.Control(kIdDownloadButton))->click();
  ASSERT_TRUE(WaitFor([&] { return !dlg.TransferRunning(); }, kUpdateDeadlineMs)) << log();
  EXPECT_EQ(dlg.DownloadResult().status, JobStatus::Done) << dlg.DownloadResult().message << "\n" << log();
  EXPECT_EQ(closer.Names(), QStringList{"CNameDlg"});
  dlg.reject();
}

}  // namespace
}  // namespace quorvan
