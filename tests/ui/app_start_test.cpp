// How quorvan settles its update folder before the window opens: `quorvan
// FOLDER` names it; started from a desktop menu in a folder without the
// update files, it asks for their folder in a dialog and remembers the
// choice. Either way the folder is a value handed to the session: the
// process's current folder stays where it was.

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "support/build_paths.h"
#include "ui/ledrithapp.h"
#include "ui/messages.h"
#include "ui/qt_test_main.h"
#include "ui/small_dialogs.h"

namespace quorvan {
namespace {

namespace fs = std::filesystem;

// Everything written to the user's configuration (our remembered folder, the
// file dialog's own state) goes to a folder of this test's own. Set before
// main: QSettings fixes its paths at first use.
QTemporaryDir& ConfigHome() {
  static QTemporaryDir dir;
  return dir;
}
[[maybe_unused]] const bool kConfigHomeSet = [] {
  qputenv("XDG_CONFIG_HOME", ConfigHome().path().toLocal8Bit());
  return true;
}();

// How long an answered dialog may take to close before the test closes it
// itself and fails, rather than hang in the dialog's modal loop.
constexpr int kDialogCloseDeadlineMs = 5000;

fs::path Canonical(const QString& path) { return fs::canonical(path.toStdString()); }
// The folder settled on, as the system names it; empty for the current one.
fs::path Settled(const SettledFolder& settled) {
  return settled.folder.empty() ? fs::path() : fs::canonical(settled.folder);
}

// Answers the update folder dialog when it comes up, and notes what it was.
class FolderDialogAnswer {
 public:
  explicit FolderDialogAnswer(std::function<void(QFileDialog&)> answer) : answer_(std::move(answer)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      if (times_ == 0 || dialog != last_) {
        ++times_;
        last_ = dialog;
        name_ = dialog->objectName();
        title_ = dialog->windowTitle();
        opened_in_ = dialog->directory().absolutePath();
        since_answer_.start();
        answer_(*dialog);
      } else if (since_answer_.elapsed() > kDialogCloseDeadlineMs) {
        stuck_ = true;
        dialog->reject();
      }
    });
    timer_.start(5);
  }
  int times() const { return times_; }
  bool stuck() const { return stuck_; }
  const QString& name() const { return name_; }
  const QString& title() const { return title_; }
  const QString& opened_in() const { return opened_in_; }

 private:
  std::function<void(QFileDialog&)> answer_;
  QTimer timer_;
  QFileDialog* last_ = nullptr;
  int times_ = 0;
  bool stuck_ = false;
  QString name_, title_, opened_in_;
  QElapsedTimer since_answer_;
};

// As a user does it: types the folder into the name field and presses Choose.
std::function<void(QFileDialog&)> Choose(const QString& folder) {
  return [folder](QFileDialog& dialog) {
    auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(buttons, nullptr);
    name->setText(folder);
    buttons->button(QDialogButtonBox::Open)->click();
  };
}
void Cancel(QFileDialog& dialog) { dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click(); }

// Each test starts in a folder of its own without update files, with nothing
// remembered, and gets its current folder back afterwards.
class UpdateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ConfigHome().isValid());
    ASSERT_TRUE(root_.isValid());
    home = Make("home");
    detector = Make("detector");
    std::ofstream(detector / "VRGpsFW.bin") << "firmware";
    fs::current_path(home);
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
  }
  void TearDown() override { fs::current_path(saved_); }

  fs::path Make(const std::string& name) {
    const fs::path path = fs::path(root_.path().toStdString()) / name;
    fs::create_directories(path);
    return fs::canonical(path);
  }
  static QString Remembered() {
    return QSettings(kSettingsOrganization, kSettingsApplication).value(kUpdateFolderKey).toString();
  }

  fs::path saved_ = fs::current_path();
  QTemporaryDir root_;
  fs::path home, detector;
};

TEST_F(UpdateFolder, GivenFolderIsTheUpdateFolderWithoutAQuestion) {
  const fs::path file = detector / "VRGpsFW.bin";
  struct Case {
    std::string folder;
    bool ok;
    fs::path settled;   // empty: none
    std::string named;  // in the message
  };
  const Case cases[] = {
      {detector.string(), true, detector, ""},
      {"../detector", true, detector, ""},
      {(home / "gone").string(), false, {}, "gone"},
      {file.string(), false, {}, "VRGpsFW.bin\" is not a folder"},
  };
  for (const Case& c : cases) {
    FolderDialogAnswer answer(Cancel);
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    AppArgs args;
    args.folder = c.folder;
    const SettledFolder settled = SettleUpdateFolder(args, settings);
    EXPECT_EQ(!settled.error.has_value(), c.ok) << c.folder;
    if (settled.error) {
      EXPECT_NE(settled.error->find(c.named), std::string::npos) << *settled.error;
    }
    EXPECT_EQ(Settled(settled), c.settled) << c.folder;
    EXPECT_EQ(fs::current_path(), home) << c.folder;
    EXPECT_EQ(answer.times(), 0) << c.folder;
  }
  EXPECT_TRUE(Remembered().isEmpty());
}

