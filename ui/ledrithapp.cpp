#include "ui/ledrithapp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/doctor.h"
#include "app/posix/host_probe.h"
#include "app/startup.h"
#include "comm/discovery.h"
#include "ui/display_check.h"
#include "ui/small_dialogs.h"

namespace quorvan {
namespace {

constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 1;

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

}  // namespace

std::optional<AppArgs> ParseAppArgs(const std::vector<std::string>& args, std::string* error) {
  AppArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      parsed.help = true;
    } else if (a == "--port") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = "--port needs a PATH";
        return std::nullopt;
      }
      parsed.port = args[++i];
    } else if (a.rfind("--port=", 0) == 0 && a.size() > 7) {
      parsed.port = a.substr(7);
    } else {
      *error = "unknown argument \"" + a + "\"";
      return std::nullopt;
    }
  }
  return parsed;
}

DetectorLinkSetup StartUp(CLedrithDlg& dialog, const AppArgs& args, const DoctorSystem& system) {
  DetectorLinkSetup link;
  if (!args.port.empty()) {
    const std::optional<uint8_t> number = dialog.Ports().Enter(args.port);
    if (!number) {
      link.find_port = [] { return int32_t{0}; };
      link.startup_lines.push_back("open " + args.port + ": no free port number");
      return link;
    }
    link.find_port = [n = int32_t{*number}] { return n; };
    return link;
  }
  auto devices = std::make_shared<SysfsDeviceList>(dialog.Ports(), system.roots);
  link.find_port = [devices] { return FindDetectorPort(*devices); };
  LinuxHostProbe probe(dialog.Ports(), system.roots);
  const StartupOutcome outcome = RunStartup(dialog.Session(), link.find_port, probe);
  link.startup_lines = outcome.log_lines;
  if (outcome.port == 0) {
    // The one voice on why there is no detector, as `quorvan-cli doctor`
    // words it.
    const DoctorReport report = Diagnose(GatherDoctorFacts(dialog.Ports(), system, DoctorUser::Current(), std::nullopt));
    link.startup_lines = DoctorProblemLines(report);
  }
  return link;
}

int CLedrithApp::Run(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(kAppUsage.data(), stdout);
    return 0;
  }
  if (auto message = MissingDisplayMessage([](const char* name) { return std::getenv(name); })) {
    std::fputs(message->c_str(), stderr);
    return kExitNoDisplay;
  }
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("quorvan");
  QApplication::setWindowIcon(ApplicationIcon());

  std::string error;
  const std::optional<AppArgs> args = ParseAppArgs(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!args) {
    std::fprintf(stderr, "quorvan: %s\n%s", error.c_str(), kAppUsage.data());
    return kExitUsage;
  }

  CLedrithDlg dialog;
  dialog.SetDetectorLink(StartUp(dialog, *args));
  dialog.exec();  // the opening sequence runs as the window is first shown
  return 0;
}

}  // namespace quorvan
