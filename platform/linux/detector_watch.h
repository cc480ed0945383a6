#pragma once
// Waiting for a detector on Linux. A detector plugged in is seen through
// udev's events for tty devices, filtered by the USB identity of the device
// above the tty; where udev does not run (a container, a minimal system) the
// names created in /dev are watched with inotify instead. A given path is
// watched with inotify on every folder the system looks a name up in to reach
// it: each folder on the way, each symbolic link's folder and the folders its
// target runs through, up to the first name that is not there yet. So a
// folder made later, a link moved into place or changed, a link's target
// appearing and a node whose permissions change all wake the waiter.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quorvan::platform {

// Where no watch can be had for a folder on the way to a path (the system
// has none left to give, or will not watch that folder), the waiter is woken
// this often to look again instead.
inline constexpr std::chrono::milliseconds kUnwatchedRecheck{200};

// One device event, as udev reports it.
struct DeviceEvent {
  std::string action;       // "add", "change", "remove", "bind", ...
  std::string subsystem;    // "tty"
  std::string devnode;      // "/dev/ttyACM0"; empty for a device without a node
  std::string usb_vendor;   // idVendor of the USB device above it ("0483"); empty when none
  std::string usb_product;  // idProduct of the same ("5740")
};

// Whether `event` may bring a detector: a tty node added or changed under a
// USB device with the detector's identity.
bool MayBringDetector(const DeviceEvent& event);

// Where device events come from: udev's monitor, or a fake in tests.
class DeviceEventSource {
 public:
  virtual ~DeviceEventSource() = default;
  virtual int fd() const = 0;                    // readable while an event waits
  virtual std::optional<DeviceEvent> Next() = 0;  // the next event; nullopt when none waits
};

// udev's monitor of tty devices, or nullptr with `why` when udev does not
// run here or the monitor cannot be made.
std::unique_ptr<DeviceEventSource> MakeUdevEventSource(std::string* why);

class LinuxDetectorWatch final : public DetectorWatch {
 public:
  // For any detector: the events of `source`; without one, the tty names
  // created in `dev_folder`.
  static std::unique_ptr<LinuxDetectorWatch> ForAnyDetector(std::unique_ptr<DeviceEventSource> source,
                                                            const std::string& dev_folder = "/dev");
  // For `path` to appear (or its permissions to change).
  static std::unique_ptr<LinuxDetectorWatch> ForPath(const std::string& path);

  ~LinuxDetectorWatch() override;
  LinuxDetectorWatch(const LinuxDetectorWatch&) = delete;
  LinuxDetectorWatch& operator=(const LinuxDetectorWatch&) = delete;

  Wake WaitForChange(std::chrono::steady_clock::time_point deadline) override;
  void Cancel() override;
  Error error() const override { return error_; }

  // Times poll() returned, for the measure of what waiting costs.
  int Wakeups() const { return wakeups_; }

 private:
  // Folders and the names in each that matter: for a path, none in a folder
  // it only goes through; without one, any "tty..." name in dev_folder_.
  using NamesByFolder = std::map<std::string, std::set<std::string>>;

  LinuxDetectorWatch();
  // What is to be watched now.
  NamesByFolder Wanted() const;
  // Watches what Wanted() gives. True when that is not what it watched
  // before, or when a watch missing before was had now: the caller looks
  // again, as something may have changed while nothing watched it.
  bool Arm();
  // Reads what inotify has; true when it concerns what is watched.
  bool DrainFolderEvents();
  bool DrainDeviceEvents();

  std::unique_ptr<DeviceEventSource> source_;
  std::string path_;        // the path awaited; empty: any tty name in dev_folder_
  std::string dev_folder_;
  NamesByFolder watched_;
  std::map<std::string, int> watches_;  // the inotify watch of each folder that has one
  bool unwatched_ = false;              // a folder of watched_ (or all) has none
  int inotify_ = -1;
  int cancel_ = -1;  // an eventfd in every poll: written by Cancel()
  std::atomic<bool> cancelled_{false};
  bool rearm_ = false;  // a watched folder went, or events were lost
  Error error_;
  int wakeups_ = 0;
};

}  // namespace quorvan::platform
