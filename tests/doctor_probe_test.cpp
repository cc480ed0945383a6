// The doctor's facts read from a small system in a temp folder: sysfs with
// detector ttys, their device nodes, /proc with processes holding ports, the
// udev database and udev rule folders, and a made-up user.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/doctor.h"
#include "app/linux/doctor_probe.h"
#include "support/build_paths.h"

namespace quorvan {
namespace {

namespace fs = std::filesystem;

// Fixture that builds a fresh fake system per test under the temp folder and points a DoctorSystem
// and a DoctorUser at it, so GatherDoctorFacts can be run against known files instead of the
// host's.
class DoctorSystemTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name in the folder name keep concurrent runs and different tests from
    // sharing a tree.
    root_ = fs::temp_directory_path() / ("quorvan-doctor-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run that died before TearDown, so each test starts from
    // an empty tree.
    fs::remove_all(root_);
    // The probe reads sys, dev and proc under the tree, but ports are still reported by host paths
    // such as /dev/ttyACM0, as HealthyDetectorNeedsNothing checks.
    system_.roots = {(root_ / "sys").string(), (root_ / "dev").string(), (root_ / "proc").string()};
    system_.udev_data = (root_ / "run/udev/data").string();
    // /etc comes before /usr/lib; RuleInEffectIsTheStrongestOfItsName shows a file of the same
    // name in /etc overriding the one in /usr/lib.
    system_.rule_dirs = {(root_ / "etc/udev/rules.d").string(), (root_ / "usr/lib/udev/rules.d").string()};
    // Every root exists even when a test adds no devices or processes, so an empty system reads as
    // empty rather than missing.
    for (const char* dir : {"sys/class/tty", "sys/bus/usb/devices", "dev", "proc", "run/udev/data",
                            "etc/udev/rules.d", "usr/lib/udev/rules.d"}) {
      fs::create_directories(root_ / dir);
    }
    // The device nodes belong to our own group, which the made-up user's
    // group database calls "dialout"; the user is someone else.
    serial_gid_ = static_cast<uint32_t>(getegid());
    // One above our own uid: the made-up user is neither root nor the nodes' owner, so access can
    // come only through the group bits, which is what a mode of 0600 takes away in
    // WhatKeepsEachPortFromUse.
    user_.uid = static_cast<uint32_t>(geteuid()) + 1;
    user_.name = "someone";
    // Only the serial group has a name; any other gid maps to an empty string.
    user_.group_name = [gid = serial_gid_](uint32_t g) { return g == gid ? std::string("dialout") : std::string(); };
    // Both lists hold the group: a member who has logged in since being added.
    // GroupMembershipDecidesAccess varies the two lists apart.
    user_.session_gids = {serial_gid_};
    user_.database_gids = {serial_gid_};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates parent folders first; an empty text gives an empty file, which serves as a device node
  // or as a blanked rule file.
  static void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  // USB device usb1/<bus_port> (char 189:<minor>) with an interface carrying
  // `tty` (char 166:<minor>), its node, and their udev database entries.
  void AddUsbTty(const std::string& bus_port, const std::string& ids, const std::string& tty, int minor,
                 bool tty_ignored, bool usb_ignored) {
    // Mirrors the sysfs layout: USB device folder with its ids and dev number, interface folder
    // <bus_port>:1.0 under it, and the tty folder under the interface.
    const fs::path device = root_ / "sys/devices/usb1" / bus_port;
    // ids is "vvvv:pppp", so "0483:5740" gives vendor "0483" from the first four characters and
    // product "5740" from position 5 on.
    Write(device / "idVendor", ids.substr(0, 4) + "\n");
    Write(device / "idProduct", ids.substr(5) + "\n");
    // The USB device and the tty share one minor, so the udev entries c189:<minor> and
    // c166:<minor> belong to the same detector.
    Write(device / "dev", "189:" + std::to_string(minor) + "\n");
    const fs::path tty_dir = device / (bus_port + ":1.0") / "tty" / tty;
    Write(tty_dir / "dev", "166:" + std::to_string(minor) + "\n");
    // Resolved from tty/<tty>, three levels up reaches the USB device folder, so the link lands on
    // the interface folder.
    fs::create_directory_symlink("../../../" + bus_port + ":1.0", tty_dir / "device");
    // Resolved from sys/class/tty, two levels up is sys, so the link reaches the tty folder under
    // sys/devices.
    fs::create_directory_symlink("../../devices/usb1/" + bus_port + "/" + bus_port + ":1.0/tty/" + tty,
                                 root_ / "sys/class/tty" / tty);
    fs::create_directory_symlink("../../../devices/usb1/" + bus_port, root_ / "sys/bus/usb/devices" / bus_port);
    // The node is a plain empty file owned by us and our group; mode 0660 lets the group read and
    // write it.
    Write(root_ / "dev" / tty, "");
    chmod((root_ / "dev" / tty).c_str(), 0660);
    // The tty's entry always names the vendor and carries the ignore flag only if asked; the USB
    // device's entry carries either the flag or a DEVTYPE line.
    const std::string ignore = "E:ID_MM_DEVICE_IGNORE=1\n";
    Write(root_ / "run/udev/data" / ("c166:" + std::to_string(minor)),
          "E:ID_VENDOR_ID=0483\n" + std::string(tty_ignored ? ignore : ""));
    Write(root_ / "run/udev/data" / ("c189:" + std::to_string(minor)), usb_ignored ? ignore : "E:DEVTYPE=usb_device\n");
  }

  // Fakes /proc/<pid> with a comm name and fd symlinks numbered from 3, after the standard
  // streams.
  void AddProcess(int pid, const std::string& name, const std::vector<fs::path>& open_files) {
    const fs::path dir = root_ / "proc" / std::to_string(pid);
    Write(dir / "comm", name + "\n");
    fs::create_directories(dir / "fd");
    int fd = 3;
    // Links hold the absolute tree paths, so a holder is matched against the node under root_.
    for (const fs::path& file : open_files) fs::create_symlink(file, dir / "fd" / std::to_string(fd++));
  }

  // Without a given path only the ports found on the fake system are checked.
  DoctorFacts Gather(const std::optional<std::string>& given = std::nullopt) {
    return GatherDoctorFacts(system_, user_, given);
  }

  // Returns a pointer into facts.ports, valid while facts lives, or nullptr when no port has that
  // path.
  const PortCheckFacts* Port(const DoctorFacts& facts, const std::string& path) {
    for (const PortCheckFacts& p : facts.ports) {
      if (p.path == path) return &p;
    }
    return nullptr;
  }

  fs::path root_;
  DoctorSystem system_;
  DoctorUser user_;
  uint32_t serial_gid_ = 0;
};

TEST_F(DoctorSystemTree, HealthyDetectorNeedsNothing) {
  AddUsbTty("1-2", "0483:5740", "ttyACM0", 0, /*tty_ignored=*/true, /*usb_ignored=*/false);
  AddProcess(812, "ModemManager", {});
  // The first line is a comment; the real match has its product test on a continuation line after
  // a trailing backslash and must still be recognised.
  Write(root_ / "usr/lib/udev/rules.d/60-quorvan.rules",
        "# ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\" in a comment counts for nothing\n"
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0483\", \\\n  ATTRS{idProduct}==\"5740\", MODE=\"0660\"\n");

  const DoctorFacts facts = Gather();
  EXPECT_TRUE(facts.usb_detector_present);
  EXPECT_TRUE(facts.modem_manager_running);
  EXPECT_FALSE(facts.running_as_root);
  // udev_rule holds the full path of the file that matched.
  EXPECT_EQ(facts.udev_rule, (root_ / "usr/lib/udev/rules.d/60-quorvan.rules").string());
  ASSERT_EQ(facts.ports.size(), 1u);
  const PortCheckFacts& p = facts.ports[0];
  EXPECT_EQ(p.path, "/dev/ttyACM0");
  EXPECT_EQ(p.number, 0);  // Linux numbers no ports
  EXPECT_TRUE(p.exists && p.is_tty && !p.is_pty && !p.given);
  EXPECT_EQ(p.usb_ids, "0483:5740");
  // The user is not the owner, so this open is allowed through the dialout group and mode 0660.
  EXPECT_TRUE(p.can_open);
  EXPECT_EQ(p.group, "dialout");
  EXPECT_TRUE(p.holders.empty());
  // ModemManager is running, but the ignore flag on the tty's udev entry makes it leave the port
  // alone.
  EXPECT_EQ(p.modem_manager_ignores, std::optional<bool>(true));
  const DoctorReport report = Diagnose(facts);
  // Clear despite a running ModemManager; on failure the report's lines are printed.
  EXPECT_TRUE(report.Clear()) << ::testing::PrintToString(DoctorLines(report));
}

// Four detectors, each with a single obstacle, and no udev rule, which adds a system note.
TEST_F(DoctorSystemTree, WhatKeepsEachPortFromUse) {
  AddUsbTty("1-1", "0483:5740", "ttyACM0", 0, false, /*usb_ignored=*/true);  // told through its USB device
  AddUsbTty("1-2", "0483:5740", "ttyACM1", 1, false, false);                // ModemManager not told
  AddUsbTty("1-3", "0483:5740", "ttyACM2", 2, true, false);                 // held by minicom
  AddUsbTty("1-4", "0483:5740", "ttyACM3", 3, true, false);                 // the group has no access
  chmod((root_ / "dev/ttyACM3").c_str(), 0600);
  AddProcess(812, "ModemManager", {});
  AddProcess(4242, "minicom", {root_ / "dev/ttyACM2", "/dev/null"});
  // Our own process holds ttyACM0, yet its holders stay empty: the probe leaves the calling
  // process out.
  AddProcess(getpid(), "ourselves", {root_ / "dev/ttyACM0"});  // we do not count

  const DoctorFacts facts = Gather();
  // The indexes below rely on the ports coming back in the order ttyACM0 to ttyACM3.
  ASSERT_EQ(facts.ports.size(), 4u);
  EXPECT_EQ(facts.ports[0].modem_manager_ignores, std::optional<bool>(true));
  EXPECT_TRUE(facts.ports[0].holders.empty());
  EXPECT_EQ(facts.ports[1].modem_manager_ignores, std::optional<bool>(false));
  EXPECT_EQ(facts.ports[2].holders, std::vector<std::string>{"minicom (pid 4242)"});
  EXPECT_FALSE(facts.ports[3].can_open);
  // The user is in the group in both the database and the session, so only the 0600 mode keeps
  // ttyACM3 shut.
  EXPECT_TRUE(facts.ports[3].user_in_group && facts.ports[3].session_in_group);

  // DoctorProblemLines keeps problems and notes and drops ok lines, so ttyACM0 does not appear at
  // all.
  const std::vector<std::string> lines = DoctorProblemLines(Diagnose(facts));
  const std::vector<std::string> expected = {
      "/dev/ttyACM1: problem: ModemManager is running and may seize",
      "/dev/ttyACM2: problem: held by minicom (pid 4242). Fix: close that program",
      "/dev/ttyACM3: problem: you may not open it although you are in the group dialout",
      "system: note: no udev rule for USB 0483:5740 is installed",
  };
  ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
  // rfind at position 0 is a prefix test: only the start of each line is pinned, not the rest of
  // its fix text.
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
}

TEST_F(DoctorSystemTree, GroupMembershipDecidesAccess) {
  AddUsbTty("1-2", "0483:5740", "ttyACM0", 0, true, false);
  struct Case {
    const char* name;
    std::vector<uint32_t> session, database;
    bool can_open, in_group, in_session;
    std::string fix;
  };
  const Case cases[] = {
      {"member", {serial_gid_}, {serial_gid_}, true, true, true, ""},
      {"not a member", {}, {}, false, false, false, "sudo usermod -aG dialout $USER"},
      {"added, not logged in again", {}, {serial_gid_}, false, true, false, "log out and in again"},
  };
  // Each case changes only the user's gid lists; the fake system stays the same across cases.
  for (const Case& c : cases) {
    user_.session_gids = c.session;
    user_.database_gids = c.database;
    const DoctorFacts facts = Gather();
    ASSERT_EQ(facts.ports.size(), 1u) << c.name;
    EXPECT_EQ(facts.ports[0].can_open, c.can_open) << c.name;
    EXPECT_EQ(facts.ports[0].user_in_group, c.in_group) << c.name;
    EXPECT_EQ(facts.ports[0].session_in_group, c.in_session) << c.name;
    std::vector<std::string> port_lines;
    for (const std::string& line : DoctorProblemLines(Diagnose(facts))) {
      // Keeps only the port's own lines, leaving out the system note about the missing udev rule.
      if (line.rfind("/dev/ttyACM0", 0) == 0) port_lines.push_back(line);
    }
    // A member gets no line for the port; each other case gets exactly one, carrying its fix.
    ASSERT_EQ(port_lines.size(), c.fix.empty() ? 0u : 1u) << c.name << ::testing::PrintToString(port_lines);
    if (!c.fix.empty()) {
      EXPECT_NE(port_lines[0].find(c.fix), std::string::npos) << c.name << port_lines[0];
    }
  }
  // Root may open anything, and is told that the check is root's.
  user_.uid = 0;
  user_.session_gids.clear();
  const DoctorFacts facts = Gather();
  EXPECT_TRUE(facts.running_as_root);
  EXPECT_TRUE(facts.ports[0].can_open);
}

TEST_F(DoctorSystemTree, NoUdevDatabaseMeansWeCannotTell) {
  AddUsbTty("1-2", "0483:5740", "ttyACM0", 0, true, true);
  // Deleting run takes the udev database with it, so the flags written by AddUsbTty can no longer
  // be read.
  fs::remove_all(root_ / "run");
  // Unknown rather than false, so the report can say it cannot tell.
  EXPECT_EQ(Gather().ports[0].modem_manager_ignores, std::nullopt);
}

TEST_F(DoctorSystemTree, RuleInEffectIsTheStrongestOfItsName) {
  const std::string rule = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\", GROUP=\"dialout\"\n";
  Write(root_ / "usr/lib/udev/rules.d/60-quorvan.rules", rule);
  // A non-empty result means some rule file matches the detector's ids.
  EXPECT_NE(InstalledUdevRule(system_.rule_dirs), "");
  // An empty file of the same name in /etc switches it off.
  Write(root_ / "etc/udev/rules.d/60-quorvan.rules", "");
  EXPECT_EQ(InstalledUdevRule(system_.rule_dirs), "");
  // A rule of the user's own, under another name, counts; other devices' do not.
  Write(root_ / "etc/udev/rules.d/99-local.rules", "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"\n");
  // A rule for other ids (0403:6001) does not stand in for the detector's.
  EXPECT_EQ(InstalledUdevRule(system_.rule_dirs), "");
  Write(root_ / "etc/udev/rules.d/70-mine.rules", "ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5740\", MODE=\"0666\"\n");
  // Only files ending in .rules are read; the same text in a .txt file is passed over.
  Write(root_ / "etc/udev/rules.d/70-mine.txt", rule);  // not a rules file
  EXPECT_EQ(InstalledUdevRule(system_.rule_dirs), (root_ / "etc/udev/rules.d/70-mine.rules").string());
}

TEST_F(DoctorSystemTree, TheRuleWeShipIsRecognised) {
  // From the source tree, not __FILE__: a compiler cache may make that relative.
  const fs::path shipped = fs::path(QUORVAN_SOURCE_DIR) / "packaging" / "60-quorvan.rules";
  ASSERT_TRUE(fs::exists(shipped)) << shipped;
  fs::copy_file(shipped, root_ / "usr/lib/udev/rules.d/60-quorvan.rules");
  EXPECT_EQ(InstalledUdevRule(system_.rule_dirs), (root_ / "usr/lib/udev/rules.d/60-quorvan.rules").string());
}

TEST_F(DoctorSystemTree, GivenPortIsTakenForWhatItIs) {
  AddUsbTty("1-2", "0483:5740", "ttyACM0", 0, true, false);
  AddUsbTty("1-3", "1a86:7523", "ttyUSB0", 1, false, false);
  // A real pseudo-terminal from the host; its /dev/pts path lies outside the tree and is checked
  // as given.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string pty = ttyname(slave);
  const std::string plain = (root_ / "plain-file").string();
  Write(plain, "");

  struct Case {
    std::string path;
    bool exists, is_tty, is_pty;
    std::string usb_ids;
    // Every case expects two ports; a given path that is the detector's own node is not counted a
    // second time.
    size_t ports;  // ports checked in all
  };
  const Case cases[] = {
      {pty, true, true, true, "", 2},
      {plain, true, false, false, "", 2},
      {(root_ / "missing").string(), false, false, false, "", 2},
      {(root_ / "dev/ttyUSB0").string(), true, true, false, "1a86:7523", 2},
      // The detector's own port is checked once.
      {(root_ / "dev/ttyACM0").string(), true, true, false, "0483:5740", 2},
  };
  for (const Case& c : cases) {
    const DoctorFacts facts = Gather(c.path);
    EXPECT_EQ(facts.ports.size(), c.ports) << c.path;
    // The given port is looked up by the path exactly as it was passed in.
    const PortCheckFacts* p = Port(facts, c.path);
    ASSERT_NE(p, nullptr) << c.path;
    EXPECT_EQ(p->exists, c.exists) << c.path;
    EXPECT_EQ(p->is_tty, c.is_tty) << c.path;
    EXPECT_EQ(p->is_pty, c.is_pty) << c.path;
    EXPECT_EQ(p->usb_ids, c.usb_ids) << c.path;
    EXPECT_EQ(p->number, 0) << c.path;  // Linux numbers no ports
  }
  close(master);
  close(slave);
}

// Runs on the real host, so only the form of each line is checked, not its content.
TEST(DoctorAdvice, ThisSystemGivesOnlyProblemsAndNotes) {
  // What the window's log shows when no detector is found: whatever this
  // machine looks like, never an "ok" line, and each line names its subject.
  for (const std::string& line : DoctorAdviceLines()) {
    // Each line carries a "<subject>: problem: " or "<subject>: note: " part; an ok line fails
    // here.
    EXPECT_TRUE(line.find(": problem: ") != std::string::npos || line.find(": note: ") != std::string::npos)
        << line;
  }
}

}  // namespace
}  // namespace quorvan