TEST_F(UpdateFolder, AnyOneUpdateFileInTheCurrentFolderMeansNoQuestion) {
  for (const char* name : {"VRGpsFW.bin", "VRGpsBOOT.bin", "VRSound.bin"}) {
    const fs::path folder = Make(std::string("with-") + name);
    std::ofstream(folder / name) << "x";
    fs::current_path(folder);
    FolderDialogAnswer answer(Cancel);
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    const SettledFolder settled = SettleUpdateFolder(AppArgs{}, settings);
    EXPECT_FALSE(settled.error.has_value()) << name;
    EXPECT_EQ(settled.folder, "") << name;
    EXPECT_EQ(fs::current_path(), folder) << name;
    EXPECT_EQ(answer.times(), 0) << name;
  }
}

TEST_F(UpdateFolder, WithoutUpdateFilesTheChosenFolderIsTheUpdateFolderAndIsRemembered) {
  {
    // Nothing remembered yet: the dialog opens in the current folder.
    FolderDialogAnswer answer(Choose(QString::fromStdString(detector.string())));
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    const SettledFolder settled = SettleUpdateFolder(AppArgs{}, settings);
    EXPECT_FALSE(settled.error.has_value());
    EXPECT_EQ(Settled(settled), detector);
    EXPECT_EQ(answer.times(), 1);
    EXPECT_FALSE(answer.stuck());
    EXPECT_EQ(answer.name(), Utf8(kUpdateFolderDialogName));
    EXPECT_EQ(answer.title(), Utf8(ui_messages::kUpdateFolderDialogCaption));
    EXPECT_EQ(Canonical(answer.opened_in()), home);
    EXPECT_EQ(fs::current_path(), home);
  }
  // Remembered in the user's configuration, where QSettings keeps it.
  const QString file = ConfigHome().path() + "/quorvan/quorvan.conf";
  ASSERT_TRUE(QFileInfo::exists(file));
  EXPECT_EQ(Canonical(QSettings(file, QSettings::IniFormat).value(kUpdateFolderKey).toString()), detector);

  // Next start, again in a folder without the files: the dialog opens where
  // the choice was made; cancelling changes nothing and leaves the current
  // folder as the update folder.
  FolderDialogAnswer answer(Cancel);
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  const SettledFolder settled = SettleUpdateFolder(AppArgs{}, settings);
  EXPECT_FALSE(settled.error.has_value());
  EXPECT_EQ(settled.folder, "");
  EXPECT_EQ(answer.times(), 1);
  EXPECT_FALSE(answer.stuck());
  EXPECT_EQ(Canonical(answer.opened_in()), detector);
  EXPECT_EQ(fs::current_path(), home);
  EXPECT_EQ(Canonical(Remembered()), detector);
}

TEST_F(UpdateFolder, CancellingTheFirstQuestionRemembersNothing) {
  FolderDialogAnswer answer(Cancel);
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  const SettledFolder settled = SettleUpdateFolder(AppArgs{}, settings);
  EXPECT_FALSE(settled.error.has_value());
  EXPECT_EQ(settled.folder, "");
  EXPECT_EQ(answer.times(), 1);
  EXPECT_EQ(fs::current_path(), home);
  EXPECT_TRUE(Remembered().isEmpty());
}

TEST_F(UpdateFolder, ARememberedFolderThatIsGoneOpensTheDialogInTheCurrentOne) {
  const fs::path gone = Make("gone");
  QSettings(kSettingsOrganization, kSettingsApplication).setValue(kUpdateFolderKey, QString::fromStdString(gone.string()));
  fs::remove(gone);
  FolderDialogAnswer answer(Choose(QString::fromStdString(detector.string())));
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  const SettledFolder settled = SettleUpdateFolder(AppArgs{}, settings);
  EXPECT_EQ(Settled(settled), detector);
  EXPECT_EQ(Canonical(answer.opened_in()), home);
  EXPECT_EQ(fs::current_path(), home);
  EXPECT_EQ(Canonical(Remembered()), detector);
}

// The program itself: help and the version without a display, usage errors
// and a folder that is not there end at once with status 1 and no window.
TEST(AppStart, HelpUsageErrorsAndAMissingFolderEndBeforeAnyWindow) {
  QTemporaryDir config;
  struct Case {
    QStringList args;
    bool display;
    int status;
    const char* says;  // on standard output for 0, else on standard error
  };
  const Case cases[] = {
      {{"--help"}, false, 0, "[FOLDER]"},
      {{"-h"}, false, 0, "--port <PATH>"},
      {{"--version"}, false, 0, "quorvan " QUORVAN_VERSION "\n"},
      {{"--port"}, true, 1, "Missing value after '--port'"},
      {{"--port="}, true, 1, "--port needs a PATH"},
      {{"--speed", "9600"}, true, 1, "Unknown option 'speed'"},
      {{"one", "two"}, true, 1, "one FOLDER at most"},
      {{"/nonexistent-quorvan-folder"}, true, 1, "/nonexistent-quorvan-folder"},
      {{"--port=/dev/null", "/nonexistent-quorvan-folder"}, true, 1, "/nonexistent-quorvan-folder"},
  };
  for (const Case& c : cases) {
    QProcessEnvironment env;
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("XDG_CONFIG_HOME", config.path());
    if (c.display) env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QUORVAN_GUI_PATH, c.args);
    const bool ended = program.waitForFinished(30000);
    if (!ended) program.kill();
    ASSERT_TRUE(ended) << c.args.join(' ').toStdString() << ": still running";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status) << c.args.join(' ').toStdString();
    const QByteArray said = c.status == 0 ? program.readAllStandardOutput() : program.readAllStandardError();
    EXPECT_TRUE(said.contains(c.says)) << c.args.join(' ').toStdString() << ": " << said.toStdString();
  }
}

}  // namespace
}  // namespace quorvan
