#include "comm/win32/setupapi_devices.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <string>

#include "comm/win32/wide_text.h"

namespace quorvan {
namespace {

// GUID_DEVCLASS_PORTS: serial and parallel ports.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The first request fits any name of up to 499 characters; a longer one
// costs a second request with the size the platform asks for.
constexpr DWORD kFirstPropertyBytes = 1000;
// A property that keeps growing between requests is given up rather than
// chased for ever.
constexpr int kPropertyRequests = 4;

// A device's registry property as UTF-16, empty when it has none.
std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::wstring buffer(kFirstPropertyBytes / sizeof(wchar_t), L'\0');
  for (int request = 0; request < kPropertyRequests; ++request) {
    DWORD needed = 0;
    const DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                          bytes, &needed)) {
      buffer.resize(std::min<size_t>(buffer.size(), needed / sizeof(wchar_t)));
      return buffer;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= bytes) return {};
    buffer.assign((needed + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
  }
  return {};
}

// A text ends at its first zero character, as a platform string does.
std::string FirstText(const std::wstring& property) {
  return Utf8FromWide(std::wstring_view(property).substr(0, property.find(L'\0')));
}

// A list of texts, each ended by a zero character, the list by an empty one.
std::vector<std::string> TextList(const std::wstring& property) {
  std::vector<std::string> texts;
  std::wstring_view rest(property);
  while (!rest.empty()) {
    const size_t end = rest.find(L'\0');
    const std::wstring_view text = rest.substr(0, end);
    if (text.empty()) break;
    texts.push_back(Utf8FromWide(text));
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return texts;
}

// A port sits at most this far below the USB device it belongs to: the
// device itself, or one of its interfaces.
constexpr int kUsbLevelsAbove = 3;

// The instance ids of `device` and the devices above it, nearest first.
std::vector<std::string> InstanceIds(DEVINST device) {
  std::vector<std::string> ids;
  for (int level = 0; level <= kUsbLevelsAbove; ++level) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
    ids.push_back(Utf8FromWide(id));
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) break;
    device = parent;
  }
  return ids;
}

}  // namespace

std::vector<PortDevice> PresentPortDevices(DeviceListStatus* status) {
  std::vector<PortDevice> devices;
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    *status = DeviceListStatus::kNoList;
    return devices;
  }
  *status = DeviceListStatus::kComplete;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, index, &device)) {
      const DWORD code = GetLastError();
      if (code != ERROR_SUCCESS && code != ERROR_NO_MORE_ITEMS) *status = DeviceListStatus::kWalkError;
      break;
    }
    devices.push_back({FirstText(Property(set, device, SPDRP_FRIENDLYNAME)),
                       TextList(Property(set, device, SPDRP_HARDWAREID)), InstanceIds(device.DevInst)});
  }
  SetupDiDestroyDeviceInfoList(set);
  return devices;
}

DeviceNameList SetupApiDeviceList::FriendlyNames() {
  DeviceListStatus status = DeviceListStatus::kComplete;
  std::vector<PortDevice> devices = PresentPortDevices(&status);
  return DiscoveryNames(devices, status);
}

}  // namespace quorvan
