// The watch that waits for a detector: which device events wake it, and the
// inotify watches of a folder and of a path that does not exist yet, in a
// temp folder. udev cannot be driven here (no real USB): its events come
// from an injected source.

#include "platform/linux/detector_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "support/sanitized.h"

namespace quorvan::platform {
namespace {

using namespace std::chrono_literals;
using Wake = DetectorWatch::Wake;
namespace fs = std::filesystem;

// Bound for a wake that must come; a quiet wait expects none within kQuiet.
constexpr auto kMustWake = 5s;
constexpr auto kQuiet = 150ms;

std::chrono::steady_clock::time_point In(std::chrono::steady_clock::duration d) {
  return std::chrono::steady_clock::now() + d;
}

TEST(DetectorWatch, DeviceEventsThatMayBringADetector) {
  struct Case {
    DeviceEvent event;
    bool wakes;
  };
  const Case cases[] = {
      {{"add", "tty", "/dev/ttyACM0", "0483", "5740"}, true},
      {{"change", "tty", "/dev/ttyACM0", "0483", "5740"}, true},  // permissions set after the add
      {{"bind", "tty", "/dev/ttyACM3", "0483", "5740"}, true},
      {{"add", "tty", "/dev/ttyACM0", "0483", "5741"}, false},  // another ST device
      {{"add", "tty", "/dev/ttyUSB0", "0403", "6001"}, false},  // a USB serial adapter
      {{"add", "tty", "/dev/ttyS0", "", ""}, false},             // not on USB
      {{"remove", "tty", "/dev/ttyACM0", "0483", "5740"}, false},
      {{"add", "tty", "", "0483", "5740"}, false},  // no node to open
      {{"add", "usb", "", "0483", "5740"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayBringDetector(c.event), c.wakes)
        << c.event.action << " " << c.event.subsystem << " " << c.event.devnode << " " << c.event.usb_vendor << ":"
        << c.event.usb_product;
  }
}

// Device events handed in by the test, readable through a pipe as udev's
// monitor socket is.
class InjectedEvents final : public DeviceEventSource {
 public:
  InjectedEvents() { EXPECT_EQ(pipe2(pipe_, O_NONBLOCK | O_CLOEXEC), 0); }
  ~InjectedEvents() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  void Inject(DeviceEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    ASSERT_EQ(write(pipe_[1], "e", 1), 1);
  }
  int fd() const override { return pipe_[0]; }
  std::optional<DeviceEvent> Next() override {
    char byte;
    if (read(pipe_[0], &byte, 1) != 1) return std::nullopt;
    std::lock_guard lock(mutex_);
    DeviceEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }

 private:
  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<DeviceEvent> events_;
};

TEST(DetectorWatch, CancelEndsAWaitAndEveryLaterOne) {
  const fs::path dev = fs::temp_directory_path() / ("quorvan-watch-cancel-" + std::to_string(getpid()));
  fs::create_directories(dev);
  struct Case {
    const char* name;
    std::unique_ptr<LinuxDetectorWatch> watch;
  };
  Case cases[] = {
      {"device events", LinuxDetectorWatch::ForAnyDetector(std::make_unique<InjectedEvents>())},
      {"a folder", LinuxDetectorWatch::ForAnyDetector(nullptr, dev.string())},
      {"a path", LinuxDetectorWatch::ForPath((dev / "ttyACM7").string())},
  };
  for (Case& c : cases) {
    std::promise<Wake> woken;
    std::future<Wake> wake = woken.get_future();
    // Far off: only the cancel can end this wait within the test's bound.
    std::thread waiter([&] { woken.set_value(c.watch->WaitForChange(In(1h))); });
    // Whether the waiter is in poll() yet or not, the wait ends.
    c.watch->Cancel();
    ASSERT_EQ(wake.wait_for(kMustWake), std::future_status::ready) << c.name;
    waiter.join();
    EXPECT_EQ(wake.get(), Wake::Cancelled) << c.name;
    EXPECT_EQ(c.watch->WaitForChange(In(1h)), Wake::Cancelled) << c.name;
  }
  fs::remove_all(dev);
}

TEST(DetectorWatch, WakesOnlyForTheDetectorsEvents) {
  auto source = std::make_unique<InjectedEvents>();
  InjectedEvents& events = *source;
  auto watch = LinuxDetectorWatch::ForAnyDetector(std::move(source));

  // Events of other devices are read and slept through.
  events.Inject({"add", "tty", "/dev/ttyUSB0", "0403", "6001"});
  events.Inject({"remove", "tty", "/dev/ttyACM0", "0483", "5740"});
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);

  std::thread plug([&] { events.Inject({"add", "tty", "/dev/ttyACM0", "0483", "5740"}); });
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  plug.join();
}

TEST(DetectorWatch, SleepsInOneCallUntilTheDeadline) {
  auto watch = LinuxDetectorWatch::ForAnyDetector(std::make_unique<InjectedEvents>());
  EXPECT_EQ(watch->WaitForChange(In(300ms)), Wake::Deadline);
  EXPECT_EQ(watch->Wakeups(), 1);  // no polling in between
  EXPECT_EQ(watch->WaitForChange(In(-1s)), Wake::Deadline);  // one already past returns at once
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "quorvan-watch-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(templ.data()));
    dir_ = templ;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static void Touch(const fs::path& p) {
    std::FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  fs::path dir_;
};

using DetectorWatchFolder = TempFolder;

TEST_F(DetectorWatchFolder, WithoutUdevATtyNameCreatedInTheFolderWakes) {
  auto watch = LinuxDetectorWatch::ForAnyDetector(nullptr, dir_.string());
  Touch(dir_ / "null2");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  Touch(dir_ / "ttyACM0");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  // Its permissions set afterwards wake it too.
  ASSERT_EQ(chmod((dir_ / "ttyACM0").c_str(), 0660), 0);
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

TEST_F(DetectorWatchFolder, APathWhoseFoldersComeLater) {
  const fs::path link = dir_ / "a" / "b" / "link";
  auto watch = LinuxDetectorWatch::ForPath(link.string());
  // Each folder on the way wakes it (it then watches the one below)...
  fs::create_directory(dir_ / "a");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  fs::create_directory(dir_ / "a" / "b");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  // ...other names in the last one do not...
  Touch(dir_ / "a" / "b" / "other");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  // ...and the link put in place by rename, as the simulator does, does.
  fs::create_symlink("/dev/null", dir_ / "a" / "b" / "link.new");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  fs::rename(dir_ / "a" / "b" / "link.new", link);
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

TEST_F(DetectorWatchFolder, AWatchedFolderRemovedAndMadeAgainIsWatchedAnew) {
  const fs::path node = dir_ / "a" / "ttyX";
  fs::create_directory(dir_ / "a");
  auto watch = LinuxDetectorWatch::ForPath(node.string());
  fs::remove(dir_ / "a");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  fs::create_directory(dir_ / "a");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  Touch(node);
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

// What a caller does between two waits: looks again while the watch says
// something changed (it moved to other folders, or woke), until it sleeps.
void Settle(LinuxDetectorWatch& watch) {
  for (int i = 0; i < 10 && watch.WaitForChange(In(kQuiet)) == Wake::Changed; ++i) {
  }
}

// A link whose target is not there yet is watched where the target will
// appear, through every link on the way, and anew when a link changes.
TEST_F(DetectorWatchFolder, ALinkIsFollowedToWhereItsTargetWillAppear) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const fs::path link = dir_ / "a" / "link";
  fs::create_symlink("../b/middle", link);              // relative, from a/
  fs::create_symlink(dir_ / "c" / "target", dir_ / "b" / "middle");  // absolute, to a folder not there yet
  auto watch = LinuxDetectorWatch::ForPath(link.string());
  Settle(*watch);

  // The target's folder comes, then the target: each wakes it.
  Touch(dir_ / "b" / "other");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  fs::create_directory(dir_ / "c");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  Settle(*watch);
  Touch(dir_ / "c" / "target");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  fs::remove(dir_ / "c" / "target");
  Settle(*watch);

  // The middle link replaced while waiting: the old target no longer
  // matters, the new one does.
  fs::create_symlink(dir_ / "d" / "target", dir_ / "b" / "middle.new");
  fs::rename(dir_ / "b" / "middle.new", dir_ / "b" / "middle");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  Settle(*watch);
  Touch(dir_ / "c" / "target");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  fs::create_directory(dir_ / "d");
  Settle(*watch);
  Touch(dir_ / "d" / "target");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);

  // The target's folder removed and made again: watched anew.
  fs::remove_all(dir_ / "d");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
  Settle(*watch);
  fs::create_directory(dir_ / "d");
  Settle(*watch);
  Touch(dir_ / "d" / "target");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

// ".." after a link leads to the parent of where the link goes, as the
// system takes it, not back to the link's own folder.
TEST_F(DetectorWatchFolder, TwoDotsAfterALinkLeadWhereTheSystemsDo) {
  fs::create_directories(dir_ / "x" / "y");
  fs::create_symlink(dir_ / "x" / "y", dir_ / "link");
  auto watch = LinuxDetectorWatch::ForPath((dir_ / "link" / ".." / "ttyX").string());
  Settle(*watch);
  Touch(dir_ / "ttyX");
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  Touch(dir_ / "x" / "ttyX");
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

// A folder above the watched one renamed away and made again: the same
// path, other folders, watched anew.
TEST_F(DetectorWatchFolder, AFolderOnTheWayReplacedIsWatchedAnew) {
  fs::create_directories(dir_ / "a" / "b");
  const fs::path node = dir_ / "a" / "b" / "ttyX";
  auto watch = LinuxDetectorWatch::ForPath(node.string());
  Settle(*watch);
  fs::rename(dir_ / "a", dir_ / "gone");
  fs::create_directories(dir_ / "a" / "b");
  Settle(*watch);
  Touch(node);
  EXPECT_EQ(watch->WaitForChange(In(kMustWake)), Wake::Changed);
}

// A busy folder on the way (/tmp, say) does not rouse the waiter for every
// name made in it: only its own going concerns the path.
TEST_F(DetectorWatchFolder, NamesMadeInAFolderOnTheWayLeaveItAsleep) {
  fs::create_directories(dir_ / "a");
  auto watch = LinuxDetectorWatch::ForPath((dir_ / "a" / "ttyX").string());
  Settle(*watch);
  const int wakeups = watch->Wakeups();
  for (const char* name : {"x1", "x2", "x3"}) Touch(dir_ / name);
  EXPECT_EQ(watch->WaitForChange(In(kQuiet)), Wake::Deadline);
  EXPECT_EQ(watch->Wakeups(), wakeups + 1);
}

// Without a watch the system can give (here: no descriptor left for one),
// the caller is told to look again at a short interval instead of failing.
TEST_F(DetectorWatchFolder, WithoutAWatchTheCallerLooksAgainAtAShortInterval) {
#ifdef QUORVAN_SANITIZED
  GTEST_SKIP() << "a sanitizer needs descriptors of its own (a pipe to probe memory)";
#endif
  const int lowest_free = dup(STDIN_FILENO);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Room for the watch's cancel event, none for an inotify instance.
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto watch = LinuxDetectorWatch::ForPath((dir_ / "ttyX").string());
  const auto start = std::chrono::steady_clock::now();
  const Wake first = watch->WaitForChange(In(kMustWake));
  const auto took = std::chrono::steady_clock::now() - start;
  const Wake second = watch->WaitForChange(In(kMustWake));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_EQ(first, Wake::Changed) << watch->error().Message();
  EXPECT_EQ(second, Wake::Changed) << watch->error().Message();
  EXPECT_LE(took, kUnwatchedRecheck + 500ms);
}

// Whether udev runs here decides; either way it is said plainly.
TEST(DetectorWatch, TheUdevMonitorIsMadeOrRefusedCleanly) {
  std::string why;
  std::unique_ptr<DeviceEventSource> udev = MakeUdevEventSource(&why);
  if (udev) {
    EXPECT_GE(udev->fd(), 0);
    EXPECT_EQ(why, "");
  } else {
    EXPECT_NE(why, "") << "no monitor and no reason";
    // What the system then uses instead still waits.
    auto watch = LinuxDetectorWatch::ForAnyDetector(nullptr);
    EXPECT_EQ(watch->WaitForChange(In(10ms)), Wake::Deadline) << watch->error().Message();
  }
}

}  // namespace
}  // namespace quorvan::platform
