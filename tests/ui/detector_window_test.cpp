// The main window wired to its detector: quorvan-sim on a pseudo-terminal,
// reached the way `quorvan --port PATH` reaches it, or no detector at all.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "app/json.h"
#include "device/session.h"
#include "update/sha256.h"
#include "platform/linux/linux_system.h"
#include "support/sim_process.h"
#include "support/transfer_data.h"
#include "ui/gradientprogressctrl.h"
#include "ui/ledrithapp.h"
#include "ui/modal_closer.h"
#include "ui/qt_test_main.h"
#include "ui/small_dialogs.h"
#include "ui/status_log.h"

namespace quorvan {
namespace {

using quorvan::testing::ModalCloser;
using quorvan::testing::PatternBytes;
using quorvan::testing::SimProcess;
using quorvan::testing::WaitFor;
using Bytes = std::vector<uint8_t>;

QString U(const char* text) { return QString::fromUtf8(text); }

// A whole update against the unthrottled simulator takes a few seconds; this
// only catches a job that hangs.
constexpr int kUpdateDeadlineMs = 60000;

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// The simulator and a window on it. The window goes first, closing the port.
struct SimWindow {
  explicit SimWindow(std::vector<std::string> sim_args = {}, SimProcess::Options options = {},
                     std::set<QString> leave_open = {})
      : sim(std::move(sim_args), options), closer(std::move(leave_open)) {
    dlg.SetCloseAction([this] { ++close_actions; });
  }
  // As `quorvan --port <pty>` starts, then the first show runs the opening.
  void Open(const std::string& update_folder = {}) {
    AppArgs args;
    args.port = sim.Port();
    SessionLink link = StartUp(dlg, args);
    link.update_folder = update_folder;
    // Its download is kept in the history, as the program keeps it.
    dlg.SetDetectorLink(std::move(link), &platform::ThisSystem());
    dlg.show();
  }
  QListWidget* Box(int id) { return qobject_cast<QListWidget*>(dlg.Control(id)); }
  QComboBox* List(int id) { return qobject_cast<QComboBox*>(dlg.Control(id)); }
  QStringList Log() { return Items(Box(kIdStatusLog)); }

