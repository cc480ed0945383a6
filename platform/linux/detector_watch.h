#pragma once
// Waiting for a detector on Linux. A detector plugged in is seen through
// udev's events for tty devices, filtered by the USB identity of the device
// above the tty; where udev does not run (a container, a minimal system) the
// names created in /dev are watched with inotify instead. A given path is
// watched with inotify on the deepest folder of it that exists, so that a
// folder made later, a link moved into place and a node whose permissions
// change all wake the waiter.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace quorvan::platform {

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
  LinuxDetectorWatch();
  // Watches the deepest folder of `path_` that exists, for the name below
  // it; `moved` when that is not what it watched before.
  bool Arm(bool* moved);
  // Reads what inotify has; true when it concerns what is watched.
  bool DrainFolderEvents();
  bool DrainDeviceEvents();

  std::unique_ptr<DeviceEventSource> source_;
  std::string path_;           // the path awaited; empty: any tty name in folder_
  std::string folder_;         // the folder watched
  std::string name_;           // the name awaited in it; empty: any "tty..." name
  int inotify_ = -1;
  int watch_ = -1;
  int cancel_ = -1;  // an eventfd in every poll: written by Cancel()
  std::atomic<bool> cancelled_{false};
  bool rearm_ = false;  // the watched folder went, or events were lost
  Error error_;
  int wakeups_ = 0;
};

}  // namespace quorvan::platform
