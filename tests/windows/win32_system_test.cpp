#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/port_table.h"
#include "comm/win32/wide_text.h"
#include "platform/win32/win32_system.h"

namespace quorvan::platform {
namespace {

// Trial opens from a table: "\\.\COM7" held, "COM9" missing, the rest open.
PortOpenTrial Trial(const std::string& path) {
  if (path == "\\\\.\\COM7") return PortOpenTrial::kHeld;
  if (path == "COM9" || path == "\\\\.\\COM9") return PortOpenTrial::kMissing;
  return PortOpenTrial::kOpens;
}

TEST(WindowsSystem, DoctorFactsFromTheDeviceWalkAndTrialOpens) {
  const std::vector<DetectorPortName> ports = {{5, "STMicroelectronics Virtual COM Port (COM5)", "3571A0B1"},
                                               {7, "USB Serial Device (COM7)", ""}};
  const std::vector<AttachedDetector> attached = {{true, 5, 0}, {true, 7, 0}};
  const DoctorFacts facts = WindowsDoctorFacts(ports, attached, std::string("com5"), Trial, "");
  EXPECT_EQ(facts.host, HostSystem::Windows);
  EXPECT_TRUE(facts.usb_detector_present);
  ASSERT_EQ(facts.ports.size(), 3u);
  EXPECT_EQ(facts.ports[0].path, "\\\\.\\COM5");
  EXPECT_EQ(facts.ports[0].number, 5);
  EXPECT_TRUE(facts.ports[0].holders.empty());
  EXPECT_EQ(facts.ports[1].number, 7);
  EXPECT_EQ(facts.ports[1].holders, std::vector<std::string>{"another program"});
  EXPECT_EQ(PortProblem(facts.ports[1]).code, ErrorCode::Busy);
  // The given port keeps the user's spelling, and is known for the detector's.
  EXPECT_EQ(facts.ports[2].path, "com5");
  EXPECT_EQ(facts.ports[2].number, 5);
  EXPECT_TRUE(facts.ports[2].given);
  EXPECT_EQ(facts.ports[2].usb_ids, std::string(kDetectorUsbIds));
}

TEST(WindowsSystem, DetectorWithoutWorkingDriver) {
  const DoctorFacts facts = WindowsDoctorFacts({}, {{false, 0, 28}}, std::string("COM9"), Trial, "C:\\q\\x.exe");
  EXPECT_TRUE(facts.usb_detector_present);
  EXPECT_EQ(facts.detector_problem_code, 28u);
  EXPECT_EQ(facts.driver_installer, "C:\\q\\x.exe");
  ASSERT_EQ(facts.ports.size(), 1u);
  EXPECT_FALSE(facts.ports[0].exists);
  EXPECT_TRUE(facts.ports[0].usb_ids.empty());
  EXPECT_EQ(PortProblem(facts.ports[0]).code, ErrorCode::NotFound);
}

// The real walk and trial opens under wine: no crash, a port that is not
// there is said to be missing, and a folder to be no serial device.
TEST(WindowsSystem, RealSystemAnswers) {
  System& system = ThisSystem();
  for (const DetectorPort& port : system.DetectorPorts()) {
    EXPECT_GT(port.number, 0);
    EXPECT_EQ(port.path, ComPortPath(port.number));
  }
  const DoctorFacts facts = system.HostFacts(std::string("COM249"));
  ASSERT_FALSE(facts.ports.empty());
  EXPECT_TRUE(facts.ports.back().given);
  EXPECT_FALSE(facts.ports.back().exists);
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const DoctorFacts folder = system.HostFacts(Utf8FromWide(temp));
  ASSERT_FALSE(folder.ports.empty());
  EXPECT_TRUE(folder.ports.back().exists);
  EXPECT_FALSE(folder.ports.back().is_tty);
  EXPECT_NE(system.MakeSerialPort(), nullptr);
}

// Every way of naming one COM port is that port; a file or folder is itself
// in any letter case, and never a port.
TEST(WindowsSystem, TwoNamesOfOnePortAreTheSamePort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"COM7", "com7", true},
      {"COM7", "\\\\.\\COM7", true},
      {"COM7:", "COM7", true},
      {"\\\\.\\com12", "COM12:", true},
      {"\\\\?\\COM7", "COM7", true},
      {"COM7", "COM8", false},
      {"COM7", "COM17", false},
      {"C:\\Temp\\x", "c:\\temp\\X", true},
      {"C:\\Temp\\..\\x", "C:\\x", true},
      {"C:\\x", "C:\\y", false},
      {"C:\\COM7x", "COM7", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SamePort(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SamePort(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

// Ctrl-C and Ctrl-Break reach the watcher as SIGINT and SIGTERM (their Linux
// numbers, so the exit codes are the same), on its own thread.
TEST(WindowsSystem, ConsoleEventsAreStopSignals) {
  EXPECT_STREQ(SignalName(2), "Ctrl-C");
  EXPECT_STREQ(SignalName(15), "Ctrl-Break");
  EXPECT_STREQ(SignalName(1), "the console closing");
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<int> seen;
  {
    StopSignalWatch watch([&](int signo) {
      std::lock_guard lock(mutex);
      seen.push_back(signo);
      arrived.notify_one();
    });
    // As Windows calls it: on a thread of its own. (A headless wine gives a
    // test no console whose events could be raised.)
    std::thread([] { EXPECT_TRUE(HandleConsoleEvent(CTRL_C_EVENT)); }).join();
    std::thread([] { EXPECT_TRUE(HandleConsoleEvent(CTRL_BREAK_EVENT)); }).join();
    EXPECT_FALSE(HandleConsoleEvent(12345));
    std::unique_lock lock(mutex);
    EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 15}));
  // Once the watch has gone, events are left to Windows' own handling.
  EXPECT_FALSE(HandleConsoleEvent(CTRL_C_EVENT));
}

}  // namespace
}  // namespace quorvan::platform