  SimProcess sim;
  ModalCloser closer;
  CLedrithDlg dlg;
  int close_actions = 0;
};

TEST(DetectorWindow, OpeningShowsTheIdentityAndTheDetectorsSettings) {
  // Settings bytes as the reply carries them: Level position 0, Zone 5, Ospd
  // position 10, clock 24, Osl 0, X off, Ku on, Atspd position 3, AtoSpeed 85.
  SimWindow w({"--firmware", "FW1.23", "--database", "DB0815", "--loader", "BL2.0", "--settings",
               "7,0,5,10,2,3,4,24,0,0,1,1,0,0,3,85"});
  ASSERT_TRUE(w.sim.Ready()) << w.sim.Diagnostics();
  w.Open();
  EXPECT_TRUE(w.dlg.isVisible());
  EXPECT_TRUE(w.closer.seen().empty());
  ASSERT_TRUE(w.dlg.Opening().frame.has_value());

  EXPECT_EQ(Items(w.Box(1082)), QStringList{"K-310     "});
  EXPECT_EQ(Items(w.Box(1083)), QStringList{"FW1.23"});
  EXPECT_EQ(Items(w.Box(1084)), QStringList{"DB0815"});
  EXPECT_EQ(Items(w.Box(1085)), QStringList{"BL2.0"});
  for (int id = 1082; id <= 1085; ++id) EXPECT_FALSE(w.Box(id)->isEnabled()) << id;
  EXPECT_EQ(w.Log(), QStringList{"   "});

  const std::map<int, const char*> shown = {
      {1045, "80КМ/Ч"}, {1046, "1"},      {1047, "ЕКТ"},     {1048, "120КМ/Ч"}, {1049, "20КМ/Ч"},
      {1050, "30КМ/Ч"}, {1051, "40КМ/Ч"}, {1052, "24Ч"},     {1053, "OFF"},     {1054, "ВЫКЛ"},
      {1055, "ВКЛ"},    {1056, "ВКЛ"},    {1057, "ВЫКЛ"},    {1058, "ВЫКЛ"},    {1059, "30КМ/Ч"},
  };
  for (const auto& [id, text] : shown) {
    EXPECT_EQ(w.List(id)->currentText(), U(text)) << id;
    EXPECT_FALSE(w.List(id)->isEnabled()) << id;
  }
  EXPECT_EQ(w.List(1047)->count(), 11);
  EXPECT_FALSE(w.dlg.Control(1047)->toolTip().isEmpty());
  EXPECT_EQ(w.dlg.Control(1069)->toolTip(), w.dlg.Control(1047)->toolTip());
  EXPECT_TRUE(w.dlg.Control(kIdDownloadButton)->isEnabled());
  EXPECT_EQ(w.dlg.Session().Settings().settings.AtoSpeed, 85);
  ASSERT_NE(w.dlg.findChild<QAction*>("about"), nullptr);
  EXPECT_EQ(w.dlg.findChild<QAction*>("about")->text(), U("Quorvan 정보(&A)..."));
  // The window prepared itself before the opening: its bar black to blue
  // with the percentage in red, itself on top.
  const BarState& bar = qobject_cast<CGradientProgressCtrl*>(w.dlg.Control(kIdProgressBar))->State();
  EXPECT_EQ(bar.lower, 0);
  EXPECT_EQ(bar.upper, 100);
  EXPECT_EQ(bar.start_colour, 0x000000u);
  EXPECT_EQ(bar.end_colour, 0xFF0000u);
  EXPECT_EQ(bar.text_colour, 0x0000FFu);
  EXPECT_EQ(bar.show_percent, 1);
  EXPECT_TRUE(w.dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

  // The check box hands the panel to the core: the K-310 lists open, the
  // sensitivity and clock lists stay shut.
  qobject_cast<QCheckBox*>(w.dlg.Control(kIdSettingsCheck))->click();
  EXPECT_TRUE(w.List(1047)->isEnabled());
  EXPECT_FALSE(w.List(1046)->isEnabled());
  EXPECT_FALSE(w.List(1052)->isEnabled());
  EXPECT_TRUE(w.dlg.Session().Settings().apply);
}

TEST(DetectorWindow, OtherModelsAndSilentDetectorsGetTheirWarnings) {
  struct Case {
    std::vector<std::string> sim_args;
    QStringList warnings;
    QString last_log_line;
    bool download_enabled;
  };
  const Case cases[] = {
      {{}, {}, "   ", true},
      {{"--model", "K-410"}, {"CDifferentK310"}, "   ", false},
      {{"--silent"}, {"CCheckK310"}, "Old Boot", true},
  };
  for (const Case& c : cases) {
    const std::string name = c.sim_args.empty() ? "same model" : c.sim_args[0];
    SimWindow w(c.sim_args);
    ASSERT_TRUE(w.sim.Ready()) << w.sim.Diagnostics();
    w.Open();
    EXPECT_EQ(w.closer.Names(), c.warnings) << name;
    for (const ModalCloser::Seen& seen : w.closer.seen()) EXPECT_EQ(seen.class_name, "quorvan::CWarningDlg");
    ASSERT_FALSE(w.Log().isEmpty()) << name;
    EXPECT_EQ(w.Log().last(), c.last_log_line) << name;
    EXPECT_EQ(w.dlg.Control(kIdDownloadButton)->isEnabled(), c.download_enabled) << name;
    if (c.sim_args == std::vector<std::string>{"--silent"}) {
      EXPECT_EQ(Items(w.Box(1082)), QStringList{"xxxxxxxxxxxxx"});
    } else {
      EXPECT_EQ(Items(w.Box(1083)), QStringList{"1.00"}) << name;
    }
  }
}

// Every line of the log can be read whole: drawn in rows that fit the log's
// width (the later ones indented), broken only at spaces, in an item as tall
// as its rows that fits in the log once scrolled to, with nothing off to the
// right.
void ExpectLinesReadable(QListWidget* log) {
  auto* delegate = qobject_cast<CLogLineDelegate*>(log->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  const QFontMetrics metrics(log->font());
  const QSize viewport = log->viewport()->size();
  ASSERT_LT(delegate->TextWidth(), viewport.width());
  for (int i = 0; i < log->count(); ++i) {
    QListWidgetItem* item = log->item(i);
    const QString text = item->text();
    const std::string shown = text.toStdString();
    const QStringList rows = delegate->Rows(text);
    for (qsizetype r = 0; r < rows.size(); ++r) {
      const int room = delegate->TextWidth() - (r > 0 ? delegate->Indent() : 0);
      EXPECT_LE(metrics.horizontalAdvance(rows[r]), room) << rows[r].toStdString();
    }
    EXPECT_EQ(rows.join(' '), text);
    log->scrollToItem(item);
    QApplication::processEvents();
    const QRect rect = log->visualItemRect(item);
    EXPECT_GE(rect.height(), static_cast<int>(rows.size()) * metrics.height()) << shown;
    EXPECT_TRUE(QRect(QPoint(0, 0), viewport).contains(rect)) << shown << " at " << rect.x() << "," << rect.y() << " "
                                                              << rect.width() << "x" << rect.height();
  }
  EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
}

// An empty device tree and no udev rule: discovery finds nothing, as on a
// machine without the detector.
TEST(DetectorWindow, NoDetectorShowsCrossesAndTheDoctorsAdviceOnceAndWhole) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("quorvan-nodet-" + std::to_string(::getpid()));
  for (const char* dir : {"sys/class/tty", "dev", "proc", "udev/data", "udev/rules.d"}) {
    std::filesystem::create_directories(root / dir);
  }
  DoctorSystem system;
  system.roots = {(root / "sys").string(), (root / "dev").string(), (root / "proc").string()};
  system.udev_data = (root / "udev/data").string();
  system.rule_dirs = {(root / "udev/rules.d").string()};
  {
    ModalCloser closer;
    CLedrithDlg dlg;
    dlg.SetCloseAction([] {});
    platform::LinuxSystem linux_system(system);
    dlg.SetDetectorLink(StartUp(dlg, AppArgs{}, linux_system));
    dlg.show();
    EXPECT_TRUE(closer.seen().empty());
    for (int id = 1082; id <= 1085; ++id) {
      EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg.Control(id))), QStringList{"xxxxxxxxxxxxx"}) << id;
    }
    auto* log = qobject_cast<QListWidget*>(dlg.Control(kIdStatusLog));
    // The doctor's problems and notes, as quorvan-cli doctor prints them, and
    // nothing that says the same again.
    QStringList expected{"system: problem: no detector is attached: connect it by USB and switch it on"};
    if (::geteuid() == 0) {
      expected << "system: note: running as root, who may open any port: run quorvan-cli doctor as the user who "
                  "will update the detector to check that user's access";
    }
    expected << "system: note: no udev rule for USB 0483:5740 is installed; it gives you access to the detector "
                "and keeps ModemManager away. Fix: install the quorvan package, or copy packaging/60-quorvan.rules "
                "to /etc/udev/rules.d/, then sudo udevadm control --reload-rules && sudo udevadm trigger";
    EXPECT_EQ(Items(log), expected);
    EXPECT_EQ(Items(log).filter("connect it by USB").size(), 1);
    ExpectLinesReadable(log);
    EXPECT_GT(qobject_cast<CLogLineDelegate*>(log->itemDelegate())->Rows(expected.last()).size(), 1);
    EXPECT_EQ(dlg.Session().DetectorPort.load(), 0);
    EXPECT_FALSE(dlg.Controller().PortOpen());
  }
  std::filesystem::remove_all(root);
}

