#include "platform/win32/win32_system.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/win32/driver_installer.h"
#include "app/sound_tool.h"
#include "comm/com_port_name.h"
#include "comm/port_devices.h"
#include "comm/win32/setupapi_devices.h"
#include "comm/win32/wide_text.h"
#include "comm/win32/win32_serial_port.h"
#include "platform/files.h"

namespace quorvan::platform {
namespace {

// GUID_DEVCLASS_PORTS: serial and parallel ports.
constexpr GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// Hardware ids and friendly names are short; a longer one is not the detector's.
constexpr DWORD kPropertyBytes = 4096;

std::wstring Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::wstring buffer(kPropertyBytes / sizeof(wchar_t), L'\0');
  DWORD needed = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                         kPropertyBytes - sizeof(wchar_t), &needed)) {
    return {};
  }
  buffer.resize(std::min<size_t>(buffer.size(), needed / sizeof(wchar_t)));
  return buffer;
}

std::vector<std::string> TextList(const std::wstring& property) {
  std::vector<std::string> texts;
  std::wstring_view rest(property);
  while (!rest.empty()) {
    const size_t end = rest.find(L'\0');
    if (end == 0) break;
    texts.push_back(Utf8FromWide(rest.substr(0, end)));
    if (end == std::wstring_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return texts;
}

// Every present device with the detector's USB id, in any class: one that
// is not a port, or is one with a problem, has no working driver.
std::vector<AttachedDetector> AttachedDetectors() {
  std::vector<AttachedDetector> found;
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return found;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiEnumDeviceInfo(set, index, &device)) break;
    PortDevice names{std::string(), TextList(Property(set, device, SPDRP_HARDWAREID)), {}};
    if (!HasDetectorHardwareId(names)) continue;
    const std::wstring friendly = Property(set, device, SPDRP_FRIENDLYNAME);
    names.friendly_name = Utf8FromWide(std::wstring_view(friendly).substr(0, friendly.find(L'\0')));
    AttachedDetector detector;
    detector.ports_class = IsEqualGUID(device.ClassGuid, kPortsClass) != 0;
    detector.number = detector.ports_class ? PortNumberFromName(DiscoveryName(names)) : 0;
    ULONG status = 0;
    ULONG problem = 0;
    if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS && (status & DN_HAS_PROBLEM)) {
      detector.problem_code = problem;
    }
    found.push_back(detector);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

// The Ports-class devices discovery takes for the detector, in COM order.
std::vector<DetectorPortName> DetectorPortNames() {
  DeviceListStatus status = DeviceListStatus::kComplete;
  std::vector<DetectorPortName> found;
  for (const PortDevice& device : PresentPortDevices(&status)) {
    const std::string name = DiscoveryName(device);
    if (name.find(kDetectorMatchText) == std::string::npos) continue;
    const int32_t number = PortNumberFromName(name);
    if (number <= 0 || number > 255) continue;
    found.push_back({number, device.friendly_name, UsbSerialNumberOf(device)});
  }
  std::sort(found.begin(), found.end(),
            [](const DetectorPortName& a, const DetectorPortName& b) { return a.number < b.number; });
  return found;
}

// Opens the port for a moment, unshared, as the updater would: access
// denied means another program has it, unless it is a folder; what opens
// without line settings is no port. Nothing is written to it.
PortOpenTrial TryOpen(const std::string& path) {
  const std::optional<uint8_t> number = ComPortNumber(path);
  const std::string device = number ? ComPortPath(*number) : path;
  HANDLE handle = CreateFileW(WideFromUtf8(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    DCB line{};
    line.DCBlength = sizeof line;
    const bool serial = GetCommState(handle, &line) != FALSE;
    CloseHandle(handle);
    return serial ? PortOpenTrial::kOpens : PortOpenTrial::kNotSerial;
  }
  switch (OpenFailure(GetLastError(), device, "open " + path).code) {
    case ErrorCode::NotFound: return PortOpenTrial::kMissing;
    case ErrorCode::Busy: return PortOpenTrial::kHeld;
    case ErrorCode::NotSerial: return PortOpenTrial::kNotSerial;
    default: return PortOpenTrial::kOther;
  }
}

PortCheckFacts PortFacts(std::string path, int32_t number, bool given, bool detector,
                         const std::function<PortOpenTrial(const std::string&)>& try_open) {
  PortCheckFacts port;
  port.path = std::move(path);
  port.number = number;
  port.given = given;
  if (detector) port.usb_ids = std::string(kDetectorUsbIds);
  const PortOpenTrial trial = try_open(port.path);
  port.exists = trial != PortOpenTrial::kMissing;
  port.is_tty = trial != PortOpenTrial::kNotSerial;
  if (trial == PortOpenTrial::kHeld) port.holders.push_back("another program");
  return port;
}


// How often a waiting tool looks again for a detector. Windows tells a
// program of new devices through a window's messages or a configuration
// manager callback; a console tool that looks twice a second sleeps as well
// and needs neither.
constexpr std::chrono::milliseconds kDetectorRecheck{500};

class RecheckWatch final : public DetectorWatch {
 public:
  Wake WaitForChange(std::chrono::steady_clock::time_point deadline) override {
    std::unique_lock lock(mutex_);
    const bool deadline_first = deadline <= std::chrono::steady_clock::now() + kDetectorRecheck;
    const auto until = deadline_first ? deadline : std::chrono::steady_clock::now() + kDetectorRecheck;
    // A wait here may end a little early: not before `until`.
    while (!cancelled_ && std::chrono::steady_clock::now() < until) cancel_cv_.wait_until(lock, until);
    if (cancelled_) return Wake::Cancelled;
    return deadline_first ? Wake::Deadline : Wake::Changed;
  }
  void Cancel() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cancel_cv_.notify_all();
  }
  Error error() const override { return Ok(); }

 private:
  std::mutex mutex_;
  std::condition_variable cancel_cv_;
  bool cancelled_ = false;
};

// What a port name comes to for the system: "\\.\COMn" for each way of
// naming COM port n ("\\?\COMn" too), else the full path of the file or
// folder named.
std::wstring PortKey(const std::string& name) {
  if (const std::optional<uint8_t> number = ComPortNumber(name)) return WideFromUtf8(ComPortPath(*number));
  const std::wstring wide = WideFromUtf8(name);
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0) full[2] = L'.';
  if (const std::optional<uint8_t> number = ComPortNumber(Utf8FromWide(full))) {
    return WideFromUtf8(ComPortPath(*number));
  }
  return full;
}

}  // namespace

