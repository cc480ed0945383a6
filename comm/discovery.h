#pragma once
// Finding the detector's port by the friendly names of the present devices,
// as Windows names them: "STMicroelectronics Virtual COM Port (COM5)". The
// platform layer supplies the names (SetupAPI); this file only matches and
// parses. A system that names its devices otherwise (Linux: by their USB
// identity in sysfs) finds the detector its own way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan {

inline constexpr std::string_view kDetectorMatchText = "STMicroelectronics Virtual COM Port";
inline constexpr std::string_view kPortMarker = "(COM";
// The port-number text holds at most this many characters, the closing
// parenthesis included (port numbers of up to four digits).
inline constexpr size_t kPortTextMaxChars = 5;
inline constexpr int32_t kDetectorSpeed = 115200;

enum class DeviceListStatus {
  kComplete,   // every present device is in the list
  kNoList,     // the platform gave no list of present devices
  kWalkError,  // the walk ended early with an error; the names before it are listed
};

struct DeviceNameList {
  DeviceListStatus status = DeviceListStatus::kComplete;
  std::vector<std::string> names;  // UTF-8 friendly names in the platform's order
};

// The source of friendly names (SetupAPI).
class DeviceList {
 public:
  virtual ~DeviceList() = default;
  virtual DeviceNameList FriendlyNames() = 0;
};

// The port number read from a matching name's "(COM" part: the text after the
// marker without its last character, read as a decimal number (leading white
// space and a sign allowed, digits up to the first other character, none
// gives 0). A text longer than kPortTextMaxChars gives 0: it cannot be one of
// the driver's port names, and no number is made up from it.
int32_t PortNumberFromName(std::string_view name);

// Greater than 1: the port of the first matching device. 1: port 1, or no
// list, or a walk that ended with an error before any match. 0: no device
// matched (or the first match holds no port number).
int32_t FindDetectorPort(const DeviceNameList& devices);
int32_t FindDetectorPort(DeviceList& devices);

// The port FindDetectorPort gives, as Windows names it ("COM5"); empty when
// it gives none.
std::string FoundPortName(const DeviceNameList& devices);

}  // namespace quorvan