// A --port path that will not open: the message box, why in the log, the
// crosses; the download button then only repeats the message.
TEST(DetectorWindow, APortThatWillNotOpenSaysWhyAndTheDownloadStopsAtOnce) {
  const std::string missing =
      (std::filesystem::temp_directory_path() / ("quorvan-no-such-pty-" + std::to_string(::getpid()))).string();
  ModalCloser closer;
  CLedrithDlg dlg;
  dlg.SetCloseAction([] {});
  AppArgs args;
  args.port = missing;
  dlg.SetDetectorLink(StartUp(dlg, args));
  dlg.show();
  EXPECT_EQ(closer.Names(), QStringList{"QMessageBox"});
  EXPECT_EQ(closer.seen().at(0).title, "STATUS");
  EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg.Control(1082))), QStringList{"xxxxxxxxxxxxx"});
  const QStringList log = Items(qobject_cast<QListWidget*>(dlg.Control(kIdStatusLog)));
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].startsWith(QString::fromStdString("open " + missing))) << log[0].toStdString();

  qobject_cast<QPushButton*>(dlg.Control(kIdDownloadButton))->click();
  ASSERT_TRUE(WaitFor([&] { return dlg.DownloadResult().status != JobStatus::Running; }));
  EXPECT_EQ(dlg.DownloadResult().status, JobStatus::PortNotOpen);
  EXPECT_FALSE(dlg.TransferRunning());
  EXPECT_EQ(closer.Names(), (QStringList{"QMessageBox", "QMessageBox"}));
  EXPECT_FALSE(dlg.Control(kIdDownloadButton)->isEnabled());
  // The click deletes only the opening's own line: the cause stays.
  EXPECT_EQ(Items(qobject_cast<QListWidget*>(dlg.Control(kIdStatusLog))), log);
  dlg.reject();
  EXPECT_FALSE(dlg.isVisible());
}

