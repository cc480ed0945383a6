// quorvan.exe's start-up: how the window finds its detector through the
// system the programs share, and the driver step when it finds none. The
// system is a stand-in that lists what each case needs; the driver installer
// is record_start.exe under the installer's name, so nothing real is started.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/doctor.h"
#include "app/win32/driver_installer.h"
#include "app/win32/programs.h"
#include "comm/discovery.h"
#include "comm/win32/setupapi_devices.h"
#include "platform/system.h"
#include "comm/win32/wide_text.h"
#include "ui/win32/detector_link.h"
#include "ui/win32/ledrith_window.h"

namespace quorvan::win32 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kRecordBound = 20s;

// The system as each case needs it: the friendly names it lists, and the
// doctor's facts, from which the status log's advice is worded.
class StandInSystem final : public platform::System {
 public:
  std::vector<std::string> names;
  DoctorFacts facts;
  int lists_asked = 0;
  int facts_asked = 0;

  std::unique_ptr<SerialPort> MakeSerialPort() override { return nullptr; }
  // As the Windows system finds it: the port the listed names give, as
  // Windows names it.
  std::string FindDetector() override {
    ++lists_asked;
    return FoundPortName({DeviceListStatus::kComplete, names});
  }
  std::vector<platform::DetectorPort> DetectorPorts() override { return {}; }
  DoctorFacts HostFacts(const std::optional<std::string>&) override {
    ++facts_asked;
    return facts;
  }
  platform::ProgramStart StartSoundTool(const std::string&) override { return {}; }
  std::unique_ptr<platform::DetectorWatch> WatchForDetector(const std::string&) override { return nullptr; }
  Error PortPresence(const std::string&) override { return Ok(); }
  Error AppendRecord(const std::string&, std::string_view) override { return Ok(); }
};

std::optional<std::string> WaitRecord(const fs::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + kRecordBound;
  for (;;) {
    if (fs::exists(record)) {
      std::ifstream in(record, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // Whole once its last line, the folder, is there.
      const std::string whole = text.str();
      if (whole.find("\nfolder ") != std::string::npos && whole.back() == '\n') return whole;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

class WindowStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("quorvan-window-startup-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    const fs::path stand_in = fs::path(WideFromUtf8(RunningExecutablePath())).parent_path() / "record_start.exe";
    ASSERT_TRUE(fs::exists(stand_in)) << stand_in;
    installer_ = folder_ / "dpinst_amd64.exe";
    fs::copy_file(stand_in, installer_, fs::copy_options::overwrite_existing);
    driver_.installer_path = Utf8FromWide(installer_.wstring());
    driver_.start_installer = [this](const std::string& path) {
      ++installer_starts_;
      return StartDriverInstaller(path);
    };
    driver_.pause = [this](std::chrono::milliseconds pause) { pauses_.push_back(pause); };
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path folder_;
  fs::path installer_;
  DriverStep driver_;
  int installer_starts_ = 0;
  std::vector<std::chrono::milliseconds> pauses_;
  StandInSystem system_;
  CLedrithWindow window_{MakeSerialPort()};
};

TEST_F(WindowStartUp, AFoundDetectorIsOpenedUnderItsComNumberWithoutTheDriverStep) {
  system_.names = {"Communications Port (COM1)", "STMicroelectronics Virtual COM Port (COM7)"};
  system_.facts.host = HostSystem::Windows;
  DetectorController& controller = window_.Controller();
  const SessionLink link = StartSession(system_, controller, std::nullopt, &driver_);

  EXPECT_EQ(installer_starts_, 0);
  EXPECT_TRUE(pauses_.empty());
  ASSERT_TRUE(link.find_port);
  EXPECT_EQ(link.find_port(), "COM7");
  EXPECT_EQ(controller.Session().port_settings.port, 7);
  EXPECT_EQ(controller.Ports().PathOf(7), std::optional<std::string>("COM7"));
  EXPECT_EQ(system_.facts_asked, 1);  // the doctor's advice, also when all is well
  EXPECT_FALSE(fs::exists(fs::path(installer_) += ".record"));
}

TEST_F(WindowStartUp, NoDetectorStartsTheInstallerSilentAndHiddenAndPausesFiveSeconds) {
  system_.names = {"Communications Port (COM1)"};
  system_.facts.host = HostSystem::Windows;
  system_.facts.driver_installer = driver_.installer_path;
  DetectorController& controller = window_.Controller();
  const SessionLink link = StartSession(system_, controller, std::nullopt, &driver_);

  EXPECT_EQ(installer_starts_, 1);
  EXPECT_EQ(pauses_, std::vector<std::chrono::milliseconds>{5000ms});
  const std::optional<std::string> record = WaitRecord(fs::path(installer_) += ".record");
  ASSERT_TRUE(record) << "the installer was not started";
  EXPECT_NE(record->find("\nargument /S\nshow " + std::to_string(SW_HIDE) + "\n"), std::string::npos) << *record;
  EXPECT_EQ(link.find_port(), "");
  // What the doctor finds stands in the status log.
  EXPECT_EQ(system_.facts_asked, 1);
  EXPECT_EQ(link.startup_lines, StartupAdvice(system_.facts, ""));
  EXPECT_FALSE(link.startup_lines.empty());
}

// As the zip comes: no installer beside the program (this test's folder has
// none). Nothing is started and the window is not held up.
TEST_F(WindowStartUp, WithoutAnInstallerBesideTheProgramTheDriverStepIsSkipped) {
  ASSERT_FALSE(fs::exists(fs::path(WideFromUtf8(DriverInstallerPath()))));
  system_.names = {"Communications Port (COM1)"};
  system_.facts.host = HostSystem::Windows;
  const DriverStep installed = InstalledDriverStep();
  EXPECT_EQ(installed.installer_path, "");
  DetectorController& controller = window_.Controller();
  const auto started = std::chrono::steady_clock::now();
  const SessionLink link = StartSession(system_, controller, std::nullopt, &installed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kDriverInstallPause);
  EXPECT_EQ(link.find_port(), "");
  EXPECT_EQ(link.startup_lines, StartupAdvice(system_.facts, ""));
}

TEST_F(WindowStartUp, AGivenPortSkipsDiscoveryAndTheDriverStep) {
  system_.names = {"STMicroelectronics Virtual COM Port (COM3)"};
  for (const char* given : {"COM7", "\\\\.\\COM7", "com7", "COM7:"}) {
    CLedrithWindow window(MakeSerialPort());
    DetectorController& controller = window.Controller();
    const SessionLink link = StartSession(system_, controller, std::string(given), &driver_);
    ASSERT_TRUE(link.find_port) << given;
    EXPECT_EQ(link.find_port(), given) << given;
    EXPECT_EQ(controller.Ports().PathOf(7), std::optional<std::string>(given)) << given;
    EXPECT_TRUE(link.startup_lines.empty()) << given;
  }
  EXPECT_EQ(system_.lists_asked, 0);
  EXPECT_EQ(system_.facts_asked, 0);
  EXPECT_EQ(installer_starts_, 0);
  EXPECT_TRUE(pauses_.empty());
}

}  // namespace
}  // namespace quorvan::win32