std::string ComPortPath(int32_t number) { return "\\\\.\\COM" + std::to_string(number); }

// Names are compared as the file system compares them, in any letter case.
bool SamePort(const std::string& a, const std::string& b) {
  const std::wstring key_a = PortKey(a);
  const std::wstring key_b = PortKey(b);
  return CompareStringOrdinal(key_a.data(), static_cast<int>(key_a.size()), key_b.data(),
                              static_cast<int>(key_b.size()), TRUE) == CSTR_EQUAL;
}

DoctorFacts WindowsDoctorFacts(const std::vector<DetectorPortName>& detector_ports,
                               const std::vector<AttachedDetector>& attached,
                               const std::optional<std::string>& given_port,
                               const std::function<PortOpenTrial(const std::string& path)>& try_open,
                               const std::string& driver_installer) {
  DoctorFacts facts;
  facts.host = HostSystem::Windows;
  facts.driver_installer = driver_installer;
  for (const AttachedDetector& detector : attached) {
    facts.usb_detector_present = true;
    if (detector.problem_code != 0 && facts.detector_problem_code == 0) {
      facts.detector_problem_code = detector.problem_code;
    }
  }
  for (const DetectorPortName& port : detector_ports) {
    facts.ports.push_back(PortFacts(ComPortPath(port.number), port.number, false, true, try_open));
  }
  if (given_port) {
    const std::optional<uint8_t> number = ComPortNumber(*given_port);
    bool detector = false;
    for (const DetectorPortName& port : detector_ports) detector |= number && port.number == *number;
    facts.ports.push_back(PortFacts(*given_port, number.value_or(0), true, detector, try_open));
  }
  return facts;
}

std::unique_ptr<SerialPort> Win32System::MakeSerialPort() { return std::make_unique<Win32SerialPort>(); }

std::string Win32System::FindDetector() { return FoundPortName(SetupApiDeviceList().FriendlyNames()); }

// Only the device list: the port a command then picks is opened once, by
// the command. (Whether another program holds one is the doctor's question,
// which opens each for a moment.)
std::vector<DetectorPort> Win32System::DetectorPorts() {
  std::vector<DetectorPort> found;
  for (const DetectorPortName& name : DetectorPortNames()) {
    DetectorPort detector;
    detector.number = name.number;
    detector.path = ComPortPath(name.number);
    detector.friendly_name = name.friendly_name;
    detector.usb_ids = std::string(kDetectorUsbIds);
    detector.usb_serial = name.usb_serial;
    found.push_back(std::move(detector));
  }
  return found;
}

std::string Win32System::UsbSerialNumber(const std::string& path) {
  const std::optional<uint8_t> number = ComPortNumber(path);
  if (!number) return {};
  for (const DetectorPortName& port : DetectorPortNames()) {
    if (port.number == *number) return port.usb_serial;
  }
  return {};
}

DoctorFacts Win32System::HostFacts(const std::optional<std::string>& given_port) {
  return WindowsDoctorFacts(DetectorPortNames(), AttachedDetectors(), given_port, TryOpen, PresentDriverInstaller());
}

ProgramStart Win32System::StartSoundTool(const std::string& update_folder) {
  SoundToolStart start = quorvan::StartSoundTool(update_folder);
  return {start.started, std::move(start.path), std::move(start.error)};
}

System& ThisSystem() {
  static Win32System system;
  return system;
}

std::unique_ptr<DetectorWatch> Win32System::WatchForDetector(const std::string&) {
  return std::make_unique<RecheckWatch>();
}

Error Win32System::AppendRecord(const std::string& path, std::string_view record) {
  return platform::AppendRecord(path, record);
}

Error Win32System::PortPresence(const std::string& path) {
  // A COM port is there when the system has a device name for it; whether
  // another program holds it only an open can tell, and that is the open's
  // to report.
  const std::optional<uint8_t> number = ComPortNumber(path);
  if (number) {
    wchar_t target[512];
    const std::wstring name = WideFromUtf8("COM" + std::to_string(*number));
    if (QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) != 0) return Ok();
    return GetLastError() == ERROR_FILE_NOT_FOUND ? MakeError(ErrorCode::NotFound, "open " + path) : Ok();
  }
  if (GetFileAttributesW(WideFromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES) return Ok();
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? MakeError(ErrorCode::NotFound, "open " + path)
                                                                      : Ok();
}

}  // namespace quorvan::platform
