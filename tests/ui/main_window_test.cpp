/*
 * Checks the main updater window, CLedrithDlg, from several sides. It tests control placement,
 * where template dialog units are turned into pixels, along with the captions, labels, tab order
 * and the about entry. It tests how closing, Enter and Escape behave depending on whether a
 * transfer runs. Worker threads drive the window's view methods, which must land on the GUI thread
 * in order, block while a modal window is up, and be released by StopServingOtherThreads. The
 * tooltip and log wrapping, icon centring and display detection helpers are tested directly, and
 * the last test starts the built program with no display. Each test builds its own Window, whose
 * close action only counts.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <atomic>
#include <map>
#include <thread>

#include "device/identity.h"
#include "support/build_paths.h"
#include "ui/qt_test_main.h"
#include "ui/warning_fixture.h"
#include "ui/display_check.h"
#include "ui/gradientprogressctrl.h"
#include "ui/group_box.h"
#include "ui/ledrithdlg.h"
#include "ui/ledrithdlg_layout.h"
#include "ui/small_dialogs.h"
#include "ui/status_log.h"

namespace quorvan {
namespace {

using quorvan::testing::WaitFor;

// Builds a QString from UTF-8 bytes, so the Cyrillic and Korean literals compare equal to the text
// the window shows.
QString U(const char* text) { return QString::fromUtf8(text); }

// A window that starts nothing when it ends.
struct Window {
  // The close action only counts how often the dialog ended, so tests can check that each ending
  // runs it exactly once.
  Window() { dlg.SetCloseAction([this] { ++close_actions; }); }
  CLedrithDlg dlg;
  int close_actions = 0;
};

TEST(MainWindowLayout, DialogUnitsOfTimesNewRoman9AtDialogScale) {
  // MulDiv rounds halves away from zero: 158 * 7 = 1106, and 1106 / 4 = 276.5 gives 277, while the
  // negative case gives -277. Likewise 91 * 14 = 1274, and 1274 / 8 = 159.25 gives 159. A zero
  // divisor yields -1.
  EXPECT_EQ(MulDiv(158, 7, 4), 277);  // 276.5 rounds away from zero
  EXPECT_EQ(MulDiv(-158, 7, 4), -277);
  EXPECT_EQ(MulDiv(91, 14, 8), 159);
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
  Window w;
  EXPECT_EQ(w.dlg.Units().cx, 7);
  EXPECT_EQ(w.dlg.Units().cy, 14);
  // The width is 287 * 7 / 4 = 502.25, which rounds to 502, and the height is 335 * 14 / 8 =
  // 586.25, which rounds to 586. So a horizontal unit is a quarter of cx and a vertical unit an
  // eighth of cy.
  EXPECT_EQ(w.dlg.size(), QSize(502, 586));  // 287 x 335 units
}

TEST(MainWindowLayout, ControlsSitWhereTheTemplatePutsThem) {
  Window w;
  struct Case {
    int id;
    QRect dialog_units;
    QRect pixels;
  };
  // Each row pairs a template rectangle with its expected pixels. For 1003, x is 10 * 7 / 4 = 17.5
  // → 18, y is 91 * 14 / 8 = 159.25 → 159, width is 266 * 7 / 4 = 465.5 → 466, and height is 69 *
  // 14 / 8 = 120.75 → 121.
  const Case cases[] = {
      {1003, {10, 91, 266, 69}, {18, 159, 466, 121}},  {1012, {75, 314, 145, 15}, {131, 550, 254, 26}},
      {1014, {5, 295, 278, 14}, {9, 516, 487, 25}},     {1082, {228, 16, 40, 11}, {399, 28, 70, 19}},
      {1085, {228, 60, 40, 11}, {399, 105, 70, 19}},    {1038, {6, 170, 55, 10}, {11, 298, 96, 18}},
      {1066, {10, 189, 19, 8}, {18, 331, 33, 14}},      {1077, {190, 275, 50, 8}, {333, 481, 88, 14}},
  };
  for (const Case& c : cases) {
    QWidget* control = w.dlg.Control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    const QRect& du = c.dialog_units;
    // Both the bare conversion and the placed control must give these pixels, so a control moved
    // after layout fails here.
    EXPECT_EQ(DluToPixels(w.dlg.Units(), du.x(), du.y(), du.width(), du.height()), c.pixels) << c.id;
    EXPECT_EQ(control->geometry(), c.pixels) << c.id;
  }
  // A list's template height is its dropped-down height; place and width hold.
  QWidget* list = w.dlg.Control(1045);
  // Only position and width are checked for this combo, since its widget height differs from the
  // template height.
  EXPECT_EQ(list->pos(), QPoint(70, 326));
  EXPECT_EQ(list->width(), 84);

  // Every template entry with an id must exist, be named by its decimal id, and be findable by
  // that name. The tab-order test reads focus by these names.
  for (const ControlTemplate& t : MainDialogControls()) {
    if (t.id == kNoId) continue;
    QWidget* control = w.dlg.Control(t.id);
    ASSERT_NE(control, nullptr) << t.id;
    EXPECT_EQ(control->objectName(), QString::number(t.id));
    EXPECT_EQ(w.dlg.findChild<QWidget*>(QString::number(t.id)), control);
  }
  EXPECT_NE(qobject_cast<QListWidget*>(w.dlg.Control(1003)), nullptr);
  EXPECT_NE(qobject_cast<CGradientProgressCtrl*>(w.dlg.Control(1014)), nullptr);
  // Ids 1045 to 1059 are fifteen combo boxes, and each must be editable.
  for (int id = 1045; id <= 1059; ++id) {
    auto* combo = qobject_cast<QComboBox*>(w.dlg.Control(id));
    ASSERT_NE(combo, nullptr) << id;
    EXPECT_TRUE(combo->isEditable());
  }
  for (int id = 1082; id <= 1085; ++id) EXPECT_NE(qobject_cast<QListWidget*>(w.dlg.Control(id)), nullptr);
}

TEST(MainWindowTexts, CaptionLabelsAndButtonsAreExact) {
  Window w;
  EXPECT_EQ(w.dlg.windowTitle(), U("Karnelle N30 Vex Firmware Updater"));
  EXPECT_EQ(qobject_cast<QPushButton*>(w.dlg.Control(1012))->text(), U("Загрузка"));
  EXPECT_EQ(qobject_cast<QCheckBox*>(w.dlg.Control(1038))->text(), U("Настройка"));
  const std::map<int, const char*> labels = {
      {1066, "ATO"},   {1067, "Уровень"}, {1068, "OSPD"},       {1069, "Пояс"},        {1070, "OSL"},
      {1071, "AMSPD"}, {1080, "ATSPD"},   {1072, "ACSPD"},      {1073, "AOSPD"},       {1074, "Часы"},
      {1075, "GPS"},   {1079, "Стрелка"}, {1076, "X диапазон"}, {1078, "Ka диапазон"}, {1077, "Ku диапазон"},
  };
  for (const auto& [id, text] : labels) EXPECT_EQ(qobject_cast<QLabel*>(w.dlg.Control(id))->text(), U(text)) << id;

  // Labels with no object name are the ones not created under an id. They and the group titles
  // must appear in exactly this order, with the third group untitled.
  QStringList plain_labels, groups;
  for (QLabel* label : w.dlg.findChildren<QLabel*>()) {
    if (label->objectName().isEmpty()) plain_labels << label->text();
  }
  for (QGroupBox* group : w.dlg.findChildren<QGroupBox*>()) groups << group->title();
  EXPECT_EQ(plain_labels, (QStringList{U("Модель:"), U("Прошивка:"), U("База РД:"), U("Загрузчик:")}));
  EXPECT_EQ(groups, (QStringList{U("Информация о РД"), U("Статус"), QString()}));
  EXPECT_EQ(QFontInfo(w.dlg.font()).family(), "Liberation Serif");
}

TEST(MainWindowTexts, AboutEntryOpensTheAboutBox) {
  Window w;
  // An empty text adds no action at all.
  w.dlg.AddAboutEntry("");
  EXPECT_EQ(w.dlg.findChild<QAction*>("about"), nullptr);
  w.dlg.AddAboutEntry("Quorvan 정보(&A)...");
  QAction* about = w.dlg.findChild<QAction*>("about");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), U("Quorvan 정보(&A)..."));
  EXPECT_EQ(w.dlg.contextMenuPolicy(), Qt::ActionsContextMenu);
  EXPECT_TRUE(w.dlg.actions().contains(about));

  bool seen = false;
  // The call is queued so it runs inside the modal loop that trigger starts below. It records the
  // box and accepts it, which lets trigger return.
  QMetaObject::invokeMethod(
      &w.dlg,
      [&] {
        auto* box = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget());
        seen = box != nullptr && box->windowTitle() == U("About Quorvan");
        if (box) box->accept();
      },
      Qt::QueuedConnection);
  about->trigger();  // runs the About box modally until the call above closes it
  EXPECT_TRUE(seen);
}

TEST(MainWindowBehaviour, TabVisitsLogButtonListsThenInfoBoxes) {
  Window w;
  w.dlg.show();
  w.dlg.activateWindow();
  // Tab moves focus only once the dialog is the active window, so the loop waits for that first.
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &w.dlg; }));
  w.dlg.Control(1003)->setFocus();
  QStringList visited;
  // Twenty-one presses match the twenty-one expected stops: the log, the button, the fifteen
  // combos and the four info boxes.
  for (int i = 0; i < 21; ++i) {
    QWidget* focus = QApplication::focusWidget();
    while (focus != nullptr && focus->objectName().isEmpty()) focus = focus->parentWidget();  // a list's edit field
    visited << (focus ? focus->objectName() : QString("none"));
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    // The key goes to whatever widget holds focus, not to the named parent found above, as a real
    // keypress would.
    QApplication::sendEvent(QApplication::focusWidget(), &tab);
  }
  QStringList expected{"1003", "1012"};
  for (int id = 1045; id <= 1059; ++id) expected << QString::number(id);
  expected << "1082" << "1083" << "1084" << "1085";
  EXPECT_EQ(visited, expected);
}

TEST(MainWindowBehaviour, MinimisedIconIsCentredRoundingTowardZero) {
  struct Case {
    int w, h, iw, ih;
    IconOrigin at;
  };
  // The expected origins match (w - iw + 1) / 2 truncated toward zero. For example, 120 and 32
  // give 89 / 2 = 44, 20 and 32 give -11 / 2 = -5, and 0 and 16 give -15 / 2 = -7.
  for (const Case& c : {Case{120, 80, 32, 32, {44, 24}}, Case{20, 20, 32, 32, {-5, -5}}, Case{33, 32, 32, 32, {1, 0}},
                        Case{0, 0, 32, 16, {-15, -7}}}) {
    EXPECT_EQ(MinimisedIconOrigin(c.w, c.h, c.iw, c.ih), c.at) << c.w << "x" << c.h;
  }
}

TEST(MainWindowBehaviour, ClosingIsRefusedWhileATransferRuns) {
  Window w;
  w.dlg.show();
  // With a transfer marked as running, the test tries three ways to end the dialog: reject, Escape
  // and close.
  w.dlg.Controller().SetTransferRunning(true);
  w.dlg.reject();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&w.dlg, &escape);
  w.dlg.close();
  EXPECT_TRUE(w.dlg.isVisible());
  EXPECT_EQ(w.close_actions, 0);
  auto* refusal = w.dlg.findChild<QMessageBox*>("closeRefused");
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->text(), U("Идёт загрузка в детектор. Дождитесь её окончания: если закрыть программу сейчас, "
                               "радар-детектор может перестать работать."));
  EXPECT_EQ(refusal->windowTitle(), "STATUS");
  // All three refused attempts must share a single refusal box.
  EXPECT_EQ(w.dlg.findChildren<QMessageBox*>("closeRefused").size(), 1);  // asked three times, one box

  // The transfer ends on the job's worker: the box goes by itself.
  const QPointer<QMessageBox> box = refusal;
  // Clearing the flag from another thread, as the job's worker does, must close the box with
  // nothing done on the GUI thread here.
  std::thread worker([&] { w.dlg.Controller().SetTransferRunning(false); });
  worker.join();
  ASSERT_TRUE(WaitFor([&] { return box.isNull() || !box->isVisible(); }));
  EXPECT_TRUE(w.dlg.isVisible());
  QApplication::sendEvent(&w.dlg, &escape);
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_EQ(w.dlg.result(), QDialog::Rejected);
  // The dialog already ended as rejected, so this accept must not run the close action a second
  // time.
  w.dlg.accept();  // a second end does not start the tool again
  EXPECT_EQ(w.close_actions, 1);
}

TEST(MainWindowBehaviour, EnterEndsTheDialogUnlessTheButtonHasFocus) {
  Window w;
  int downloads = 0;
  QObject::connect(&w.dlg, &CLedrithDlg::DownloadClicked, [&] { ++downloads; });
  w.dlg.show();
  w.dlg.activateWindow();
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &w.dlg; }));

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  w.dlg.Control(1012)->setFocus();
  // Enter on the focused button emits DownloadClicked once and leaves the window open.
  QApplication::sendEvent(w.dlg.Control(1012), &enter);
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(w.dlg.isVisible());

  w.dlg.Control(1003)->setFocus();
  // With focus on the log, Enter accepts the dialog and runs the close action.
  QApplication::sendEvent(w.dlg.Control(1003), &enter);
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_EQ(w.dlg.result(), QDialog::Accepted);
  EXPECT_EQ(w.close_actions, 1);
}

TEST(MainWindowView, CallsFromAWorkerLandOnTheGuiThreadInOrder) {
  Window w;
  auto* log = qobject_cast<QListWidget*>(w.dlg.Control(1003));
  std::vector<QThread*> inserting_threads;
  // Records the thread of each row inserted into the log, to show that the worker never touches
  // the widget itself.
  QObject::connect(log->model(), &QAbstractItemModel::rowsInserted,
                   [&] { inserting_threads.push_back(QThread::currentThread()); });

  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) w.dlg.AppendLog("line " + std::to_string(i));
    // Rewrites row 199, so the log keeps 200 rows with only the last one changed.
    w.dlg.ReplaceLastLog("Download Size...", LogLine::Passing);
    w.dlg.ShowIdentity({"K-310", "1.23", "25.04", "L2"});
    // A second identity is put at the top of each info list, which pushes the first one down to
    // row 1.
    w.dlg.ShowIdentity({"first", "1.24", "25.05", "L3"});
    w.dlg.SetProgress(64);
    w.dlg.DisableDownloadButton();
    // The bytes up to the zero become the received text checked below.
    const uint8_t text[] = {0x4F, 0x4B, 0x0D, 0x0A, 0x00};
    w.dlg.OnCommText(text);
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return done.load(); }));
  worker.join();

  ASSERT_EQ(log->count(), 200);
  for (int i = 0; i < 199; ++i) ASSERT_EQ(log->item(i)->text(), QString("line %1").arg(i));
  EXPECT_EQ(log->item(199)->text(), "Download Size...");
  for (QThread* thread : inserting_threads) ASSERT_EQ(thread, w.dlg.thread());
  auto* model = qobject_cast<QListWidget*>(w.dlg.Control(kIdInfoModel));
  EXPECT_EQ(model->item(0)->text(), "first");
  EXPECT_EQ(model->item(1)->text(), "K-310");
  auto* loader = qobject_cast<QListWidget*>(w.dlg.Control(kIdInfoLoader));
  EXPECT_EQ(loader->item(0)->text(), "L3");
  EXPECT_EQ(loader->item(1)->text(), "L2");
  EXPECT_EQ(qobject_cast<CGradientProgressCtrl*>(w.dlg.Control(1014))->State().pos, 64);
  EXPECT_FALSE(w.dlg.Control(1012)->isEnabled());
  EXPECT_EQ(w.dlg.ReceivedText(), QString("OK\r\n"));

  w.dlg.ClearLog();
  // On an empty log, DeleteLastLog does nothing.
  w.dlg.DeleteLastLog();  // nothing to delete
  EXPECT_EQ(log->count(), 0);
  w.dlg.DisableInfoBoxes();
  for (int id = 1082; id <= 1085; ++id) EXPECT_FALSE(w.dlg.Control(id)->isEnabled());
}

// The GUI thread is about to wait for the monitor (CComm::Shutdown) while the
// monitor waits for the GUI thread to take a text: releasing the monitor must
// end both waits, and the text is dropped.
TEST(MainWindowView, StopServingReleasesAMonitorWaitingForTheGuiThread) {
  Window w;
  std::atomic<bool> returned{false};
  std::thread monitor([&] {
    const uint8_t text[] = {'A', 'B', 0};
    // Called from the monitor thread, this blocks until the GUI thread takes the text or the
    // window stops serving.
    w.dlg.OnCommText(text);
    returned = true;
  });
  // No events are served here, as in a GUI thread busy shutting the port.
  auto wait_without_events = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  // WaitingCalls reaching 1 shows the monitor is blocked inside OnCommText.
  ASSERT_TRUE(wait_without_events([&] { return w.dlg.WaitingCalls() == 1; }));
  EXPECT_FALSE(returned.load());
  // Releases the blocked monitor without serving any event.
  w.dlg.StopServingOtherThreads();
  ASSERT_TRUE(wait_without_events([&] { return returned.load(); }));
  monitor.join();
  EXPECT_EQ(w.dlg.WaitingCalls(), 0u);

  QApplication::processEvents();  // the posted call finds itself released
  // The released text never reached the window.
  EXPECT_EQ(w.dlg.ReceivedText(), QString());
  // Once serving has stopped, a call from another thread is dropped and returns without waiting.
  std::thread late([&] { w.dlg.AppendLog("late"); });  // dropped, does not wait
  late.join();
  QApplication::processEvents();
  EXPECT_EQ(qobject_cast<QListWidget*>(w.dlg.Control(1003))->count(), 0);
}

TEST(MainWindowView, ReceivedTextIsOneCharacterPerByteUpToTheZero) {
  Window w;
  const uint8_t latin[] = {0x41, 0xE9, 0x00, 0x42};
  // Each byte becomes one character with that code point. The 0x42 after the zero is ignored.
  w.dlg.OnCommText(latin);  // on the GUI thread: taken at once
  EXPECT_EQ(w.dlg.ReceivedText(), QString(QChar(0x41)) + QChar(0xE9));
  // The controller keeps the same bytes as a std::string.
  EXPECT_EQ(w.dlg.Controller().ReceivedText(), "A\xE9");
}

TEST(MainWindowView, ModalWindowsKeepTheWorkerUntilClosed) {
  Window w;
  std::atomic<int> step{0};
  std::thread worker([&] {
    w.dlg.ShowWarning({WarningKind::Check, 1});  // K-310's check
    step = 1;
    w.dlg.ShowMessageBox("Error...", "ERROR MessageBox", true);
    step = 2;
    w.dlg.ShowMessageBox("VRSound.bin File Open Fail.", "ERROR MessageBox", false);
    w.dlg.ShowDownloadComplete();
    step = 3;
  });
  // Each window runs its own modal loop on the GUI thread; a timer inside
  // that loop notes what is shown and closes it.
  struct Seen {
    QString class_name, title;
    // step is the worker's progress when the window was seen. owned and on_top record whether the
    // main window is its parent and whether it has the stays-on-top flag.
    int step;
    bool owned, on_top;
  };
  std::vector<Seen> seen;
  QTimer closer;
  // Polls every 5 ms from within whichever modal loop is running. It records the active dialog and
  // accepts it, so the worker's call can return.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (modal == nullptr || !modal->isVisible()) return;
    seen.push_back({modal->metaObject()->className(), modal->windowTitle(), step.load(),
                    modal->parentWidget() == &w.dlg, modal->windowFlags().testFlag(Qt::WindowStaysOnTopHint)});
    modal->accept();
  });
  closer.start(5);
  ASSERT_TRUE(WaitFor([&] { return step.load() == 3; }));
  closer.stop();
  // Four windows are expected: the warning, two message boxes and the completion dialog.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].class_name, "quorvan::CWarningDlg");
  EXPECT_EQ(seen[0].title, U("Внимание!"));
  EXPECT_EQ(seen[1].class_name, "QMessageBox");
  EXPECT_EQ(seen[1].title, "ERROR MessageBox");
  EXPECT_TRUE(seen[1].owned);
  // A box the main window does not own stays above it, as the window does.
  EXPECT_EQ(seen[2].class_name, "QMessageBox");
  EXPECT_FALSE(seen[2].owned);
  EXPECT_TRUE(seen[2].on_top);
  EXPECT_EQ(seen[3].class_name, "quorvan::CNameDlg");
  EXPECT_EQ(seen[3].title, "STATUS");
  // The worker was still inside each call while its window was up.
  const int steps[] = {0, 1, 2, 2};
  // The completion dialog is seen at step 2, because step becomes 3 only after
  // ShowDownloadComplete returns.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(seen[i].step, steps[i]) << i;
  worker.join();
}

TEST(MainWindowView, ListsFillSelectAndReportOnlyTheUsersChoice) {
  Window w;
  std::vector<std::pair<int, int>> activated;
  QObject::connect(&w.dlg, &CLedrithDlg::ListActivated, [&](int id, int pos) { activated.emplace_back(id, pos); });
  auto* zone = qobject_cast<QComboBox*>(w.dlg.Control(1047));
  w.dlg.FillList(1047, {"КЛГ", "МСК", "САМ"});
  w.dlg.SelectListItem(1047, 1);
  EXPECT_EQ(zone->currentText(), U("МСК"));
  // An index past the end leaves no selection, and no programmatic fill or select emits
  // ListActivated.
  w.dlg.SelectListItem(1047, 7);  // no such item: no selection
  EXPECT_EQ(zone->currentIndex(), -1);
  EXPECT_EQ(zone->currentText(), QString());
  EXPECT_TRUE(activated.empty());
  // Emits the signal a user's pick raises; the window reports it with the list id and position.
  emit zone->activated(2);  // what a user's pick raises
  EXPECT_EQ(activated, (std::vector<std::pair<int, int>>{{1047, 2}}));
  w.dlg.EnableList(1047, false);
  EXPECT_FALSE(zone->isEnabled());
  // Refilling replaces the old items rather than adding to them.
  w.dlg.FillList(1047, {"1", "2"});
  EXPECT_EQ(zone->count(), 2);
  EXPECT_GE(zone->maxVisibleItems(), 1);
}

TEST(MainWindowView, TooltipsWrapAt300Pixels) {
  Window w;
  const char* text =
      "Выбор часового пояса:МСК - Москва, УЗБ - Узбекистан, ЕКТ - Екатеринбург, ОМС -Омск, КРА - Краснодар, "
      "ИРК - Иркутск, ЯКУ - Якутск, ВЛА -Владивосток, МАГ - Магадан, КЛГ - Калиниград, МНС - Минск";
  w.dlg.SetTooltip(1047, text);
  w.dlg.SetTooltip(1069, text);
  const QString tip = w.dlg.Control(1047)->toolTip();
  // The same text yields the same wrapped tooltip on both controls.
  EXPECT_EQ(w.dlg.Control(1069)->toolTip(), tip);
  const QStringList lines = tip.split('\n');
  EXPECT_GT(lines.size(), 1);
  const QFontMetrics metrics(QToolTip::font());
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), kTooltipMaxWidthPx) << line.toStdString();
  // Joining the lines with spaces gives back the text, so line breaks only ever replace spaces.
  EXPECT_EQ(lines.join(' '), U(text));
  // A word wider than the limit keeps a line of its own.
  const QString wide = QString(200, 'W');
  // A word of 200 W's is wider than 300 pixels, yet it stays whole on a line of its own.
  EXPECT_EQ(WrapToWidth("a " + wide + " b", metrics, 300), "a\n" + wide + "\nb");
}

TEST(MainWindowView, StatusLogLinesWrapAtSpacesOnly) {
  const QFontMetrics metrics(TimesNewRoman(kMainDialogFontPoints));
  // The width is exactly the advance of this phrase, so the phrase just fits on one row.
  const int width = metrics.horizontalAdvance("sudo udevadm control");
  const QString wide(60, 'W');
  struct Case {
    QString text;
    QStringList rows;
  };
  const Case cases[] = {
      {"", {""}},
      {"   ", {"   "}},  // the opening's line of three spaces stays as it is
      {"Old Boot", {"Old Boot"}},
      {"sudo udevadm control --reload-rules && sudo udevadm trigger",
       {"sudo udevadm control", "--reload-rules &&", "sudo udevadm trigger"}},
      {"two\nlines", {"two", "lines"}},
  };
  // Empty and all-space texts give one unchanged row, and a newline forces a row break.
  for (const Case& c : cases) EXPECT_EQ(WrapLogLine(c.text, metrics, width), c.rows) << c.text.toStdString();
  // Later rows are indented, so they hold less.
  const int indent = metrics.horizontalAdvance("sudo ");
  // The first row gets the full width. Later rows lose the indent, so a second "sudo udevadm
  // control" no longer fits and "control" moves to the next row.
  EXPECT_EQ(WrapLogLine("sudo udevadm control sudo udevadm control", metrics, width, indent),
            (QStringList{"sudo udevadm control", "sudo udevadm", "control"}));
  // A word wider than the log is the one thing cut: it starts a row of its
  // own, every piece fits, none is lost.
  const QStringList rows = WrapLogLine("a " + wide, metrics, width);
  ASSERT_GT(rows.size(), 3);
  EXPECT_EQ(rows.first(), "a");
  EXPECT_EQ(rows.mid(1).join(""), wide);
  for (const QString& row : rows) EXPECT_LE(metrics.horizontalAdvance(row), width) << row.toStdString();
  // A zero width returns the text as one row.
  EXPECT_EQ(WrapLogLine("no room", metrics, 0), QStringList{"no room"});
}

// The group boxes draw as the original window's do. Pixels of the whole
// window at the template's rectangles, so a control laid over a frame line
// would show: an unbroken line along the left, right and bottom edges, and a
// top line that runs through the title's line, starts at the corner and is
// broken by the title a little in from the left, then runs on to the right.
TEST(MainWindowLayout, GroupBoxesFrameTheirRectanglesWithTheTitleOnTheTopLine) {
  Window w;
  w.dlg.show();
  const QImage image = w.dlg.grab().toImage();
  // The grab has the dialog's size, so template rectangles converted to pixels index the image
  // directly. A pixel counts as drawn when it differs from the window background.
  ASSERT_EQ(image.size(), w.dlg.size());
  const QColor background = w.dlg.palette().color(QPalette::Window);
  auto drawn = [&](int x, int y) { return image.pixelColor(x, y) != background; };
  const DialogBaseUnits& units = w.dlg.Units();
  const QFontMetrics metrics(w.dlg.font());

  int boxes = 0;
  for (const ControlTemplate& t : MainDialogControls()) {
    if (t.kind != ControlKind::GroupBox) continue;
    ++boxes;
    const QRect r = DluToPixels(units, t.x, t.y, t.w, t.h);
    const std::string name = t.text.empty() ? "settings" : std::string(t.text);
    SCOPED_TRACE(name);
    // The top line: the first row whose last quarter, past any title, is
    // drawn all along.
    int top = -1;
    // Only the first units.cy rows of the rectangle, one character height, are searched.
    for (int y = r.top(); y < r.top() + units.cy && top < 0; ++y) {
      bool line = true;
      // Only the last quarter of the row is scanned, so a title near the left cannot make the line
      // look broken.
      for (int x = r.left() + r.width() * 3 / 4; x < r.right() && line; ++x) line = drawn(x, y);
      if (line) top = y;
    }
    ASSERT_GE(top, r.top()) << "no top line";
    // The top line must lie no more than half a character height below the rectangle's top.
    EXPECT_LT(top - r.top(), units.cy / 2 + 1) << "the top line lies below the title's middle";
    // The edges are checked two pixels thick, skipping two pixels at each corner.
    for (int y = top + 2; y < r.bottom() - 1; ++y) {
      ASSERT_TRUE(drawn(r.left(), y) && drawn(r.left() + 1, y)) << "left edge, row " << y;
      ASSERT_TRUE(drawn(r.right(), y) && drawn(r.right() - 1, y)) << "right edge, row " << y;
    }
    for (int x = r.left() + 2; x < r.right() - 1; ++x) {
      ASSERT_TRUE(drawn(x, r.bottom()) && drawn(x, r.bottom() - 1)) << "bottom edge, column " << x;
    }
    // Along the top line, where is it broken?
    int first_gap = -1, last_gap = -1;
    // The first and last undrawn pixels along the top line bound the gap the title leaves.
    for (int x = r.left(); x < r.right(); ++x) {
      if (drawn(x, top)) continue;
      if (first_gap < 0) first_gap = x;
      last_gap = x;
    }
    if (t.text.empty()) {
      EXPECT_EQ(first_gap, -1) << "an untitled box has an unbroken top line";
      continue;
    }
    ASSERT_GE(first_gap, 0) << "the title does not break the top line";
    EXPECT_GE(first_gap, r.left() + 2) << "the title is not indented";
    // The gap must start between 2 pixels and two character widths in from the left edge.
    EXPECT_LE(first_gap, r.left() + 2 * units.cx);
    const int title_width = metrics.horizontalAdvance(Utf8(t.text));
    // The gap may exceed the title's advance by at most 4 pixels, and must cover at least half of
    // it.
    EXPECT_LE(last_gap, first_gap + title_width + 4) << "the line is broken beyond the title";
    EXPECT_GE(last_gap, first_gap + title_width / 2);
    // The title's letters stand above and below the line.
    auto letters = [&](int y0, int y1) {
      for (int y = y0; y < y1; ++y) {
        for (int x = first_gap; x <= last_gap; ++x) {
          if (drawn(x, y)) return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(letters(r.top(), top)) << "nothing of the title above the line";
    EXPECT_TRUE(letters(top + 2, r.top() + units.cy)) << "nothing of the title below the line";
  }
  // The template holds three group boxes, one of them untitled.
  EXPECT_EQ(boxes, 3);
}

TEST(Startup, WithoutADisplayTheProgramSaysSoInsteadOfCrashing) {
  std::map<std::string, const char*> env;
  // The stub reads only the env map, so the host's real environment cannot sway the result.
  auto getenv = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second;
  };
  EXPECT_TRUE(MissingDisplayMessage(getenv).has_value());
  // A DISPLAY that is set but empty still counts as missing.
  env["DISPLAY"] = "";
  EXPECT_TRUE(MissingDisplayMessage(getenv).has_value());
  // Any one of these three variables set to a non-empty value is enough.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    env = {{name, "x"}};
    EXPECT_FALSE(MissingDisplayMessage(getenv).has_value()) << name;
  }

  QProcess program;
  // The environment holds only PATH, so the started program sees no display variable.
  QProcessEnvironment clean;
  clean.insert("PATH", qEnvironmentVariable("PATH"));
  program.setProcessEnvironment(clean);
  program.start(QUORVAN_GUI_PATH, {});
  // Waits up to 30 seconds. The program must exit normally with code 1 and report "no display" on
  // stderr.
  ASSERT_TRUE(program.waitForFinished(30000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  EXPECT_TRUE(program.readAllStandardError().contains("no display"));
}

}  // namespace
}  // namespace quorvan
