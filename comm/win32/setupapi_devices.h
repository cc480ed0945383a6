#pragma once
// The detector's port on Windows: the present devices of the Ports class,
// read through SetupAPI, named for discovery by comm/port_devices.h.

#include <memory>
#include <vector>

#include "comm/discovery.h"
#include "comm/port_devices.h"
#include "comm/port_table.h"

namespace quorvan {

// The present devices of the Ports class in SetupAPI's order, with their
// friendly names (UTF-8) and hardware ids. *status says whether the walk
// got the list and reached its end.
std::vector<PortDevice> PresentPortDevices(DeviceListStatus* status);

class SetupApiDeviceList final : public DeviceList {
 public:
  DeviceNameList FriendlyNames() override;
};

// `names`, with the port discovery takes from them entered in `ports` as
// the system names it ("COM7"): the number read from the name then opens
// that port.
class ComPortsEntered final : public DeviceList {
 public:
  ComPortsEntered(std::unique_ptr<DeviceList> names, PortTable& ports) : names_(std::move(names)), ports_(ports) {}
  DeviceNameList FriendlyNames() override {
    DeviceNameList list = names_->FriendlyNames();
    if (const int32_t number = FindDetectorPort(list); number > 0) ports_.Enter("COM" + std::to_string(number));
    return list;
  }

 private:
  std::unique_ptr<DeviceList> names_;
  PortTable& ports_;
};

}  // namespace quorvan
