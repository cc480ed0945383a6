#include "app/doctor.h"

#include <algorithm>

#include "comm/com_port_name.h"

namespace quorvan {
namespace {

constexpr std::string_view kModemManagerFix =
    "install the udev rule that tells it to ignore USB 0483:5740 (the quorvan package does; "
    "or copy packaging/60-quorvan.rules to /etc/udev/rules.d/, then sudo udevadm control "
    "--reload-rules && sudo udevadm trigger), or stop it: sudo systemctl stop ModemManager";

std::string Subject(const PortCheckFacts& port) {
  if (port.number > 0) return "COM " + std::to_string(port.number) + " (" + port.path + ")";
  return port.path;
}

class Report {
 public:
  void Add(Verdict verdict, std::string subject, std::string text) {
    findings_.push_back({verdict, std::move(subject), std::move(text)});
  }
  DoctorReport Take() { return {std::move(findings_)}; }

 private:
  std::vector<Finding> findings_;
};

// Whether discovery found a detector's port (the ports the user named do not
// count: they are checked whatever they are).
bool DetectorPortFound(const DoctorFacts& facts) {
  return std::any_of(facts.ports.begin(), facts.ports.end(), [](const PortCheckFacts& port) { return !port.given; });
}

// Why discovery found no port: the detector is on USB without one
// (`without_port`, the platform's cause and fix), or it is not attached at
// all, which is only a note when the user named a port to check.
void ReportNoDetectorPort(const DoctorFacts& facts, const std::string& without_port, Report& report) {
  if (facts.usb_detector_present) {
    report.Add(Verdict::Problem, "system", without_port);
    return;
  }
  report.Add(facts.ports.empty() ? Verdict::Problem : Verdict::Note, "system",
             "no detector is attached: connect it by USB and switch it on");
}

// What the device is, and whether it can be the detector at all. False when
// the other checks make no sense for it.
bool CheckDevice(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (!port.exists) {
    report.Add(Verdict::Problem, subject,
               "no such port: check the path, and that the detector is plugged in (quorvan-cli list "
               "shows the detectors found)");
    return false;
  }
  if (!port.is_tty) {
    report.Add(Verdict::Problem, subject,
               "not a serial device: the detector's port is a terminal device such as /dev/ttyACM0");
    return false;
  }
  if (port.is_pty) {
    report.Add(Verdict::Ok, subject, "a pseudo-terminal (such as the simulated detector's), not a USB device");
    return true;
  }
  if (port.usb_ids.empty()) {
    report.Add(Verdict::Problem, subject,
               "a terminal device that is not on USB: the detector is a USB device (" +
                   std::string(kDetectorUsbIds) + "), usually /dev/ttyACM0");
    return true;
  }
  if (port.usb_ids != kDetectorUsbIds) {
    report.Add(Verdict::Problem, subject,
               "USB " + port.usb_ids + " is another device: the detector is USB " +
                   std::string(kDetectorUsbIds) + " (STMicroelectronics Virtual COM Port)");
    return true;
  }
  report.Add(Verdict::Ok, subject, "USB " + std::string(kDetectorUsbIds) + ", the detector");
  return true;
}

void CheckPermission(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (port.can_open) {
    report.Add(Verdict::Ok, subject, "you may read and write it");
    return;
  }
  if (port.group.empty()) {
    report.Add(Verdict::Problem, subject,
               "you may not open it, and no group grants access: install the udev rule (the quorvan "
               "package does), then plug the detector in again");
    return;
  }
  if (!port.user_in_group) {
    report.Add(Verdict::Problem, subject,
               "you may not open it: it belongs to the group " + port.group +
                   ", which you are not in. Fix: sudo usermod -aG " + port.group +
                   " $USER, then log out and in again");
    return;
  }
  if (!port.session_in_group) {
    report.Add(Verdict::Problem, subject,
               "you may not open it yet: you were added to the group " + port.group +
                   " after this session began. Fix: log out and in again (or run newgrp " +
                   port.group + " in this terminal)");
    return;
  }
  report.Add(Verdict::Problem, subject,
             "you may not open it although you are in the group " + port.group +
                 ": its mode leaves the group out. Fix: install the udev rule (the quorvan package "
                 "does), then plug the detector in again");
}

void CheckHolders(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (port.holders.empty()) {
    report.Add(Verdict::Ok, subject, "no other program has it open");
    return;
  }
  for (const std::string& holder : port.holders) {
    const bool modem_manager = holder.rfind("ModemManager", 0) == 0;
    report.Add(Verdict::Problem, subject,
               "held by " + holder + ". Fix: " +
                   (modem_manager ? std::string(kModemManagerFix) : "close that program"));
  }
}

void CheckModemManager(const DoctorFacts& facts, const PortCheckFacts& port, Report& report) {
  // ModemManager probes USB serial ports only; a pty is nothing to it.
  if (!facts.modem_manager_running || port.is_pty || port.usb_ids.empty()) return;
  const std::string subject = Subject(port);
  if (!port.modem_manager_ignores.has_value()) {
    report.Add(Verdict::Note, subject,
               "ModemManager is running, and the udev database cannot be read to tell whether it "
               "leaves this port alone");
  } else if (*port.modem_manager_ignores) {
    report.Add(Verdict::Ok, subject, "ModemManager is running and leaves this port alone");
  } else {
    report.Add(Verdict::Problem, subject,
               "ModemManager is running and may seize the port to probe it for a modem. Fix: " +
                   std::string(kModemManagerFix));
  }
}

// Windows: the driver makes the port, Device Manager shows it, and a port
// another program has open cannot be opened at all.
void CheckWindowsPort(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (!port.exists) {
    report.Add(Verdict::Problem, subject,
               "no such port: check the COM number in Device Manager (Ports (COM & LPT)) and that the "
               "detector is plugged in (quorvan-cli list shows the detectors found)");
    return;
  }
  if (!port.is_tty) {
    report.Add(Verdict::Problem, subject,
               "not a serial device: the detector's port is a COM port (Device Manager, Ports (COM & LPT))");
    return;
  }
  if (port.usb_ids == kDetectorUsbIds) {
    report.Add(Verdict::Ok, subject, "USB " + std::string(kDetectorUsbIds) + ", the detector");
  } else if (port.given) {
    report.Add(Verdict::Note, subject,
               "not listed as the detector (USB " + std::string(kDetectorUsbIds) +
                   ", STMicroelectronics Virtual COM Port); Device Manager shows which device it is");
  }
  if (port.holders.empty()) {
    report.Add(Verdict::Ok, subject, "no other program has it open");
    return;
  }
  report.Add(Verdict::Problem, subject,
             "another program has it open (Windows denies access to it). Fix: close that program "
             "(another updater, a terminal program), then try again");
}

DoctorReport DiagnoseWindows(const DoctorFacts& facts) {
  Report report;
  if (!DetectorPortFound(facts)) {
    std::string without_port = "the detector is attached (USB 0483:5740) but has no COM port: its driver is "
                               "not installed or not working";
    if (facts.detector_problem_code != 0) {
      without_port += " (Device Manager problem code " + std::to_string(facts.detector_problem_code) + ")";
    }
    without_port += ". Fix: ";
    without_port += facts.driver_installer.empty()
                        ? "install the STMicroelectronics Virtual COM Port driver"
                        : "run the driver installer " + facts.driver_installer;
    without_port += " as administrator, then plug the detector in again";
    ReportNoDetectorPort(facts, without_port, report);
  }
  for (const PortCheckFacts& port : facts.ports) CheckWindowsPort(port, report);
  return report.Take();
}

}  // namespace

bool DoctorReport::Clear() const {
  for (const Finding& finding : findings) {
    if (finding.verdict == Verdict::Problem) return false;
  }
  return true;
}

DoctorReport Diagnose(const DoctorFacts& facts) {
  if (facts.host == HostSystem::Windows) return DiagnoseWindows(facts);
  Report report;
  const std::string system = "system";
  if (!DetectorPortFound(facts)) {
    ReportNoDetectorPort(facts,
                         "the detector is attached (USB 0483:5740) but has no serial port: the cdc_acm driver "
                         "has not taken it. Fix: sudo modprobe cdc_acm, then plug the detector in again",
                         report);
  }
  if (facts.running_as_root) {
    report.Add(Verdict::Note, system,
               "running as root, who may open any port: run quorvan-cli doctor as the user who will "
               "update the detector to check that user's access");
  }

  for (const PortCheckFacts& port : facts.ports) {
    if (!CheckDevice(port, report)) continue;
    CheckPermission(port, report);
    CheckHolders(port, report);
    CheckModemManager(facts, port, report);
  }

  if (!facts.udev_rule.empty()) {
    report.Add(Verdict::Ok, system, "udev rule for the detector installed: " + facts.udev_rule);
  } else {
    report.Add(Verdict::Note, system,
               "no udev rule for USB 0483:5740 is installed; it gives you access to the detector and "
               "keeps ModemManager away. Fix: install the quorvan package, or copy "
               "packaging/60-quorvan.rules to /etc/udev/rules.d/, then sudo udevadm control "
               "--reload-rules && sudo udevadm trigger");
  }
  return report.Take();
}

Error PortProblem(const PortCheckFacts& port) {
  const std::string context = "open " + port.path;
  if (!port.exists) return MakeError(ErrorCode::NotFound, context);
  if (!port.can_open) {
    // The group that owns the node is the one to join; serial ports belong to
    // dialout unless the system says otherwise.
    const std::string group = port.group.empty() ? "dialout" : port.group;
    return MakeError(ErrorCode::PermissionDenied, context, "", "add yourself to group " + group + ", then log in again");
  }
  if (!port.holders.empty()) return MakeError(ErrorCode::Busy, context);
  return Ok();
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Note: return "note";
    case Verdict::Problem: return "problem";
  }
  return "";
}

namespace {

std::string Line(const Finding& finding) {
  return finding.subject + ": " + VerdictName(finding.verdict) + ": " + finding.text;
}

}  // namespace

std::vector<std::string> DoctorLines(const DoctorReport& report) {
  std::vector<std::string> lines;
  lines.reserve(report.findings.size());
  for (const Finding& finding : report.findings) {
    lines.push_back(Line(finding));
  }
  return lines;
}

std::vector<std::string> DoctorProblemLines(const DoctorReport& report) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    if (finding.verdict == Verdict::Ok) continue;
    lines.push_back(Line(finding));
  }
  return lines;
}

std::vector<std::string> StartupAdvice(const DoctorFacts& facts, const std::string& found_port) {
  if (found_port.empty()) return DoctorProblemLines(Diagnose(facts));
  DoctorFacts found = facts;
  std::erase_if(found.ports, [&](const PortCheckFacts& port) { return !SamePortName(port.path, found_port); });
  std::vector<std::string> lines;
  for (const Finding& finding : Diagnose(found).findings) {
    if (finding.verdict == Verdict::Problem) lines.push_back(Line(finding));
  }
  return lines;
}

}  // namespace quorvan
