/*
 * Checks Diagnose, which turns DoctorFacts into a DoctorReport whose findings each carry a
 * verdict, a subject and a text, and the functions built on it: DoctorLines and DoctorProblemLines
 * render findings, StartupAdvice picks what the window's log shows, PortProblem gives the list
 * command's error, and VerdictName names verdicts. Most tests start from the healthy Linux host of
 * HealthyHost and HealthyPort, change one fact per table row, and look for a finding by verdict,
 * subject and words through Has. The tables expect Clear to be false in every row that adds a
 * Problem and true where only notes or oks appear. Windows rows also check that no finding uses
 * Linux terms.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/doctor.h"

namespace quorvan {
namespace {

// A detector on /dev/ttyACM0 that nothing keeps us from using. Linux
// numbers no ports: the path is the port.
PortCheckFacts HealthyPort() {
  // can_open is left at its default, which the healthy rows treat as openable; rows set it false
  // to deny access.
  PortCheckFacts port;
  port.path = "/dev/ttyACM0";
  port.exists = true;
  port.is_tty = true;
  port.usb_ids = "0483:5740";
  port.group = "dialout";
  port.user_in_group = true;
  port.session_in_group = true;
  // true means the udev database flags this port, so a running ModemManager is no obstacle.
  port.modem_manager_ignores = true;
  return port;
}

DoctorFacts HealthyHost() {
  DoctorFacts facts;
  facts.ports = {HealthyPort()};
  facts.usb_detector_present = true;
  // A non-empty path means a rule is installed; clearing it gives the "no rule" note.
  facts.udev_rule = "/usr/lib/udev/rules.d/60-quorvan.rules";
  return facts;
}

// True if any finding has this verdict and subject and contains words as a substring of its text.
bool Has(const DoctorReport& report, Verdict verdict, const std::string& subject, const std::string& words) {
  for (const Finding& f : report.findings) {
    if (f.verdict == verdict && f.subject == subject && f.text.find(words) != std::string::npos) return true;
  }
  return false;
}

TEST(Doctor, EachObstacleIsNamedWithItsFix) {
  const std::string acm0 = "/dev/ttyACM0";
  struct Case {
    const char* name;
    std::function<void(DoctorFacts&)> change;
    Verdict verdict;
    std::string subject;
    std::string words;  // part of the finding's text
    bool clear;         // nothing stands in the way
  };
  // Each row applies one change to a fresh healthy host; clear says whether the report must still
  // count as Clear.
  const Case cases[] = {
      {"healthy", [](DoctorFacts&) {}, Verdict::Ok, acm0, "USB 0483:5740, the detector", true},
      {"healthy rule", [](DoctorFacts&) {}, Verdict::Ok, "system", "60-quorvan.rules", true},
      {"nothing attached", [](DoctorFacts& f) { f.ports.clear(); f.usb_detector_present = false; },
       Verdict::Problem, "system", "no detector is attached", false},
      {"no tty", [](DoctorFacts& f) { f.ports.clear(); }, Verdict::Problem, "system", "sudo modprobe cdc_acm",
       false},
      {"not in group", [](DoctorFacts& f) { f.ports[0].can_open = false; f.ports[0].user_in_group = false; },
       Verdict::Problem, acm0, "sudo usermod -aG dialout $USER", false},
      {"added, not logged in again",
       [](DoctorFacts& f) { f.ports[0].can_open = false; f.ports[0].session_in_group = false; },
       Verdict::Problem, acm0, "log out and in again (or run newgrp dialout", false},
      {"group has no access", [](DoctorFacts& f) { f.ports[0].can_open = false; }, Verdict::Problem, acm0,
       "its mode leaves the group out", false},
      {"no group", [](DoctorFacts& f) { f.ports[0].can_open = false; f.ports[0].group.clear(); },
       Verdict::Problem, acm0, "no group grants access", false},
      {"held", [](DoctorFacts& f) { f.ports[0].holders = {"minicom (pid 4242)"}; }, Verdict::Problem, acm0,
       "held by minicom (pid 4242). Fix: close that program", false},
      {"held by ModemManager", [](DoctorFacts& f) { f.ports[0].holders = {"ModemManager (pid 812)"}; },
       Verdict::Problem, acm0, "held by ModemManager (pid 812). Fix: install the udev rule", false},
      {"ModemManager not told",
       [](DoctorFacts& f) { f.modem_manager_running = true; f.ports[0].modem_manager_ignores = false; },
       Verdict::Problem, acm0, "sudo systemctl stop ModemManager", false},
      {"ModemManager told", [](DoctorFacts& f) { f.modem_manager_running = true; }, Verdict::Ok, acm0,
       "leaves this port alone", true},
      {"ModemManager, no udev database",
       [](DoctorFacts& f) { f.modem_manager_running = true; f.ports[0].modem_manager_ignores.reset(); },
       Verdict::Note, acm0, "cannot be read", true},
      {"ModemManager not told, stopped", [](DoctorFacts& f) { f.ports[0].modem_manager_ignores = false; },
       Verdict::Ok, acm0, "no other program", true},
      {"no rule", [](DoctorFacts& f) { f.udev_rule.clear(); }, Verdict::Note, "system",
       "copy packaging/60-quorvan.rules to /etc/udev/rules.d/", true},
      {"root", [](DoctorFacts& f) { f.running_as_root = true; }, Verdict::Note, "system", "running as root",
       true},
  };
  for (const Case& c : cases) {
    DoctorFacts facts = HealthyHost();
    // Applied to a fresh copy each time, so no row's change leaks into the next.
    c.change(facts);
    const DoctorReport report = Diagnose(facts);
    EXPECT_TRUE(Has(report, c.verdict, c.subject, c.words)) << c.name;
    EXPECT_EQ(report.Clear(), c.clear) << c.name;
  }
}

// Windows: the detector on COM 7, its findings in Windows' own terms.
TEST(Doctor, WindowsFindingsNameWindowsThings) {
  // A Windows subject joins the port number and the path it is opened by: "COM 7 (\\.\COM7)".
  const std::string com7 = "COM 7 (\\\\.\\COM7)";
  auto windows_host = [] {
    DoctorFacts facts;
    facts.host = HostSystem::Windows;
    PortCheckFacts port;
    port.path = "\\\\.\\COM7";
    port.number = 7;
    port.exists = true;
    port.is_tty = true;
    port.usb_ids = "0483:5740";
    facts.ports = {port};
    facts.usb_detector_present = true;
    return facts;
  };
  struct Case {
    const char* name;
    std::function<void(DoctorFacts&)> change;
    Verdict verdict;
    std::string subject;
    std::string words;
    bool clear;
  };
  const Case cases[] = {
      {"healthy", [](DoctorFacts&) {}, Verdict::Ok, com7, "USB 0483:5740, the detector", true},
      {"free", [](DoctorFacts&) {}, Verdict::Ok, com7, "no other program has it open", true},
      {"held", [](DoctorFacts& f) { f.ports[0].holders = {"another program"}; }, Verdict::Problem, com7,
       "another program has it open", false},
      {"no driver", [](DoctorFacts& f) { f.ports.clear(); f.detector_problem_code = 28; }, Verdict::Problem,
       "system", "no COM port: its driver is not installed or not working (Device Manager problem code 28)",
       false},
      {"no driver, installer beside",
       [](DoctorFacts& f) { f.ports.clear(); f.driver_installer = "C:\\Q\\dpinst_amd64.exe"; },
       Verdict::Problem, "system", "run the driver installer C:\\Q\\dpinst_amd64.exe as administrator", false},
      {"nothing attached", [](DoctorFacts& f) { f.ports.clear(); f.usb_detector_present = false; },
       Verdict::Problem, "system", "no detector is attached", false},
      {"given port missing",
       [](DoctorFacts& f) {
         // A default PortCheckFacts does not exist, so the given COM9 is reported missing with a
         // pointer to Device Manager.
         f.ports[0] = PortCheckFacts{};
         f.ports[0].path = "COM9";
         f.ports[0].number = 9;
         f.ports[0].given = true;
       },
       Verdict::Problem, "COM 9 (COM9)", "Device Manager (Ports (COM & LPT))", false},
      {"given port not the detector",
       [](DoctorFacts& f) {
         f.ports[0].given = true;
         f.ports[0].usb_ids.clear();
         // A given port with no USB ids and no detector on the bus: a note only, and the report
         // stays Clear.
         f.usb_detector_present = false;
       },
       Verdict::Note, com7, "not listed as the detector", true},
      {"given folder",
       [](DoctorFacts& f) {
         f.ports[0] = PortCheckFacts{};
         f.ports[0].path = "C:\\Updates";
         f.ports[0].given = true;
         f.ports[0].exists = true;
       },
       Verdict::Problem, "C:\\Updates", "not a serial device: the detector's port is a COM port", false},
  };
  for (const Case& c : cases) {
    DoctorFacts facts = windows_host();
    c.change(facts);
    const DoctorReport report = Diagnose(facts);
    EXPECT_TRUE(Has(report, c.verdict, c.subject, c.words)) << c.name;
    EXPECT_EQ(report.Clear(), c.clear) << c.name;
    for (const Finding& f : report.findings) {
      // None of these Linux words may appear in any finding text on Windows.
      for (const char* linux_word : {"udev", "dialout", "sudo", "/dev/", "ModemManager"}) {
        EXPECT_EQ(f.text.find(linux_word), std::string::npos) << c.name << ": " << f.text;
      }
    }
  }
}

TEST(Doctor, GivenPortIsCheckedForWhatItIs) {
  struct Case {
    const char* name;
    std::function<void(PortCheckFacts&)> change;
    Verdict verdict;
    std::string words;
    // A missing or non-tty port stops the checks before permission and holders, so no "you may
    // read and write it" line.
    bool further_checks;  // permission and holders were looked at too
  };
  const Case cases[] = {
      {"missing", [](PortCheckFacts& p) { p.exists = false; }, Verdict::Problem, "no such port", false},
      {"regular file", [](PortCheckFacts& p) { p.is_tty = false; }, Verdict::Problem, "not a serial device",
       false},
      {"pty", [](PortCheckFacts& p) { p.is_pty = true; p.usb_ids.clear(); }, Verdict::Ok, "pseudo-terminal",
       true},
      {"built-in serial port", [](PortCheckFacts& p) { p.usb_ids.clear(); }, Verdict::Problem,
       "not on USB", true},
      {"other USB device", [](PortCheckFacts& p) { p.usb_ids = "1a86:7523"; }, Verdict::Problem,
       "USB 1a86:7523 is another device", true},
  };
  for (const Case& c : cases) {
    DoctorFacts facts = HealthyHost();
    PortCheckFacts given = HealthyPort();
    given.path = "/tmp/port";
    // Number 0, as on Linux, where the path alone names the port.
    given.number = 0;
    given.given = true;
    c.change(given);
    facts.ports.push_back(given);
    const DoctorReport report = Diagnose(facts);
    EXPECT_TRUE(Has(report, c.verdict, "/tmp/port", c.words)) << c.name;
    EXPECT_EQ(Has(report, Verdict::Ok, "/tmp/port", "you may read and write it"), c.further_checks) << c.name;
    // Clear holds unless the row's finding is a Problem.
    EXPECT_EQ(report.Clear(), c.verdict != Verdict::Problem) << c.name;
  }
}

TEST(Doctor, GivenPortAloneDoesNotMakeAMissingDetectorAProblem) {
  // The simulator's pty, no detector on the bus: nothing stands in the way of
  // using the pty; the missing detector is worth a note only.
  DoctorFacts facts;
  PortCheckFacts pty = HealthyPort();
  pty.path = "/dev/pts/7";
  pty.number = 0;
  pty.given = true;
  pty.is_pty = true;
  pty.usb_ids.clear();
  facts.ports = {pty};
  // ModemManager runs, but it does not concern a pty, so no ModemManager problem is raised for
  // /dev/pts/7.
  facts.modem_manager_running = true;
  const DoctorReport report = Diagnose(facts);
  EXPECT_TRUE(Has(report, Verdict::Note, "system", "no detector is attached"));
  EXPECT_FALSE(Has(report, Verdict::Problem, "/dev/pts/7", "ModemManager"));
  EXPECT_TRUE(report.Clear());
}

TEST(Doctor, LinesNameSubjectAndVerdict) {
  DoctorFacts facts = HealthyHost();
  facts.ports[0].holders = {"minicom (pid 4242)"};
  const DoctorReport report = Diagnose(facts);
  const std::vector<std::string> lines = DoctorLines(report);
  // DoctorLines gives one line per finding, in finding order, as "subject: verdict: text".
  ASSERT_EQ(lines.size(), report.findings.size());
  EXPECT_EQ(lines[0], "/dev/ttyACM0: ok: USB 0483:5740, the detector");
  const std::vector<std::string> problems = DoctorProblemLines(report);
  ASSERT_EQ(problems.size(), 1u);
  // The ok lines are dropped, leaving only the held-port problem.
  EXPECT_EQ(problems[0], "/dev/ttyACM0: problem: held by minicom (pid 4242). Fix: close that program");
}

// The window's start-up advice is the doctor's: with no detector found, its
// problems and notes; with one found, only what stands in the way of that
// port, so a usable detector adds nothing to the log.
TEST(Doctor, StartupAdviceIsTheDoctorsFindings) {
  // All defaults: no ports and no detector on the bus.
  DoctorFacts nothing;
  DoctorFacts usable = HealthyHost();
  usable.udev_rule.clear();  // a note, which stands in nobody's way
  DoctorFacts held = HealthyHost();
  held.modem_manager_running = true;
  held.ports[0].holders = {"ModemManager (pid 812)"};
  held.ports[0].modem_manager_ignores = false;
  // A copy of held plus a second port that may not be opened; found names ACM1, so ACM0's
  // ModemManager lines stay out.
  DoctorFacts denied = held;  // the busy port is not the one found
  PortCheckFacts second = HealthyPort();
  second.path = "/dev/ttyACM1";
  second.can_open = false;
  second.user_in_group = false;
  denied.ports.push_back(second);
  DoctorFacts windows_held;
  windows_held.host = HostSystem::Windows;
  PortCheckFacts com7;
  com7.path = "\\\\.\\COM7";
  com7.number = 7;
  com7.exists = true;
  com7.is_tty = true;
  com7.usb_ids = "0483:5740";
  com7.holders = {"another program"};
  windows_held.ports = {com7};
  windows_held.usb_detector_present = true;
  struct Case {
    const char* what;
    const DoctorFacts& facts;
    std::string found;
    std::vector<std::string> lines;
  };
  // The same fix text follows both ModemManager lines for the held port.
  const std::string mm_fix =
      "install the udev rule that tells it to ignore USB 0483:5740 (the quorvan package does; or copy "
      "packaging/60-quorvan.rules to /etc/udev/rules.d/, then sudo udevadm control --reload-rules && sudo udevadm "
      "trigger), or stop it: sudo systemctl stop ModemManager";
  // With nothing found, the advice equals all of the report's problems and notes.
  const Case cases[] = {
      {"nothing attached", nothing, "", DoctorProblemLines(Diagnose(nothing))},
      {"found and usable", usable, "/dev/ttyACM0", {}},
      {"found, held by ModemManager", held, "/dev/ttyACM0",
       {"/dev/ttyACM0: problem: held by ModemManager (pid 812). Fix: " + mm_fix,
        "/dev/ttyACM0: problem: ModemManager is running and may seize the port to probe it for a modem. "
        "Fix: " + mm_fix}},
      {"found, no permission", denied, "/dev/ttyACM1",
       {"/dev/ttyACM1: problem: you may not open it: it belongs to the group dialout, which you are not "
        "in. Fix: sudo usermod -aG dialout $USER, then log out and in again"}},
      // Discovery names a Windows port as Windows does, the doctor as it is
      // opened: the two are one port.
      {"found on Windows", windows_held, "COM7",
       {"COM 7 (\\\\.\\COM7): problem: another program has it open (Windows denies access to it). Fix: close "
        "that program (another updater, a terminal program), then try again"}},
  };
  // found "COM7" matches the port opened as \\.\COM7, so its problem is the one shown.
  for (const Case& c : cases) EXPECT_EQ(StartupAdvice(c.facts, c.found), c.lines) << c.what;
  // Guards the first row: with nothing attached the advice is not empty.
  EXPECT_FALSE(StartupAdvice(nothing, "").empty());
}

// `quorvan-cli list` says why a port is unusable from the doctor's facts.
TEST(Doctor, PortProblemFromTheSameFacts) {
  struct Case {
    const char* what;
    std::function<void(PortCheckFacts&)> change;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {"usable", [](PortCheckFacts&) {}, ErrorCode::None, "success"},
      {"no node", [](PortCheckFacts& p) { p.exists = false; }, ErrorCode::NotFound,
       "open /dev/ttyACM0: no such port or file"},
      {"no access", [](PortCheckFacts& p) { p.can_open = false; }, ErrorCode::PermissionDenied,
       "open /dev/ttyACM0: permission denied (add yourself to group dialout, then log in again)"},
      {"held", [](PortCheckFacts& p) { p.holders = {"minicom (pid 4242)"}; }, ErrorCode::Busy,
       "open /dev/ttyACM0: busy (held by another program)"},
  };
  for (const Case& c : cases) {
    PortCheckFacts port = HealthyPort();
    c.change(port);
    // Each row changes one fact of a healthy port, so the error names that one obstacle.
    const Error problem = PortProblem(port);
    EXPECT_EQ(problem.code, c.code) << c.what;
    EXPECT_EQ(problem.Message(), c.message) << c.what;
  }
}

// These names are the verdict words inside every rendered line.
TEST(Doctor, VerdictNames) {
  EXPECT_STREQ(VerdictName(Verdict::Ok), "ok");
  EXPECT_STREQ(VerdictName(Verdict::Note), "note");
  EXPECT_STREQ(VerdictName(Verdict::Problem), "problem");
}

}  // namespace
}  // namespace quorvan