TEST(DetectorWindow, DownloadRunsTheWholeUpdateAndEndsWithTheNotice) {
  SimProcess::Options options;
  options.record = true;
  SimWindow w({}, options, {"closeRefused"});
  ASSERT_TRUE(w.sim.Ready()) << w.sim.Diagnostics();

  const std::filesystem::path files = std::filesystem::path(w.sim.RecordDir()) / "files";
  std::filesystem::create_directories(files);
  const Bytes firmware = PatternBytes(20 * 1024 + 100, 41);
  const Bytes loader = PatternBytes(3000, 42);
  const Bytes sound = PatternBytes(6 * 1024 + 7, 43);
  auto write = [&](const char* name, const Bytes& bytes) {
    std::ofstream out(files / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  write("VRGpsFW.bin", firmware);
  write("VRGpsBOOT.bin", loader);
  write("VRSound.bin", sound);
  // A history of its own.
  const std::filesystem::path state = std::filesystem::path(w.sim.RecordDir()) / "state";
  ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);

  w.Open(files.string());
  ASSERT_TRUE(w.dlg.Opening().frame.has_value());
  // A setting changed in the window travels in the settings packet.
  qobject_cast<QCheckBox*>(w.dlg.Control(kIdSettingsCheck))->click();
  w.List(1047)->setCurrentIndex(7);
  emit w.List(1047)->activated(7);  // "ЯКТ", zone 9

  auto* button = qobject_cast<QPushButton*>(w.dlg.Control(kIdDownloadButton));
  button->click();
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(w.dlg.TransferRunning());

  // Mid-transfer the window refuses to close.
  ASSERT_TRUE(WaitFor([&] { return !w.Log().isEmpty() && w.Log().last().startsWith("Download Size... "); },
                      kUpdateDeadlineMs))
      << w.Log().join('|').toStdString();
  w.dlg.reject();
  EXPECT_TRUE(w.dlg.isVisible());
  EXPECT_EQ(w.close_actions, 0);
  // The box that says so is left up; it goes by itself when the transfer ends.
  const QPointer<QMessageBox> refusal = w.dlg.findChild<QMessageBox*>("closeRefused");
  ASSERT_FALSE(refusal.isNull());
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_EQ(refusal->windowTitle(), "STATUS");

  ASSERT_TRUE(WaitFor([&] { return !w.dlg.TransferRunning(); }, kUpdateDeadlineMs)) << w.Log().join('|').toStdString();
  ASSERT_TRUE(WaitFor([&] { return refusal.isNull() || !refusal->isVisible(); }));
  EXPECT_EQ(w.dlg.DownloadResult().status, JobStatus::Done) << w.dlg.DownloadResult().message;
  EXPECT_EQ(w.closer.Names(), QStringList{"CNameDlg"});
  EXPECT_EQ(w.closer.seen().back().title, "STATUS");
  const QStringList log = w.Log();
  EXPECT_EQ(log, (QStringList{"COM 1 Open Success.", "VRSound.bin File Open Success.", "File Size: 6151 bytes",
                              "SOUND DATA Download Start...", "Download Size... 7168 bytes", "SOUND Download End..."}));
  EXPECT_EQ(qobject_cast<CGradientProgressCtrl*>(w.dlg.Control(kIdProgressBar))->State().pos, 100);
  EXPECT_FALSE(button->isEnabled());

  ASSERT_TRUE(w.sim.WaitTrace("loader closed sd")) << w.sim.Diagnostics();
  const std::filesystem::path dir = w.sim.RecordDir();
  auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir / "firmware.bin"), testing::ExpectedImage(firmware, loader, 0x39FFF));
  EXPECT_EQ(read(dir / "loader.bin"), loader);
  EXPECT_EQ(read(dir / "sound.bin"), sound);
  const Bytes settings = read(dir / "settings.bin");
  ASSERT_GE(settings.size(), 20u);
  EXPECT_EQ(std::string(settings.begin(), settings.begin() + 4), "APLY");
  EXPECT_EQ(settings[4 + 2], 9);  // Zone

  // One record in the history, as quorvan-cli update keeps it.
  std::ifstream history(state / "quorvan" / "history.jsonl");
  std::vector<Json> records;
  for (std::string line; std::getline(history, line);) records.push_back(Json::parse(line));
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records[0];
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "port", "serial", "before", "after", "files", "loader", "settings_block",
                                            "result", "exit", "cause", "duration_s"}));
  EXPECT_EQ(record["port"], w.sim.Port());
  EXPECT_EQ(record["result"], "done");
  EXPECT_EQ(record["exit"], 0);
  EXPECT_EQ(record["before"]["model"], "K-310     ");
  Sha256 firmware_hash;
  firmware_hash.Update(firmware);
  EXPECT_EQ(record["files"][0]["sha256"], firmware_hash.FinishHex());
  EXPECT_EQ(record["settings_block"]["marker"], "APLY");

  // Once the job has ended the window closes, and the sound tool starts.
  w.dlg.reject();
  EXPECT_FALSE(w.dlg.isVisible());
  EXPECT_EQ(w.close_actions, 1);
}

