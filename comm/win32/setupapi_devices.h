#pragma once
// The detector's port on Windows: the present devices of the Ports class,
// read through SetupAPI, named for discovery by comm/port_devices.h.

#include <vector>

#include "comm/discovery.h"
#include "comm/port_devices.h"

namespace quorvan {

// The present devices of the Ports class in SetupAPI's order, with their
// friendly names (UTF-8) and hardware ids. *status says whether the walk
// got the list and reached its end.
std::vector<PortDevice> PresentPortDevices(DeviceListStatus* status);

class SetupApiDeviceList final : public DeviceList {
 public:
  DeviceNameList FriendlyNames() override;
};

}  // namespace quorvan
