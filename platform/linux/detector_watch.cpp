#include "platform/linux/detector_watch.h"

#include <errno.h>
#include <libudev.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "comm/linux/sysfs_devices.h"
#include "comm/posix/errno_error.h"

namespace quorvan::platform {
namespace {

// Where udev keeps its control socket while it runs. Without udev running,
// its monitor would open fine and then never say anything.
constexpr const char* kUdevControl = "/run/udev/control";

// What wakes the watch of a folder: a name created or moved in (a node, or a
// link put in place by rename), a name's permissions or owner changed (udev
// or logind handing the node to the user), and the folder itself going (the
// watch then moves up to the folder above it).
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool SameHex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Text(const char* s) { return s ? s : ""; }

class UdevEventSource final : public DeviceEventSource {
 public:
  UdevEventSource(udev* u, udev_monitor* monitor) : udev_(u), monitor_(monitor) {}
  ~UdevEventSource() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  UdevEventSource(const UdevEventSource&) = delete;
  UdevEventSource& operator=(const UdevEventSource&) = delete;

  int fd() const override { return udev_monitor_get_fd(monitor_); }

  std::optional<DeviceEvent> Next() override {
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device) return std::nullopt;
    DeviceEvent event;
    event.action = Text(udev_device_get_action(device));
    event.subsystem = Text(udev_device_get_subsystem(device));
    event.devnode = Text(udev_device_get_devnode(device));
    // The parent is owned by `device`: not unreferenced on its own.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
      event.usb_vendor = Text(udev_device_get_sysattr_value(usb, "idVendor"));
      event.usb_product = Text(udev_device_get_sysattr_value(usb, "idProduct"));
    }
    udev_device_unref(device);
    return event;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
};

// Milliseconds to `deadline` for poll(), rounded up so that a wait never ends
// before it; capped to what poll() takes.
int PollTimeout(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
}

}  // namespace

bool MayBringDetector(const DeviceEvent& event) {
  if (event.subsystem != "tty" || event.devnode.empty()) return false;
  if (event.action != "add" && event.action != "change" && event.action != "bind") return false;
  return SameHex(event.usb_vendor, kDetectorUsbVendor) && SameHex(event.usb_product, kDetectorUsbProduct);
}

std::unique_ptr<DeviceEventSource> MakeUdevEventSource(std::string* why) {
  if (access(kUdevControl, F_OK) != 0) {
    if (why) *why = std::string("udev does not run here (no ") + kUdevControl + ")";
    return nullptr;
  }
  udev* u = udev_new();
  if (!u) {
    if (why) *why = "udev_new failed";
    return nullptr;
  }
  udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (why) *why = "the udev monitor cannot be made";
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(u);
    return nullptr;
  }
  return std::make_unique<UdevEventSource>(u, monitor);
}

std::unique_ptr<LinuxDetectorWatch> LinuxDetectorWatch::ForAnyDetector(std::unique_ptr<DeviceEventSource> source,
                                                                       const std::string& dev_folder) {
  std::unique_ptr<LinuxDetectorWatch> watch(new LinuxDetectorWatch);
  watch->source_ = std::move(source);
  if (!watch->source_) {
    watch->folder_ = dev_folder;
    watch->Arm(nullptr);
  }
  return watch;
}

std::unique_ptr<LinuxDetectorWatch> LinuxDetectorWatch::ForPath(const std::string& path) {
  std::unique_ptr<LinuxDetectorWatch> watch(new LinuxDetectorWatch);
  // A relative path is watched from where it starts (as given, should the
  // current folder be gone).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  watch->path_ = (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
  watch->Arm(nullptr);
  return watch;
}

LinuxDetectorWatch::LinuxDetectorWatch() : cancel_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (cancel_ < 0) error_ = ErrorFromErrno(errno, "watch for a detector", OsOperation::kSystem);
}

LinuxDetectorWatch::~LinuxDetectorWatch() {
  if (inotify_ >= 0) close(inotify_);
  if (cancel_ >= 0) close(cancel_);
}

