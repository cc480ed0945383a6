#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "comm/comm.h"
#include "comm/discovery.h"
#include "comm/linux/sysfs_devices.h"
#include "platform/linux/linux_system.h"
#include "device/opening.h"
#include "device/session.h"
#include "support/fake_link.h"

namespace quorvan {
namespace {
namespace fs = std::filesystem;

const std::string kDriver = "STMicroelectronics Virtual COM Port";

TEST(FindDetectorPort, FriendlyNameCases) {
  struct Case {
    const char* what;
    DeviceNameList devices;
    int32_t port;
  };
  const std::string long_name(700, 'a');
  const Case cases[] = {
      {"first device skipped", {.names = {"Communications Port (COM1)", kDriver + " (COM5)"}}, 5},
      {"two digits", {.names = {kDriver + " (COM12)"}}, 12},
      {"port 1", {.names = {kDriver + " (COM1)"}}, 1},
      {"four digits fit", {.names = {kDriver + " (COM1234)"}}, 1234},
      {"first match wins", {.names = {kDriver + " (COM7)", kDriver + " (COM4)"}}, 7},
      {"case-sensitive", {.names = {"stmicroelectronics virtual com port (COM3)"}}, 0},
      {"no device", {}, 0},
      {"ends at marker", {.names = {kDriver + " (COM"}}, 0},
      {"no marker", {.names = {kDriver}}, 0},
      {"no digits", {.names = {kDriver + " (COMx)"}}, 0},
      {"match stops the walk at 0", {.names = {kDriver + " (COM)", kDriver + " (COM4)"}}, 0},
      {"leading space and sign", {.names = {kDriver + " (COM +9)"}}, 9},
      {"digits then text", {.names = {kDriver + " (COM3a)"}}, 3},
      {"long names", {.names = {long_name, long_name + kDriver + " (COM6)"}}, 6},
      {"name ends at its zero", {.names = {std::string("STMicro\0electronics", 19) + " Virtual COM Port (COM8)"}}, 0},
      {"no list", {.status = DeviceListStatus::kNoList, .names = {kDriver + " (COM5)"}}, 1},
      {"walk error, no match", {.status = DeviceListStatus::kWalkError, .names = {"Mouse"}}, 1},
      {"walk error after a match", {.status = DeviceListStatus::kWalkError, .names = {kDriver + " (COM6)"}}, 6},
      // A port text longer than five characters: no number is made up from
      // it, and nothing is read past the text.
      {"five digits", {.names = {kDriver + " (COM12345)"}}, 0},
      {"text after the parenthesis, five in all", {.names = {kDriver + " (COM5) #2"}}, 5},
      {"text after the parenthesis, six in all", {.names = {kDriver + " (COM5) #12"}}, 0},
      {"huge number", {.names = {kDriver + " (COM99999999999999999999)"}}, 0},
      {"sign only", {.names = {kDriver + " (COM-)"}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDetectorPort(c.devices), c.port) << c.what;
    // The session is handed the port as Windows names it, or nothing.
    EXPECT_EQ(FoundPortName(c.devices), c.port > 0 ? "COM" + std::to_string(c.port) : "") << c.what;
  }
}

TEST(FindDetectorPort, CountsCharactersNotBytes) {
  // Five characters, seven bytes: the number is read and the last character,
  // a two-byte one, is dropped whole.
  EXPECT_EQ(PortNumberFromName(kDriver + " (COM42 \u00e9"), 42);
  EXPECT_EQ(PortNumberFromName(kDriver + " (COM42\u00e9\u00e9\u00e9\u00e9"), 0);
}

using Session = testing::FakeLink;

TEST(DiscoverDetectorPort, SetsPortSettingsOnlyWhenFound) {
  Session s;
  s.session.port_settings = {3, 9600};
  EXPECT_EQ(DiscoverDetectorPort(s.session, [] { return std::string(); }), 0);
  EXPECT_EQ(DiscoverDetectorPort(s.session, {}), 0);
  EXPECT_EQ(s.session.port_settings.port, 3);
  EXPECT_EQ(s.session.port_settings.speed, 9600);
  // The port found is entered in the session's table; its number is the
  // port setting, and names the port again.
  EXPECT_EQ(DiscoverDetectorPort(s.session, [] { return std::string("COM7"); }), 7);
  EXPECT_EQ(s.session.port_settings.port, 7);
  EXPECT_EQ(s.session.port_settings.speed, 115200);
  const int32_t acm4 = DiscoverDetectorPort(s.session, [] { return std::string("/dev/ttyACM4"); });
  ASSERT_GT(acm4, 0);
  EXPECT_EQ(s.session.port_settings.port, acm4);
  EXPECT_EQ(s.session.ports.PathOf(static_cast<uint8_t>(acm4)), "/dev/ttyACM4");
  // With every number taken the port cannot be named: nothing is found.
  Session full;
  full.session.port_settings = {3, 9600};
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(full.session.ports.Enter("/tmp/port" + std::to_string(i)));
  EXPECT_EQ(DiscoverDetectorPort(full.session, [] { return std::string("/dev/ttyACM0"); }), 0);
  EXPECT_EQ(full.session.port_settings.port, 3);
}

// A small sysfs, /dev and /proc in a temp folder, laid out as the kernel does:
// /sys/class/tty/<tty> links into the device tree, <tty>/device links to the
// USB interface, whose parent holds idVendor and idProduct.
class SysfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvan-sysfs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    roots_ = {(root_ / "sys").string(), (root_ / "dev").string(), (root_ / "proc").string()};
    fs::create_directories(root_ / "sys/class/tty");
    fs::create_directories(root_ / "sys/bus/usb/devices");
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "proc");
    // The host controller has ids of its own; the walk must not take them.
    Write(root_ / "sys/devices/usb1/idVendor", "1d6b\n");
    Write(root_ / "sys/devices/usb1/idProduct", "0002\n");
    // A virtual terminal: no device behind it.
    fs::create_directories(root_ / "sys/devices/virtual/tty/tty0");
    fs::create_directory_symlink("../../devices/virtual/tty/tty0", root_ / "sys/class/tty/tty0");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // A USB device at usb1/<bus_port> with one interface carrying `tty`.
  void AddUsbTty(const std::string& bus_port, const std::string& vendor, const std::string& product,
                 const std::string& tty, bool make_node = true) {
    const fs::path device = root_ / "sys/devices/usb1" / bus_port;
    Write(device / "idVendor", vendor + "\n");
    Write(device / "idProduct", product + "\n");
    const fs::path tty_dir = device / (bus_port + ":1.0") / "tty" / tty;
    fs::create_directories(tty_dir);
    fs::create_directory_symlink("../../../" + bus_port + ":1.0", tty_dir / "device");
    fs::create_directory_symlink("../../devices/usb1/" + bus_port + "/" + bus_port + ":1.0/tty/" + tty,
                                 root_ / "sys/class/tty" / tty);
    fs::create_directory_symlink("../../../devices/usb1/" + bus_port, root_ / "sys/bus/usb/devices" / bus_port);
    if (make_node) Write(root_ / "dev" / tty, "");
  }

