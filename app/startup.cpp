#include "app/startup.h"

#include "comm/discovery.h"
#include "device/opening.h"

namespace quorvan {
namespace {

constexpr std::string_view kModemManagerAdvice =
    "ModemManager is running and may seize the detector's port: stop it "
    "(sudo systemctl stop ModemManager) or have it ignore USB 0483:5740 "
    "(udev rule ENV{ID_MM_DEVICE_IGNORE}=\"1\").";

std::string GroupAdvice(const std::string& group) {
  return "You are not in the group " + group + " that may use serial ports: sudo usermod -aG " + group +
         " $USER, then log in again.";
}

}  // namespace

std::string ProgramFolder(std::string_view exe_path) {
  const size_t slash = exe_path.rfind('\\');
  if (slash == std::string_view::npos) return {};
  return std::string(exe_path.substr(0, slash));
}

std::string InstallerPath(std::string_view exe_path, uint16_t native_architecture) {
  return ProgramFolder(exe_path) +
         std::string(native_architecture == kArchitectureAmd64 ? kInstallerAmd64 : kInstallerX86);
}

std::vector<std::string> FoundPortAdvice(const HostFacts& facts, int32_t port) {
  std::vector<std::string> lines;
  for (const DetectorPortFacts& p : facts.ports) {
    if (p.number != port || p.problem.ok()) continue;
    std::string line = "COM " + std::to_string(p.number) + " (" + p.path + "): " + p.problem.Message();
    if (!p.holder.empty()) line += ", held by " + p.holder;
    lines.push_back(std::move(line));
    if (p.problem.code == ErrorCode::PermissionDenied && facts.missing_serial_group) {
      lines.push_back(GroupAdvice(*facts.missing_serial_group));
    }
    // ModemManager runs as root, so we cannot see its descriptors; when the
    // port is busy and it runs, it is the usual holder.
    if (p.problem.code == ErrorCode::Busy && facts.modem_manager_running) {
      lines.emplace_back(kModemManagerAdvice);
    }
  }
  return lines;
}

StartupOutcome RunStartup(DetectorSession& session, const std::function<int32_t()>& find_port,
                          HostProbe& probe) {
  StartupOutcome outcome;
  outcome.port = DiscoverDetectorPort(session, find_port);
  if (outcome.port != 0) outcome.log_lines = FoundPortAdvice(probe.Probe(), outcome.port);
  return outcome;
}

DriverStartup RunDriverStartup(DetectorSession& session, const std::function<int32_t()>& find_port,
                               const std::string& installer_path,
                               const std::function<Error(const std::string&)>& start_installer,
                               const std::function<void(std::chrono::milliseconds)>& pause) {
  DriverStartup outcome;
  outcome.port = DiscoverDetectorPort(session, find_port);
  if (outcome.port != 0) return outcome;
  outcome.installer_error = start_installer(installer_path);
  outcome.installer_started = outcome.installer_error.ok();
  pause(kDriverInstallPause);
  return outcome;
}

}  // namespace quorvan