void LinuxDetectorWatch::Cancel() {
  cancelled_.store(true);
  const uint64_t one = 1;
  if (cancel_ >= 0 && write(cancel_, &one, sizeof one) < 0) {
    // Only a counter at its maximum refuses the write, and it wakes the poll already.
  }
}

bool LinuxDetectorWatch::Arm(bool* moved) {
  if (moved) *moved = false;
  if (inotify_ < 0) {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
      error_ = ErrorFromErrno(errno, "watch for a detector", OsOperation::kSystem);
      return false;
    }
  }
  std::string folder = folder_;
  std::string name;
  if (!path_.empty()) {
    // The deepest folder that exists, and the name awaited in it.
    std::filesystem::path awaited(path_);
    std::filesystem::path parent = awaited.parent_path();
    name = awaited.filename().string();
    std::error_code ec;
    while (!std::filesystem::is_directory(parent, ec) && parent.has_relative_path()) {
      name = parent.filename().string();
      parent = parent.parent_path();
    }
    folder = parent.string();
  }
  if (watch_ >= 0 && !rearm_ && folder == folder_ && name == name_) return true;
  const bool anew = watch_ < 0 || rearm_ || folder != folder_ || name != name_;
  if (watch_ >= 0) inotify_rm_watch(inotify_, watch_);  // fails harmlessly for a folder gone
  rearm_ = false;
  watch_ = inotify_add_watch(inotify_, folder.c_str(), kFolderEvents);
  if (watch_ < 0) {
    error_ = ErrorFromErrno(errno, "watch " + folder, OsOperation::kFile);
    return false;
  }
  if (moved) *moved = anew;
  folder_ = folder;
  name_ = name;
  return true;
}

bool LinuxDetectorWatch::DrainFolderEvents() {
  alignas(inotify_event) std::array<char, 4096> buffer;
  bool relevant = false;
  for (;;) {
    const ssize_t n = read(inotify_, buffer.data(), buffer.size());
    if (n <= 0) break;  // EAGAIN: all read
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->wd != watch_) continue;  // left over from a folder watched before
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW)) {
        rearm_ = true;  // the folder went, or events were lost: look again and watch anew
        relevant = true;
        continue;
      }
      const std::string_view got = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (name_.empty() ? got.starts_with("tty") : got == name_) relevant = true;
    }
  }
  return relevant;
}

bool LinuxDetectorWatch::DrainDeviceEvents() {
  bool relevant = false;
  while (std::optional<DeviceEvent> event = source_->Next()) relevant = relevant || MayBringDetector(*event);
  return relevant;
}

DetectorWatch::Wake LinuxDetectorWatch::WaitForChange(std::chrono::steady_clock::time_point deadline) {
  if (cancelled_.load()) return Wake::Cancelled;
  // Without the means to be cancelled, a wait could outlast whoever waits.
  if (cancel_ < 0) return Wake::Failed;
  // A path's folders may have come or gone since the caller last looked. A
  // watch moved to another folder may have missed the name it now awaits:
  // the caller looks again, with the watch in place.
  if (!source_ && (!path_.empty() || rearm_)) {
    bool moved = false;
    if (!Arm(&moved)) return Wake::Failed;
    if (moved) return Wake::Changed;
  }
  if (!source_ && watch_ < 0) return Wake::Failed;
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{source_ ? source_->fd() : inotify_, POLLIN, 0}, pollfd{cancel_, POLLIN, 0}};
    const int ready = poll(fds.data(), fds.size(), PollTimeout(deadline));
    ++wakeups_;
    if (ready < 0) {
      if (errno == EINTR) continue;
      error_ = ErrorFromErrno(errno, "watch for a detector", OsOperation::kSystem);
      return Wake::Failed;
    }
    if (cancelled_.load()) return Wake::Cancelled;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return Wake::Deadline;
      continue;
    }
    const pollfd& fd = fds[0];
    if (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      error_ = MakeError(ErrorCode::Io, "watch for a detector");
      return Wake::Failed;
    }
    if (fd.revents == 0) continue;
    if (source_ ? DrainDeviceEvents() : DrainFolderEvents()) return Wake::Changed;
  }
}

}  // namespace quorvan::platform
