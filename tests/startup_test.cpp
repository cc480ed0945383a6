#include <gtest/gtest.h>

#include <memory>

#include "app/startup.h"
#include "comm/comm.h"
#include "device/session.h"
#include "support/fake_serial_port.h"

namespace quorvan {
namespace {

TEST(Startup, InstallerByArchitectureBesideTheProgram) {
  struct Case {
    const char* exe;
    uint16_t architecture;
    const char* installer;
  };
  const Case cases[] = {
      {"C:\\Tools\\Updater\\app.exe", 9, "C:\\Tools\\Updater\\dpinst_amd64.exe"},
      {"C:\\Tools\\Updater\\app.exe", 0, "C:\\Tools\\Updater\\dpinst_x86.exe"},
      {"C:\\Tools\\Updater\\app.exe", 6, "C:\\Tools\\Updater\\dpinst_x86.exe"},
      {"C:\\Tools\\Updater\\app.exe", 12, "C:\\Tools\\Updater\\dpinst_x86.exe"},
      {"app.exe", 9, "\\dpinst_amd64.exe"},  // no backslash: empty folder
      {"C:\\app.exe", 0, "C:\\dpinst_x86.exe"},
      {"\\\\server\\share\\dir\\", 9, "\\\\server\\share\\dir\\dpinst_amd64.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerPath(c.exe, c.architecture), c.installer) << c.exe;
  EXPECT_EQ(kInstallerParameters, "/S");
}

class FixedProbe final : public HostProbe {
 public:
  explicit FixedProbe(HostFacts facts) : facts_(std::move(facts)) {}
  HostFacts Probe() override { return facts_; }

 private:
  HostFacts facts_;
};

struct Session {
  PortTable ports;
  CComm comm{std::make_unique<testing::FakeSerialPort>(), ports};
  DetectorSession session{comm, ports};
};

const std::string kModemManager =
    "ModemManager is running and may seize the detector's port: stop it (sudo systemctl stop ModemManager) "
    "or have it ignore USB 0483:5740 (udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\").";
const std::string kGroup =
    "You are not in the group dialout that may use serial ports: sudo usermod -aG dialout $USER, then log in again.";

TEST(Startup, TellsWhatStandsInTheWayInsteadOfInstalling) {
  struct Case {
    const char* what;
    int32_t found;
    HostFacts facts;
    std::vector<std::string> lines;
  };
  const DetectorPortFacts busy{1, "/dev/ttyACM0", MakeError(ErrorCode::Busy, "open /dev/ttyACM0"),
                               "ModemManager (pid 812)"};
  // As the platform reports a port the user may not open: with its hint.
  const DetectorPortFacts denied{2, "/dev/ttyACM1",
                                 MakeError(ErrorCode::PermissionDenied, "open /dev/ttyACM1", "",
                                           "add yourself to group dialout, then log in again"),
                                 ""};
  const Case cases[] = {
      // With no detector the doctor's findings are the advice, and nothing here repeats them.
      {"nothing attached", 0, {}, {}},
      {"attached without a tty, not in dialout, ModemManager",
       0,
       {.usb_detector_present = true, .ports = {}, .missing_serial_group = "dialout", .modem_manager_running = true},
       {}},
      {"found and usable", 1, {.usb_detector_present = true, .ports = {{1, "/dev/ttyACM0", {}, ""}}, .missing_serial_group = {}, .modem_manager_running = false}, {}},
      {"found, held by ModemManager",
       1,
       {.usb_detector_present = true, .ports = {busy}, .missing_serial_group = {}, .modem_manager_running = true},
       {"COM 1 (/dev/ttyACM0): open /dev/ttyACM0: busy (held by another program), held by ModemManager (pid 812)",
        kModemManager}},
      {"found, no permission",
       2,
       {.usb_detector_present = true, .ports = {busy, denied}, .missing_serial_group = "dialout", .modem_manager_running = false},
       {"COM 2 (/dev/ttyACM1): open /dev/ttyACM1: permission denied (add yourself to group dialout, then log in "
        "again)",
        kGroup}},
  };
  for (const Case& c : cases) {
    Session s;
    FixedProbe probe(c.facts);
    const StartupOutcome outcome = RunStartup(s.session, [&] { return c.found; }, probe);
    EXPECT_EQ(outcome.port, c.found) << c.what;
    EXPECT_EQ(outcome.log_lines, c.lines) << c.what;
    EXPECT_EQ(s.session.port_settings.port, c.found) << c.what;
  }
}

// The Windows start-up: the installer only when no detector is found, then
// the pause, whether or not the installer could be started.
TEST(Startup, DriverInstallerAndPauseOnlyWithoutADetector) {
  struct Case {
    const char* what;
    int32_t found;
    Error start_result;
    bool started;
    int pauses;
  };
  const Case cases[] = {
      {"detector found", 5, Ok(), false, 0},
      {"discovery failed: port 1 is tried, nothing installed", 1, Ok(), false, 0},
      {"no detector", 0, Ok(), true, 1},
      {"no detector, installer missing", 0, MakeError(ErrorCode::NotFound, "start dpinst"), false, 1},
  };
  const std::string installer = "C:\\Tools\\dpinst_amd64.exe";
  for (const Case& c : cases) {
    Session s;
    s.session.port_settings = {3, 9600};
    std::vector<std::string> starts;
    std::vector<std::chrono::milliseconds> pauses;
    const DriverStartup outcome = RunDriverStartup(
        s.session, [&] { return c.found; }, installer,
        [&](const std::string& path) {
          starts.push_back(path);
          return c.start_result;
        },
        [&](std::chrono::milliseconds ms) { pauses.push_back(ms); });
    EXPECT_EQ(outcome.port, c.found) << c.what;
    EXPECT_EQ(outcome.installer_started, c.started) << c.what;
    EXPECT_EQ(outcome.installer_error.code, c.start_result.code) << c.what;
    EXPECT_EQ(starts, c.found == 0 ? std::vector<std::string>{installer} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, std::chrono::milliseconds(5000))) << c.what;
    const PortSettings expected = c.found > 0 ? PortSettings{c.found, 115200} : PortSettings{3, 9600};
    EXPECT_EQ(s.session.port_settings.port, expected.port) << c.what;
    EXPECT_EQ(s.session.port_settings.speed, expected.speed) << c.what;
  }
}

}  // namespace
}  // namespace quorvan
