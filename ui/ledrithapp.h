#pragma once
// CLedrithApp: where the desktop program starts. It builds the main window,
// runs the start-up step (port discovery and, on Linux, the doctor's advice in
// place of a driver installer), runs the window modally and ends when it closes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"
#include "ui/ledrithdlg.h"

class QCommandLineParser;
class QSettings;
class QString;
class QWidget;

namespace quorvan {

struct AppArgs {
  // --port PATH: the detector's device (a simulator's pty, say); discovery is
  // skipped and the path is entered in the window's port table.
  std::string port;
  // FOLDER: where the update files and the sound tool are looked for, in
  // place of the current folder. Empty: not given.
  std::string folder;
  bool help = false;
};

// Our options and FOLDER, for parsing and for the generated --help.
void DescribeAppOptions(QCommandLineParser& parser);
QString AppHelpText();

// Our own options (without the program's name); by the time this runs Qt has
// taken its own (-platform ...). Every option takes "--opt VALUE" and
// "--opt=VALUE".
std::optional<AppArgs> ParseAppArgs(const std::vector<std::string>& args, std::string* error);

// Where the chosen update folder is remembered: QSettings(kSettingsOrganization,
// kSettingsApplication), that is ~/.config/quorvan/quorvan.conf on Linux.
inline constexpr const char* kSettingsOrganization = "quorvan";
inline constexpr const char* kSettingsApplication = "quorvan";
inline constexpr const char* kUpdateFolderKey = "UpdateFolder";

inline constexpr std::string_view kUpdateFolderDialogName = "updateFolderDialog";

// Whether `folder` holds at least one of the three update files.
bool HoldsUpdateFiles(const std::string& folder);

// The folder the update files are read from, settled before the window opens
// and handed to the session (SessionLink::update_folder). The process's
// current folder is never changed.
struct SettledFolder {
  std::string folder;               // empty: the current folder
  std::optional<std::string> error;  // why FOLDER cannot be used; the program ends
};

// With FOLDER given, that folder, or the message why it cannot be used.
// Without FOLDER, and with none of the update files in the current folder, a
// folder dialog asks for the folder holding them, opening where the last
// choice was made (remembered in `settings`); the choice is remembered and
// used, cancelling leaves the current folder. GUI thread.
SettledFolder SettleUpdateFolder(const AppArgs& args, QSettings& settings, QWidget* parent = nullptr);

// The session's start-up for `dialog` (StartSession), with the port given
// by --port. Without it, discovery runs here once (which also sets the port
// settings) and again in the opening sequence, as the original did.
// `system` for tests: where discovery, the doctor and the watch look; it
// outlives the window.
SessionLink StartUp(CLedrithDlg& dialog, const AppArgs& args, platform::System& system = platform::ThisSystem());

class CLedrithApp {
 public:
  // The whole program; returns the exit status.
  int Run(int argc, char** argv);
};

}  // namespace quorvan
