#include "ui/ledrithapp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/doctor.h"
#include "comm/discovery.h"
#include "device/opening.h"
#include "ui/display_check.h"
#include "ui/messages.h"
#include "ui/small_dialogs.h"
#include "update/update_job.h"

namespace quorvan {
namespace {

namespace fs = std::filesystem;
namespace msg = ui_messages;
using ui_messages::FillSlots;

// As quorvan-cli: 1 for a usage error (kExitUsage), and for a folder that
// cannot be entered or a display that is not there.
constexpr int kExitNoFolder = kExitUsage;
constexpr int kExitNoDisplay = kExitUsage;

const QString kPortOption = QStringLiteral("port");
const QString kHelpOption = QStringLiteral("help");
const QString kVersionOption = QStringLiteral("version");

QStringList ArgumentList(const std::vector<std::string>& args) {
  QStringList list{QStringLiteral("quorvan")};
  for (const std::string& a : args) list << QString::fromLocal8Bit(a.data(), static_cast<qsizetype>(a.size()));
  return list;
}

// Help and the version need no display, so they are looked for before the
// application (which takes Qt's own options out of argv) exists: the same
// parser, its errors left for the parse proper.
bool WantsOption(int argc, char** argv, const QString& option) {
  QCommandLineParser parser;
  DescribeAppOptions(parser);
  parser.parse(ArgumentList(std::vector<std::string>(argv + 1, argv + argc)));
  return parser.isSet(option);
}

// Whether the update files can be looked for in `folder`: the message why
// not, else nullopt.
std::optional<std::string> CheckFolder(const std::string& folder) {
  std::error_code error;
  if (folder.empty()) return std::string(msg::kFolderNameEmpty);
  if (!fs::is_directory(folder, error)) {
    if (error) return FillSlots(msg::kFolderError, {{"{folder}", folder}, {"{error}", error.message()}});
    return FillSlots(msg::kNotAFolder, {{"{folder}", folder}});
  }
  // A folder that may not be searched holds no file that could be read:
  // "folder/." is looked up through it.
  (void)fs::status(fs::path(folder) / ".", error);
  if (error) return FillSlots(msg::kFolderError, {{"{folder}", folder}, {"{error}", error.message()}});
  return std::nullopt;
}

// The folder the user picks in the dialog, nullopt when cancelled.
std::optional<QString> AskUpdateFolder(const QString& start, QWidget* parent) {
  // Qt's own dialog rather than the desktop's: it behaves the same everywhere
  // and can be driven from a test.
  QFileDialog dialog(parent, Utf8(msg::kUpdateFolderDialogCaption), start);
  dialog.setObjectName(Utf8(kUpdateFolderDialogName));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  return chosen.first();
}

}  // namespace

void DescribeAppOptions(QCommandLineParser& parser) {
  parser.setApplicationDescription(Utf8(msg::kAppDescription));
  parser.addOption(QCommandLineOption(QStringList{kPortOption}, Utf8(msg::kPortOptionHelp), "PATH"));
  parser.addOption(QCommandLineOption(QStringList{"h", kHelpOption}, Utf8(msg::kHelpOptionHelp)));
  parser.addOption(QCommandLineOption(QStringList{kVersionOption}, Utf8(msg::kVersionOptionHelp)));
  parser.addPositionalArgument("FOLDER", Utf8(msg::kFolderArgumentHelp), "[FOLDER]");
}

QString AppHelpText() {
  QCommandLineParser parser;
  DescribeAppOptions(parser);
  return parser.helpText();
}

std::optional<AppArgs> ParseAppArgs(const std::vector<std::string>& args, std::string* error) {
  QCommandLineParser parser;
  DescribeAppOptions(parser);
  if (!parser.parse(ArgumentList(args))) {
    *error = parser.errorText().toStdString();
    return std::nullopt;
  }
  AppArgs parsed;
  parsed.help = parser.isSet(kHelpOption);
  if (parser.isSet(kPortOption)) {
    const QStringList ports = parser.values(kPortOption);
    if (ports.size() > 1) {
      *error = std::string(msg::kPortTwice);
      return std::nullopt;
    }
    if (ports.first().isEmpty()) {
      *error = std::string(msg::kPortNeedsPath);
      return std::nullopt;
    }
    parsed.port = ports.first().toLocal8Bit().toStdString();
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.size() > 1) {
    *error = FillSlots(msg::kOneFolderAtMost, {{"{count}", std::to_string(positional.size())}});
    return std::nullopt;
  }
  if (!positional.isEmpty()) {
    if (positional.first().isEmpty()) {
      *error = std::string(msg::kFolderArgumentEmpty);
      return std::nullopt;
    }
    parsed.folder = positional.first().toLocal8Bit().toStdString();
  }
  return parsed;
}

bool HoldsUpdateFiles(const std::string& folder) {
  std::error_code error;
  for (const char* name : {kFirmwareFile, kLoaderFile, kSoundFile}) {
    if (fs::exists(fs::path(folder) / name, error)) return true;
  }
  return false;
}

SettledFolder SettleUpdateFolder(const AppArgs& args, QSettings& settings, QWidget* parent) {
  if (!args.folder.empty()) {
    if (std::optional<std::string> error = CheckFolder(args.folder)) return {{}, std::move(error)};
    return {args.folder, std::nullopt};
  }
  if (HoldsUpdateFiles(".")) return {};
  const QString remembered = settings.value(kUpdateFolderKey).toString();
  const QString start = !remembered.isEmpty() && QDir(remembered).exists() ? remembered : QDir::currentPath();
  const std::optional<QString> chosen = AskUpdateFolder(start, parent);
  if (!chosen) return {};
  const QString absolute = QDir::cleanPath(QDir(*chosen).absolutePath());
  const std::string folder = absolute.toLocal8Bit().toStdString();
  if (std::optional<std::string> error = CheckFolder(folder)) {
    // The folder went away between the choice and now: the window opens on
    // the current folder as it would have without the question.
    std::fprintf(stderr, "quorvan: %s\n", error->c_str());
    return {};
  }
  // Remembered as the system names it, links resolved.
  std::error_code error;
  const fs::path real = fs::canonical(folder, error);
  const std::string remembered_folder = error ? folder : real.string();
  settings.setValue(kUpdateFolderKey, QString::fromLocal8Bit(remembered_folder.c_str()));
  settings.sync();
  return {remembered_folder, std::nullopt};
}

SessionLink StartUp(CLedrithDlg& dialog, const AppArgs& args, platform::System& system) {
  return StartSession(system, dialog.Controller(),
                      args.port.empty() ? std::nullopt : std::optional<std::string>(args.port));
}

int CLedrithApp::Run(int argc, char** argv) {
  QCoreApplication::setApplicationName("quorvan");
  if (WantsOption(argc, argv, kHelpOption)) {
    // Help needs no display; the running application names the program in
    // the usage line.
    QCoreApplication core(argc, argv);
    std::fputs(AppHelpText().toLocal8Bit().constData(), stdout);
    return 0;
  }
  if (WantsOption(argc, argv, kVersionOption)) {
    std::printf("quorvan %s\n", QUORVAN_VERSION);
    return 0;
  }
  if (auto message = MissingDisplayMessage([](const char* name) { return std::getenv(name); })) {
    std::fputs(message->c_str(), stderr);
    return kExitNoDisplay;
  }
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setWindowIcon(ApplicationIcon());

  std::string error;
  const std::optional<AppArgs> args = ParseAppArgs(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!args) {
    std::fprintf(stderr, "quorvan: %s\n\n%s", error.c_str(), AppHelpText().toLocal8Bit().constData());
    return kExitUsage;
  }
  QSettings settings(kSettingsOrganization, kSettingsApplication);
  const SettledFolder folder = SettleUpdateFolder(*args, settings);
  if (folder.error) {
    std::fprintf(stderr, "quorvan: %s\n", folder.error->c_str());
    return kExitNoFolder;
  }

  CLedrithDlg dialog;
  platform::System& system = platform::ThisSystem();
  SessionLink link = StartUp(dialog, *args, system);
  link.update_folder = folder.folder;
  dialog.SetDetectorLink(std::move(link), &system);
  dialog.exec();  // the opening sequence runs as the window is first shown
  return 0;
}

}  // namespace quorvan