  // The system for the doctor: this tree, no udev database and no rules.
  DoctorSystem Where() const {
    DoctorSystem where;
    where.roots = roots_;
    where.udev_data = (root_ / "no-udev-data").string();
    where.rule_dirs = {};
    return where;
  }

  fs::path root_;
  SystemRoots roots_;
};

TEST_F(SysfsTree, ListsDetectorTtysByTheirPaths) {
  AddUsbTty("1-3", "0483", "5740", "ttyACM10");
  AddUsbTty("1-1", "0403", "6001", "ttyUSB0");  // another USB serial device
  AddUsbTty("1-2", "0483", "5740", "ttyACM2");
  AddUsbTty("1-4", "0483", "5740", "ttyACM255");
  SysfsDeviceList list(roots_);
  const std::vector<PortCandidate> candidates = list.Candidates();
  ASSERT_EQ(candidates.size(), 3u);
  // In the order people count in, whatever the kernel's order.
  EXPECT_EQ(candidates[0].device_path, "/dev/ttyACM2");
  EXPECT_EQ(candidates[1].tty, "ttyACM10");
  EXPECT_EQ(candidates[2].device_path, "/dev/ttyACM255");
  EXPECT_EQ(list.FirstDetector(), "/dev/ttyACM2");

  platform::LinuxSystem system(Where());
  EXPECT_EQ(system.FindDetector(), "/dev/ttyACM2");
  const std::vector<platform::DetectorPort> detectors = system.DetectorPorts();
  ASSERT_EQ(detectors.size(), 3u);
  EXPECT_TRUE(detectors[0].problem.ok()) << detectors[0].problem.Message();
  EXPECT_EQ(detectors[0].path, "/dev/ttyACM2");
  // Linux numbers no ports and names them no other way: the path and the
  // USB identity are what the port is.
  EXPECT_EQ(detectors[0].number, 0);
  EXPECT_EQ(detectors[0].friendly_name, "");
  EXPECT_EQ(PortDescription(detectors[0]), "USB 0483:5740");
  // The USB serial number, as the device gives it; none from one without.
  EXPECT_EQ(detectors[0].usb_serial, "");
  Write(root_ / "sys/devices/usb1/1-2/serial", "3571 DET\x01\n");
  EXPECT_EQ(system.DetectorPorts()[0].usb_serial, "3571 DET\x01");
}

TEST_F(SysfsTree, NoDetectorAndNoSysfs) {
  AddUsbTty("1-1", "0403", "6001", "ttyUSB0");
  EXPECT_EQ(SysfsDeviceList(roots_).FirstDetector(), "");
  EXPECT_FALSE(UsbDetectorPresent(roots_));

  // Without a sysfs there is no list, and no port is guessed.
  SystemRoots missing = roots_;
  missing.sys = (root_ / "nowhere").string();
  EXPECT_TRUE(SysfsDeviceList(missing).Candidates().empty());
  EXPECT_EQ(SysfsDeviceList(missing).FirstDetector(), "");
}

TEST_F(SysfsTree, ReasonsAPortIsUnusable) {
  AddUsbTty("1-2", "0483", "5740", "ttyACM0");
  AddUsbTty("1-3", "0483", "5740", "ttyACM1", /*make_node=*/false);
  AddUsbTty("1-4", "0483", "5740", "ttyACM2");
  AddUsbTty("1-5", "0483", "5740", "ttyACM3");
  EXPECT_TRUE(UsbDetectorPresent(roots_));
  // ttyACM2 is held by another process.
  const fs::path fd_dir = root_ / "proc/4242/fd";
  fs::create_directories(fd_dir);
  Write(root_ / "proc/4242/comm", "ModemManager\n");
  fs::create_symlink(root_ / "dev/ttyACM2", fd_dir / "7");
  // ttyACM3 may not be opened by us.
  chmod((root_ / "dev/ttyACM3").c_str(), 0);

  // What `list` shows: the doctor's word on each port.
  const std::vector<platform::DetectorPort> c = platform::LinuxSystem(Where()).DetectorPorts();
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].problem.ok());
  EXPECT_EQ(c[1].problem.code, ErrorCode::NotFound);
  EXPECT_EQ(c[2].problem.code, ErrorCode::Busy);
  EXPECT_EQ(c[2].holder, "ModemManager (pid 4242)");
  if (geteuid() != 0) {  // root may open anything
    EXPECT_EQ(c[3].problem.code, ErrorCode::PermissionDenied);
    EXPECT_EQ(c[3].problem.Message(),
              "open /dev/ttyACM3: permission denied (add yourself to group dialout, then log in again)");
  }
  EXPECT_TRUE(ProcessRunning(roots_, "ModemManager"));
  EXPECT_FALSE(ProcessRunning(roots_, "gpsd"));

}

}  // namespace
}  // namespace quorvan
