// update --verify: where it looks for the restarted detector, and its
// judgement of the settings that detector reports.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/system.h"
#include "app/verify.h"
#include "update/stop_request.h"

namespace quorvan {
namespace {

// Model codes passed to SettingsDifferences and VerifyUpdate. The cases below show that code 1
// leaves AtoRadius uncompared and code 3 compares it, and the names follow that.
constexpr uint8_t kSpeedList = 1, kRadiusList = 3;

// Each case changes one or two fields of `same` and expects the exact list of "Field: sent X,
// reports Y" lines. An empty list means the block sent matches what the reply reports.
TEST(Verify, SettingsTheDetectorReportsAreComparedWithTheBlockSent) {
  // The reply carries positions for some fields and values for others.
  const std::array<uint8_t, kSettingsCount> reply = {5, 2, 5, 10, 4, 5, 4, 24, 3, 1, 0, 1, 1, 1, 8, 130};
  // `same` matches the reply under both model codes used below, and every other block is a copy
  // with fields changed. Fields left at their defaults already agree with the reply: Ospd, unset,
  // gives no difference, but set to 130 it reads "sent 130, reports 120".
  DeviceSettings same;
  same.AtoRadius = 150;
  same.Zone = 5;
  same.Clock = 24;
  same.Osl = 3;
  same.BandKa = 1;
  same.AtoSpeed = 130;
  struct Case {
    const char* name;
    uint8_t model_code;
    DeviceSettings sent;
    std::vector<std::string> differences;
  };
  DeviceSettings zone = same;
  zone.Zone = 3;
  DeviceSettings two = same;
  // Ospd is set after AtoSpeed in the struct's field order but before it here. The expected lines
  // list Ospd first, so the order of the differences comes from the fields, not from the order of
  // assignment.
  two.Ospd = 130;
  two.AtoSpeed = 80;
  DeviceSettings radius = same;
  radius.AtoRadius = 200;
  const Case cases[] = {
      {"as sent", kSpeedList, same, {}},
      {"one field", kSpeedList, zone, {"Zone: sent 3, reports 5"}},
      {"two fields, in field order", kSpeedList, two, {"Ospd: sent 130, reports 120", "AtoSpeed: sent 80, reports 130"}},
      {"a field the model has no list for is not compared", kSpeedList, radius, {}},
      {"but is on a model that has one", kRadiusList, radius, {"AtoRadius: sent 200, reports 150"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE labels any failing comparison with the case name, because all cases share this
    // one assertion.
    EXPECT_EQ(SettingsDifferences(reply, c.sent, c.model_code), c.differences);
  }
}

// Every port the fake system lists carries this same pair of USB ids, so two ports differ only by
// path.
DetectorPort DetectorAt(const std::string& path) {
  DetectorPort port;
  port.path = path;
  port.usb_ids = "0483:5740";
  return port;
}

// A system whose detectors come and go as the test says, and whose watch
// wakes when they do (or at its deadline).
class ReturningSystem final : public System {
 public:
  // WaitForChange either delivers the one-shot arrival list at once, or sleeps on cancelled_cv
  // until the deadline or a Cancel.
  class Watch final : public DetectorWatch {
   public:
    explicit Watch(ReturningSystem& system) : system_(system) {}
    Wake WaitForChange(std::chrono::steady_clock::time_point deadline) override {
      // Counted before either branch, so a wait that returns at once still counts. The stop test
      // spins on this counter to know the wait has begun.
      ++system_.waits;
      if (system_.arrive_on_wait) {
        std::lock_guard lock(system_.mutex);
        system_.present = system_.arrive_on_wait.value();
        // Reset so that only the first wait brings detectors; later waits fall through to the
        // deadline.
        system_.arrive_on_wait.reset();
        return Wake::Changed;
      }
      // Nothing will come: the deadline, as the real one, or a cancel.
      std::unique_lock lock(system_.mutex);
      // The predicate is checked before sleeping, so a Cancel that came earlier returns Cancelled
      // at once. wait_until returns false only when the deadline passes with cancelled_ still
      // false.
      if (system_.cancelled_cv.wait_until(lock, deadline, [&] { return cancelled_; })) return Wake::Cancelled;
      return Wake::Deadline;
    }
    void Cancel() override {
      {
        std::lock_guard lock(system_.mutex);
        // The flag is set under the mutex the waiter holds, so it cannot be set between the
        // waiter's predicate check and its sleep and then be missed.
        cancelled_ = true;
      }
      system_.cancelled_cv.notify_all();
    }
    Error error() const override { return {}; }

   private:
    ReturningSystem& system_;
    bool cancelled_ = false;  // under system_.mutex
  };

  std::unique_ptr<SerialPort> MakeSerialPort() override { return nullptr; }
  std::string FindDetector() override { return {}; }
  // Each call counts as one look; the tests assert these counts to show how often the code under
  // test lists ports. The list is copied under the mutex because a wait may replace `present` at
  // the same time.
  std::vector<DetectorPort> DetectorPorts() override {
    ++looks;
    std::lock_guard lock(mutex);
    std::vector<DetectorPort> ports;
    for (const std::string& path : present) ports.push_back(DetectorAt(path));
    return ports;
  }
  DoctorFacts HostFacts(const std::optional<std::string>&) override { return {}; }
  ProgramStart StartSoundTool(const std::string&) override { return {}; }
  std::unique_ptr<DetectorWatch> WatchForDetector(const std::string& path) override {
    // Records the path the watch was asked for; a discovered site is expected to pass "".
    watched_path = path;
    return std::make_unique<Watch>(*this);
  }
  Error PortPresence(const std::string&) override { return {}; }
  Error AppendRecord(const std::string&, std::string_view) override { return {}; }
  std::string UsbSerialNumber(const std::string& path) override {
    std::lock_guard lock(mutex);
    // contains is checked first so that operator[] inserts nothing. A missing path and a stored ""
    // both give "", which is how the cases below say "the system gives none".
    return serials.contains(path) ? serials[path] : std::string();
  }

  std::mutex mutex;
  std::condition_variable cancelled_cv;
  std::map<std::string, std::string> serials;
  std::vector<std::string> present;
  std::optional<std::vector<std::string>> arrive_on_wait;  // what the first wait brings
  // Atomic because the stop test's second thread reads waits while the wait runs.
  std::atomic<int> looks{0}, waits{0};
  std::optional<std::string> watched_path;
};

IdentityRecord Firmware(const char* version) {
  IdentityRecord identity;
  identity.texts.firmware = version;
  return identity;
}

// PlaceToAsk returns the given path as it stands, whatever is listed. For a discovered site it
// returns the single listed port, and nothing when none or several are listed.
TEST(Verify, ADetectorFoundByDiscoveryIsAskedForWhereverASingleOneIs) {
  const std::vector<DetectorPort> none, one = {DetectorAt("/dev/ttyACM1")},
                                    two = {DetectorAt("/dev/ttyACM1"), DetectorAt("/dev/ttyACM2")};
  struct Case {
    const char* name;
    ReturnSite site;
    // A reference member: the cases refer to the vectors above, which live longer than the loop.
    const std::vector<DetectorPort>& present;
    std::optional<std::string> place;
  };
  const Case cases[] = {
      {"given: the same path, whatever is listed", {"/dev/ttyACM0", false}, two, "/dev/ttyACM0"},
      {"given and nothing listed (a simulator's pty)", {"/dev/pts/3", false}, none, "/dev/pts/3"},
      {"discovered: the one present, on another node", {"/dev/ttyACM0", true}, one, "/dev/ttyACM1"},
      {"discovered: none yet", {"/dev/ttyACM0", true}, none, std::nullopt},
      {"discovered: two, which cannot be told apart", {"/dev/ttyACM0", true}, two, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceToAsk(c.site, c.present), c.place);
  }
}

// The first listing finds nothing, so one wait follows. That wait makes /dev/ttyACM1 present, the
// second listing finds it, and only that path reaches the probe.
TEST(Verify, ADiscoveredDetectorIsAwaitedByTheWatchAndFoundOnItsNewNode) {
  ReturningSystem system;  // it went away with the final "q"
  system.arrive_on_wait = std::vector<std::string>{"/dev/ttyACM1"};
  std::vector<std::string> asked;
  ReturnProbe probe{&system, [&](const std::string& path) -> std::optional<IdentityRecord> {
                      asked.push_back(path);
                      return path == "/dev/ttyACM1" ? std::optional(Firmware("1.01")) : std::nullopt;
                    },
                    std::chrono::milliseconds(0)};
  const auto identity = WaitForDetector(ReturnSite{"/dev/ttyACM0", true}, std::chrono::seconds(5), probe);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->identity.texts.firmware, "1.01");
  EXPECT_EQ(identity->path, "/dev/ttyACM1");
  EXPECT_EQ(system.watched_path, "");  // any detector, not the old path
  EXPECT_EQ(asked, std::vector<std::string>{"/dev/ttyACM1"});
  // Looked once before and once after the watch woke: no looking at intervals.
  EXPECT_EQ(system.looks.load(), 2);
  EXPECT_EQ(system.waits.load(), 1);
}

// No port is ever present here, so the wait sleeps until the 1000 ms bound. The USB id the message
// must name therefore does not come from DetectorPorts.
TEST(Verify, ADiscoveredDetectorThatDoesNotComeBackEndsTheWaitAtItsBound) {
  ReturningSystem system;
  ReturnProbe probe{&system, [](const std::string&) { return std::optional<IdentityRecord>(); },
                    std::chrono::milliseconds(0)};
  const auto start = std::chrono::steady_clock::now();
  const Verification v =
      VerifyUpdate(ReturnSite{"/dev/ttyACM0", true}, std::nullopt, kSpeedList, "K-310     ",
                   std::chrono::milliseconds(1000), probe);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(v.after);
  EXPECT_FALSE(v.confirmed);
  EXPECT_NE(v.message.find("USB 0483:5740"), std::string::npos) << v.message;
  // Asleep on the watch until the bound, where looking at intervals would
  // have looked five times.
  EXPECT_LE(system.looks.load(), 3);
}

// With two ports listed, PlaceToAsk yields nothing, so the callback is never called.
// WaitForDetector ends empty at its 300 ms bound.
TEST(Verify, TwoDetectorsPresentAreNotAskedTheOneUpdatedCannotBeToldApart) {
  ReturningSystem system;
  system.present = {"/dev/ttyACM1", "/dev/ttyACM2"};
  int asked = 0;
  ReturnProbe probe{&system, [&](const std::string&) {
                      ++asked;
                      return std::optional(Firmware("1.01"));
                    },
                    std::chrono::milliseconds(0)};
  EXPECT_FALSE(WaitForDetector(ReturnSite{"/dev/ttyACM0", true}, std::chrono::milliseconds(300), probe));
  EXPECT_EQ(asked, 0);
}

IdentityRecord Detector(const char* model, const char* firmware) {
  IdentityRecord identity = Firmware(firmware);
  identity.texts.model = model;
  return identity;
}

// Whatever answers where the updated detector was is judged before its
// versions and settings are taken for the updated detector's.
TEST(Verify, OnlyTheUpdatedDetectorConfirmsTheUpdate) {
  struct Case {
    const char* name;
    IdentityRecord answers;
    // An empty serial_now is still stored, but UsbSerialNumber gives "" for it just as for a
    // missing path.
    std::string serial_before, serial_now;  // "": the system gives none
    bool confirmed;
    std::string said;
  };
  // Model strings are quoted in the message without their trailing spaces. A matching serial does
  // not save a wrong model. A missing serial now is not taken as different, so only a serial that
  // is present and different fails the check.
  const Case cases[] = {
      {"the same model", Detector("K-310     ", "1.01"), "", "", true, ""},
      {"the same model and serial number", Detector("K-310     ", "1.01"), "SN1", "SN1", true, ""},
      {"another model", Detector("X-999     ", "9.99"), "", "", false,
       "after the update another detector answered at /dev/ttyACM0 (firmware 9.99): the detector is a \"X-999\", "
       "this build is for \"K-310\"; the updated detector was not seen again"},
      {"another model, the same serial number", Detector("X-999", "9.99"), "SN1", "SN1", false,
       "the detector is a \"X-999\""},
      {"another serial number", Detector("K-310     ", "1.01"), "SN1", "SN2", false,
       "its USB serial number is SN2, the updated detector's SN1"},
      {"no serial number now: not known to differ", Detector("K-310     ", "1.01"), "SN1", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReturningSystem system;
    // Keyed by the site's path, since the probe's callback answers the same record whatever path
    // it is asked.
    system.serials["/dev/ttyACM0"] = c.serial_now;
    ReturnProbe probe{&system, [&](const std::string&) { return std::optional(c.answers); },
                      std::chrono::milliseconds(0)};
    // Settings sent that the answer does not report: a stranger's are not
    // compared, so its model, not "other settings", is what is said.
    DeviceSettings sent;
    // Zone 9 is expected to differ from what a confirmed detector reports, so a non-empty
    // differences list shows the settings were compared. An empty list for a stranger shows they
    // were not.
    sent.Zone = 9;
    const Verification v = VerifyUpdate(ReturnSite{"/dev/ttyACM0", false, c.serial_before}, sent, kSpeedList,
                                        "K-310     ", std::chrono::seconds(5), probe);
    EXPECT_EQ(v.after.has_value(), c.confirmed);
    EXPECT_EQ(v.stranger.has_value(), !c.confirmed);
    EXPECT_EQ(v.compared, c.confirmed);
    if (c.confirmed) {
      EXPECT_FALSE(v.differences.empty());
    } else {
      EXPECT_TRUE(v.differences.empty());
      EXPECT_NE(v.message.find(c.said), std::string::npos) << v.message;
    }
  }
}

TEST(Verify, AStopEndsTheWaitAtOnceWithNothingFound) {
  ReturningSystem system;  // nothing comes back: the wait would last its bound
  StopRequest stop;
  ReturnProbe probe{&system, [](const std::string&) { return std::optional<IdentityRecord>(); },
                    std::chrono::milliseconds(0), &stop};
  // The stop is requested only after VerifyUpdate is inside WaitForChange, so it must end a wait
  // already asleep on the watch.
  std::thread signal([&] {
    // Once the wait sleeps on the watch.
    while (system.waits.load() == 0) std::this_thread::yield();
    stop.Request();
  });
  const auto start = std::chrono::steady_clock::now();
  const Verification v = VerifyUpdate(ReturnSite{"/dev/ttyACM0", true}, std::nullopt, kSpeedList, "K-310     ",
                                      std::chrono::seconds(60), probe);
  signal.join();
  // Well under the 60 s bound, so the wait ended on the stop, not on its deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(v.stopped);
  EXPECT_FALSE(v.confirmed);
  EXPECT_FALSE(v.after);

  // Asked for at intervals (a given path that does not answer), the same.
  StopRequest stop_given;
  // The same probe is reused with a fresh StopRequest. This stop is requested with no waiting, so
  // it may land before or during the wait; stopped is expected either way.
  probe.stop = &stop_given;
  std::thread later([&] { stop_given.Request(); });
  const Verification given = VerifyUpdate(ReturnSite{"/dev/pts/9", false}, std::nullopt, kSpeedList, "K-310     ",
                                          std::chrono::seconds(60), probe);
  later.join();
  EXPECT_TRUE(given.stopped);
}

}  // namespace
}  // namespace quorvan
