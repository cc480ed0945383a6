// The watch that waits for a detector: which device events wake it, and the
// inotify watches of a folder and of a path that does not exist yet, in a
// temp folder. udev cannot be driven here (no real USB): its events come
// from an injected source.

#include "platform/linux/detector_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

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
