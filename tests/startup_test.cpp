/*
 * Checks the Windows start-up helpers. InstallerPath builds the driver installer's path beside the
 * program from an architecture code. RunDriverStartup is driven through injected discovery,
 * installer-start and pause callbacks on a FakeLink session, and each case checks whether the
 * installer was started, whether the pause came and which port settings the session ends with.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/startup.h"
#include "comm/comm.h"
#include "device/session.h"
#include "support/fake_link.h"

namespace quorvan {
namespace {

// The folder is the text before the last backslash, joined to the installer name with one
// backslash, so a path ending in a backslash gets no double one; among these codes only 9 picks
// the amd64 installer.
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

using Session = testing::FakeLink;

// The Windows start-up: the installer only when no detector is found, then
// the pause, whether or not the installer could be started; without an
// installer beside the program, neither.
TEST(Startup, DriverInstallerAndPauseOnlyWithoutADetector) {
  const std::string dpinst = "C:\\Tools\\dpinst_amd64.exe";
  struct Case {
    const char* what;
    int32_t found;
    std::string installer;
    Error start_result;
    bool started;
    int pauses;
  };
  const Case cases[] = {
      {"detector found", 5, dpinst, Ok(), false, 0},
      {"discovery failed: port 1 is tried, nothing installed", 1, dpinst, Ok(), false, 0},
      {"no detector", 0, dpinst, Ok(), true, 1},
      {"no detector, installer gone when started", 0, dpinst, MakeError(ErrorCode::NotFound, "start dpinst"), false, 1},
      {"no detector, no installer beside the program", 0, "", Ok(), false, 0},
  };
  for (const Case& c : cases) {
    Session s;
    // Seeded with other values so a case that finds nothing can show they were left alone.
    s.session.port_settings = {3, 9600};
    std::vector<std::string> starts;
    std::vector<std::chrono::milliseconds> pauses;
    // Discovery answers "COM" plus the number, e.g. "COM5", or an empty string for no detector;
    // outcome.port is that number, or 0 when empty.
    const DriverStartup outcome = RunDriverStartup(
        s.session, [&] { return c.found > 0 ? "COM" + std::to_string(c.found) : std::string(); }, c.installer,
        [&](const std::string& path) {
          starts.push_back(path);
          return c.start_result;
        },
        [&](std::chrono::milliseconds ms) { pauses.push_back(ms); });
    EXPECT_EQ(outcome.port, c.found) << c.what;
    EXPECT_EQ(outcome.installer_started, c.started) << c.what;
    EXPECT_EQ(outcome.installer_error.code, c.start_result.code) << c.what;
    // The start callback runs only when nothing was found and a path was given; a failed start
    // still leads to the single 5000 ms pause.
    const bool tried = c.found == 0 && !c.installer.empty();
    EXPECT_EQ(starts, tried ? std::vector<std::string>{c.installer} : std::vector<std::string>{}) << c.what;
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, std::chrono::milliseconds(5000))) << c.what;
    // A found port is set at 115200, e.g. found 5 gives {5, 115200}; otherwise the seeded {3,
    // 9600} stays.
    const PortSettings expected = c.found > 0 ? PortSettings{c.found, 115200} : PortSettings{3, 9600};
    EXPECT_EQ(s.session.port_settings.port, expected.port) << c.what;
    EXPECT_EQ(s.session.port_settings.speed, expected.speed) << c.what;
  }
}

}  // namespace
}  // namespace quorvan
