#include "platform/linux/detector_watch.h"

#include <errno.h>
#include <libudev.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <filesystem>

#include "comm/linux/sysfs_devices.h"
#include "comm/posix/errno_error.h"

namespace quorvan::platform {
namespace {

// Where udev keeps its control socket while it runs. Without udev running,
// its monitor would open fine and then never say anything.
constexpr const char* kUdevControl = "/run/udev/control";

// What wakes the watch of a folder on the way to a path: the folder going
// (the path is then looked up again, and watched where it now leads).
constexpr uint32_t kFolderSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// And of a folder where a name is awaited: that name created or moved in (a
// node, or a link put in place by rename), its permissions or owner changed
// (udev or logind handing the node to the user), or the folder's own.
constexpr uint32_t kFolderEvents = kFolderSelfEvents | IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

// Links followed on the way to a path before it counts as a loop, as the
// system counts them.
constexpr int kLinksFollowed = 40;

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

// The names of `path` in order, without empty ones and ".".
std::deque<std::string> NamesOf(const std::filesystem::path& path) {
  std::deque<std::string> names;
  for (const std::filesystem::path& part : path.relative_path()) {
    if (!part.empty() && part != ".") names.push_back(part.string());
  }
  return names;
}

// What the system goes through to reach `path`: every folder on the way
// (with no names: only its going matters), and by the folder each is looked
// up in, each link met (then the names of its target) and the first name
// that is not there, or not a folder where one is needed. Any of them
// changing may change where the path leads, or bring what it names.
std::map<std::string, std::set<std::string>> LookupsOf(const std::filesystem::path& path) {
  std::map<std::string, std::set<std::string>> lookups;
  std::deque<std::string> rest = NamesOf(path);
  std::filesystem::path folder = path.is_absolute() ? path.root_path() : std::filesystem::path(".");
  int links = 0;
  while (!rest.empty()) {
    const std::string name = std::move(rest.front());
    rest.pop_front();
    if (name == "..") {
      // The folders met so far are real ones, not links: ".." is their parent.
      folder = folder.is_absolute() ? folder.parent_path() : folder / name;
      continue;
    }
    const std::filesystem::path at = folder / name;
    struct stat st;
    const bool there = lstat(at.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) {
      folder = at;
      lookups[folder.string()];
      continue;
    }
    lookups[folder.string()].insert(name);
    // Not there yet, a node (the end), or a loop (for the open to name).
    if (!there || !S_ISLNK(st.st_mode) || ++links > kLinksFollowed) break;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    if (target.is_absolute()) folder = target.root_path();
    std::deque<std::string> names = NamesOf(target);
    rest.insert(rest.begin(), names.begin(), names.end());
  }
  return lookups;
}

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
    watch->dev_folder_ = dev_folder;
    watch->Arm();
  }
  return watch;
}

std::unique_ptr<LinuxDetectorWatch> LinuxDetectorWatch::ForPath(const std::string& path) {
  std::unique_ptr<LinuxDetectorWatch> watch(new LinuxDetectorWatch);
  // A relative path is watched from where it starts (as given, should the
  // current folder be gone). Its ".." are left for the lookup: after a link,
  // they lead where the system's do.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  watch->path_ = (ec ? std::filesystem::path(path) : absolute).string();
  watch->Arm();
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

LinuxDetectorWatch::NamesByFolder LinuxDetectorWatch::Wanted() const {
  if (path_.empty()) return {{dev_folder_, {}}};
  return LookupsOf(path_);
}

bool LinuxDetectorWatch::Arm() {
  NamesByFolder wanted = Wanted();
  const bool anew = rearm_ || wanted != watched_;
  if (!anew && !unwatched_) return false;
  if (anew) {
    // Removing fails harmlessly for a folder gone; what happens before the
    // new watches are in place the caller sees when it looks again.
    for (const auto& [folder, wd] : watches_) inotify_rm_watch(inotify_, wd);
    watches_.clear();
    watched_ = std::move(wanted);
    rearm_ = false;
  }
  if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) {
    error_ = ErrorFromErrno(errno, "watch for a detector", OsOperation::kSystem);
    unwatched_ = true;
    return anew;
  }
  bool gained = false;
  unwatched_ = false;
  for (const auto& [folder, names] : watched_) {
    if (watches_.contains(folder)) continue;
    // One folder reached by two paths (a bind mount) is one watch: it gets
    // what either needs.
    const uint32_t events = path_.empty() || !names.empty() ? kFolderEvents : kFolderSelfEvents;
    const int wd = inotify_add_watch(inotify_, folder.c_str(), events | IN_MASK_ADD);
    if (wd < 0) {
      // A folder the system will not watch (not ours to read, no watches
      // left, gone meanwhile) is looked at again now and then instead.
      error_ = ErrorFromErrno(errno, "watch " + folder, OsOperation::kFile);
      unwatched_ = true;
      continue;
    }
    watches_[folder] = wd;
    gained = true;
  }
  return anew || gained;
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
      if (event->mask & IN_Q_OVERFLOW) {
        rearm_ = true;  // events were lost: look again and watch anew
        relevant = true;
        continue;
      }
      const std::string_view got = event->len > 0 ? std::string_view(event->name) : std::string_view();
      for (const auto& [folder, wd] : watches_) {
        if (wd != event->wd) continue;  // or left over from a folder watched before
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          rearm_ = true;  // the folder went: look again and watch anew
          relevant = true;
          continue;
        }
        // The folder's own permissions may open the way to the name.
        if (got.empty()) relevant = true;
        if (path_.empty() ? got.starts_with("tty") : watched_.at(folder).contains(std::string(got))) relevant = true;
      }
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
  // A path's folders and links may have changed since the caller last
  // looked; watched anew, it may have missed what it now awaits.
  if (!source_ && Arm()) return Wake::Changed;
  // What no watch covers is looked at again in a while.
  const auto look_again =
      !source_ && unwatched_ ? std::min(deadline, std::chrono::steady_clock::now() + kUnwatchedRecheck) : deadline;
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{source_ ? source_->fd() : inotify_, POLLIN, 0}, pollfd{cancel_, POLLIN, 0}};
    const int ready = poll(fds.data(), fds.size(), PollTimeout(look_again));
    ++wakeups_;
    if (ready < 0) {
      if (errno == EINTR) continue;
      error_ = ErrorFromErrno(errno, "watch for a detector", OsOperation::kSystem);
      return Wake::Failed;
    }
    if (cancelled_.load()) return Wake::Cancelled;
    if (ready == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return Wake::Deadline;
      if (now >= look_again) return Wake::Changed;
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