// Answers the window's question ("question") with `button` as soon as it
// is up, and keeps its text.
class QuestionAnswerer {
 public:
  explicit QuestionAnswerer(QMessageBox::StandardButton button) {
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != "question" || !box->isVisible()) return;
      texts_ << box->text();
      box->button(button)->click();
    });
    timer_.start(5);
  }
  const QStringList& texts() const { return texts_; }

 private:
  QTimer timer_;
  QStringList texts_;
};

// A port that did not answer "in" may be anything; the download is for a
// detector whose last update stopped halfway, and only the user can say that
// it is one.
TEST(DetectorWindow, ADetectorThatDidNotAnswerIsWrittenToOnlyWhenTheUserSaysSo) {
  SimProcess::Options options;
  options.record = true;
  SimWindow w({"--silent"}, options, {"question"});
  ASSERT_TRUE(w.sim.Ready()) << w.sim.Diagnostics();
  const std::filesystem::path files = std::filesystem::path(w.sim.RecordDir()) / "files";
  std::filesystem::create_directories(files);
  const Bytes firmware = PatternBytes(2048, 51), sound = PatternBytes(1500, 52);
  for (const auto& [name, bytes] : {std::pair{"VRGpsFW.bin", &firmware}, {"VRSound.bin", &sound}}) {
    std::ofstream out(files / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  w.Open(files.string());
  ASSERT_FALSE(w.dlg.Opening().frame.has_value());
  auto* button = qobject_cast<QPushButton*>(w.dlg.Control(kIdDownloadButton));

  {
    QuestionAnswerer no(QMessageBox::No);
    button->click();
    ASSERT_EQ(no.texts().size(), 1);
    EXPECT_TRUE(no.texts().front().startsWith("The detector did not answer; update only a detector whose last "
                                              "update stopped halfway."))
        << no.texts().front().toStdString();
  }
  // No: nothing happened, and the button is there for a second thought.
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(w.dlg.TransferRunning());
  EXPECT_EQ(w.Log(), QStringList{"Old Boot"});
  for (const std::string& line : w.sim.Trace()) EXPECT_NE(line.rfind("loader", 0), 0u) << w.sim.Diagnostics();

  QuestionAnswerer yes(QMessageBox::Yes);
  button->click();
  EXPECT_EQ(yes.texts().size(), 1);
  ASSERT_TRUE(WaitFor([&] { return !w.dlg.TransferRunning(); }, kUpdateDeadlineMs)) << w.Log().join('|').toStdString();
  EXPECT_EQ(w.dlg.DownloadResult().status, JobStatus::Done) << w.dlg.DownloadResult().message;
  ASSERT_TRUE(w.sim.WaitTrace("loader closed sd")) << w.sim.Diagnostics();
}

TEST(AppArgs, PortFolderHelpAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string port;
    std::string folder;
    bool help;
  };
  const Case cases[] = {
      {{}, true, "", "", false},
      {{"--port", "/dev/pts/7"}, true, "/dev/pts/7", "", false},
      {{"--port=/dev/ttyACM1"}, true, "/dev/ttyACM1", "", false},
      {{"--help"}, true, "", "", true},
      {{"-h"}, true, "", "", true},
      {{"/home/u/detector"}, true, "", "/home/u/detector", false},
      {{"detector files", "--port", "/dev/pts/7"}, true, "/dev/pts/7", "detector files", false},
      {{"--", "--help"}, true, "", "--help", false},
      {{"--port"}, false, "", "", false},
      {{"--port="}, false, "", "", false},
      {{"--port", ""}, false, "", "", false},
      {{"--port=a", "--port=b"}, false, "", "", false},
      {{"--baud", "9600"}, false, "", "", false},
      {{"one", "two"}, false, "", "", false},
      {{""}, false, "", "", false},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<AppArgs> parsed = ParseAppArgs(c.args, &error);
    ASSERT_EQ(parsed.has_value(), c.ok) << ::testing::PrintToString(c.args);
    if (!parsed) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->folder, c.folder);
    EXPECT_EQ(parsed->help, c.help);
  }
}

}  // namespace
}  // namespace quorvan
