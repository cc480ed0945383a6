/*
 * Turns gathered DoctorFacts into a DoctorReport: a list of findings, each with a verdict, a
 * subject and a text filled from the message table. Diagnose hands Windows facts to
 * DiagnoseWindows. Otherwise it adds the system findings first, then for each port runs
 * CheckDevice and, when that returns true, the permission, holder and ModemManager checks, and
 * adds the udev rule finding last. Report keeps findings in the order Add is called, and that
 * order is the order of the lines DoctorLines and DoctorProblemLines give. PortProblem maps the
 * same port facts to an Error, and StartupAdvice reruns Diagnose on a copy narrowed to the port
 * discovery found.
 */
#include "app/doctor.h"

#include <algorithm>

#include "app/messages.h"
#include "comm/com_port_name.h"
#include "update/messages.h"

namespace quorvan {
namespace {

namespace msg = app_messages;
using update_messages::FillSlots;

// A port with a positive COM number is named by number and path through kPortSubject; with number
// 0 it is named by its path alone.
std::string Subject(const PortCheckFacts& port) {
  if (port.number > 0) {
    return FillSlots(msg::kPortSubject, {{"{number}", std::to_string(port.number)}, {"{path}", port.path}});
  }
  return port.path;
}

// A text of the table with the detector's USB ids filled in.
std::string WithUsbIds(std::string_view text) { return FillSlots(text, {{"{usb}", kDetectorUsbIds}}); }

// Collects findings in the order of the Add calls; Take moves the list into the DoctorReport, so
// it is called once, at the end.
class Report {
 public:
  void Add(Verdict verdict, std::string subject, std::string text) {
    findings_.push_back({verdict, std::move(subject), std::move(text)});
  }
  // Lets message constants be passed as they are; the text is copied and handed to the overload
  // above.
  void Add(Verdict verdict, std::string subject, std::string_view text) {
    Add(verdict, std::move(subject), std::string(text));
  }
  DoctorReport Take() { return {std::move(findings_)}; }

 private:
  std::vector<Finding> findings_;
};

// Whether discovery found a detector's port (the ports the user named do not
// count: they are checked whatever they are).
bool DetectorPortFound(const DoctorFacts& facts) {
  // Ports with `given` set came from --port and do not count. With no ports at all this is false.
  return std::any_of(facts.ports.begin(), facts.ports.end(), [](const PortCheckFacts& port) { return !port.given; });
}

// Why discovery found no port: the detector is on USB without one
// (`without_port`, the platform's cause and fix), or it is not attached at
// all, which is only a note when the user named a port to check.
void ReportNoDetectorPort(const DoctorFacts& facts, const std::string& without_port, Report& report) {
  // A detector on the bus with no port: the platform's cause and fix in `without_port` is the
  // problem.
  if (facts.usb_detector_present) {
    report.Add(Verdict::Problem, std::string(msg::kSystemSubject), without_port);
    return;
  }
  // Discovery found nothing here, so facts.ports can hold only ports the user named. With none,
  // the missing detector is a Problem; with some, only a Note.
  report.Add(facts.ports.empty() ? Verdict::Problem : Verdict::Note, std::string(msg::kSystemSubject),
             msg::kNotAttached);
}

// What the device is, and whether it can be the detector at all. False when
// the other checks make no sense for it.
bool CheckDevice(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  // A missing node or a non-terminal returns false, which skips the port's permission, holder and
  // ModemManager checks.
  if (!port.exists) {
    report.Add(Verdict::Problem, subject, msg::kNoSuchPort);
    return false;
  }
  if (!port.is_tty) {
    report.Add(Verdict::Problem, subject, msg::kNotSerial);
    return false;
  }
  // A pty passes without any USB check.
  if (port.is_pty) {
    report.Add(Verdict::Ok, subject, msg::kPseudoTerminal);
    return true;
  }
  // A tty not on USB is a Problem but still returns true, so its permission and holders are
  // reported as well.
  if (port.usb_ids.empty()) {
    report.Add(Verdict::Problem, subject, WithUsbIds(msg::kNotOnUsb));
    return true;
  }
  // An exact text comparison with kDetectorUsbIds; any other ids name both the ids found and the
  // ones expected.
  if (port.usb_ids != kDetectorUsbIds) {
    report.Add(Verdict::Problem, subject,
               FillSlots(msg::kOtherUsbDevice, {{"{ids}", port.usb_ids}, {"{usb}", kDetectorUsbIds}}));
    return true;
  }
  report.Add(Verdict::Ok, subject, WithUsbIds(msg::kIsTheDetector));
  return true;
}

// Causes are tried from the most basic: no group name for the node, user not listed in the group,
// listed but this session lacks it, and last, in the group yet still denied.
void CheckPermission(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (port.can_open) {
    report.Add(Verdict::Ok, subject, msg::kMayOpen);
    return;
  }
  if (port.group.empty()) {
    report.Add(Verdict::Problem, subject, msg::kNoGroupGrants);
    return;
  }
  if (!port.user_in_group) {
    report.Add(Verdict::Problem, subject, FillSlots(msg::kNotInGroup, {{"{group}", port.group}}));
    return;
  }
  if (!port.session_in_group) {
    report.Add(Verdict::Problem, subject, FillSlots(msg::kGroupAfterLogin, {{"{group}", port.group}}));
    return;
  }
  report.Add(Verdict::Problem, subject, FillSlots(msg::kModeLeavesGroupOut, {{"{group}", port.group}}));
}

void CheckHolders(const PortCheckFacts& port, Report& report) {
  const std::string subject = Subject(port);
  if (port.holders.empty()) {
    report.Add(Verdict::Ok, subject, msg::kNoOtherHolder);
    return;
  }
  for (const std::string& holder : port.holders) {
    // rfind at position 0 is a prefix test, so "ModemManager (pid 812)" gets the ModemManager fix
    // instead of advice to close the program.
    const bool modem_manager = holder.rfind("ModemManager", 0) == 0;
    report.Add(Verdict::Problem, subject,
               FillSlots(msg::kHeldBy, {{"{holder}", holder},
                                        {"{fix}", modem_manager ? msg::kModemManagerFix : msg::kCloseThatProgram}}));
  }
}

void CheckModemManager(const DoctorFacts& facts, const PortCheckFacts& port, Report& report) {
  // ModemManager probes USB serial ports only; a pty is nothing to it.
  if (!facts.modem_manager_running || port.is_pty || port.usb_ids.empty()) return;
  const std::string subject = Subject(port);
  // nullopt means the udev database could not be read, so only a Note; true means the port is
  // flagged to be ignored; false means ModemManager may probe it.
  if (!port.modem_manager_ignores.has_value()) {
    report.Add(Verdict::Note, subject, msg::kModemManagerUnknown);
  } else if (*port.modem_manager_ignores) {
    report.Add(Verdict::Ok, subject, msg::kModemManagerLeavesIt);
  } else {
    report.Add(Verdict::Problem, subject, FillSlots(msg::kModemManagerMaySeize, {{"{fix}", msg::kModemManagerFix}}));
  }
}

// Windows: the driver makes the port, Device Manager shows it, and a port
// another program has open cannot be opened at all.
void CheckWindowsPort(const PortCheckFacts& port, Report& report) {
  // Windows has no permission or ModemManager step. A discovered port with other ids gets no
  // identity finding, and a user-named one gets a Note.
  const std::string subject = Subject(port);
  if (!port.exists) {
    report.Add(Verdict::Problem, subject, msg::kNoSuchComPort);
    return;
  }
  if (!port.is_tty) {
    report.Add(Verdict::Problem, subject, msg::kNotComPort);
    return;
  }
  if (port.usb_ids == kDetectorUsbIds) {
    report.Add(Verdict::Ok, subject, WithUsbIds(msg::kIsTheDetector));
  } else if (port.given) {
    report.Add(Verdict::Note, subject, WithUsbIds(msg::kNotListedAsDetector));
  }
  if (port.holders.empty()) {
    report.Add(Verdict::Ok, subject, msg::kNoOtherHolder);
    return;
  }
  // A held port is one Problem, however many holders are listed.
  report.Add(Verdict::Problem, subject, msg::kWindowsHolder);
}

DoctorReport DiagnoseWindows(const DoctorFacts& facts) {
  Report report;
  if (!DetectorPortFound(facts)) {
    // Code 0 means none is known and leaves the {problem} slot empty; code 28 fills kProblemCode
    // with "28".
    const std::string problem =
        facts.detector_problem_code == 0
            ? std::string()
            : FillSlots(msg::kProblemCode, {{"{code}", std::to_string(facts.detector_problem_code)}});
    // Without an installer beside the program, the general driver advice is used.
    const std::string fix = facts.driver_installer.empty()
                                ? std::string(msg::kInstallDriver)
                                : FillSlots(msg::kRunInstaller, {{"{installer}", facts.driver_installer}});
    const std::string without_port = FillSlots(msg::kNoComPort, {{"{problem}", problem}, {"{fix}", fix}});
    ReportNoDetectorPort(facts, without_port, report);
  }
  // Runs even when no detector port was found, so ports the user named are still checked.
  for (const PortCheckFacts& port : facts.ports) CheckWindowsPort(port, report);
  return report.Take();
}

}  // namespace

// Only Problems block; Notes do not, and an empty report is clear.
bool DoctorReport::Clear() const {
  for (const Finding& finding : findings) {
    if (finding.verdict == Verdict::Problem) return false;
  }
  return true;
}

DoctorReport Diagnose(const DoctorFacts& facts) {
  // HostSystem has two values, so everything after this is the Linux path.
  if (facts.host == HostSystem::Windows) return DiagnoseWindows(facts);
  Report report;
  const std::string system(msg::kSystemSubject);
  // On Linux, kNoSerialPort is the cause given for a detector on the bus without a port.
  if (!DetectorPortFound(facts)) ReportNoDetectorPort(facts, std::string(msg::kNoSerialPort), report);
  if (facts.running_as_root) report.Add(Verdict::Note, system, msg::kRunningAsRoot);

  for (const PortCheckFacts& port : facts.ports) {
    // CheckDevice returns false for a missing node or a non-terminal, and the rest of that port's
    // checks are skipped.
    if (!CheckDevice(port, report)) continue;
    CheckPermission(port, report);
    CheckHolders(port, report);
    CheckModemManager(facts, port, report);
  }

  // The udev rule finding comes after every port's findings, whichever branch is taken.
  if (!facts.udev_rule.empty()) {
    report.Add(Verdict::Ok, system, FillSlots(msg::kUdevRuleInstalled, {{"{rule}", facts.udev_rule}}));
  } else {
    report.Add(Verdict::Note, system, msg::kNoUdevRule);
  }
  return report.Take();
}

// Checks run in the order NotFound, PermissionDenied, Busy, and the first that applies wins. A
// port that exists and opens but has other USB ids still returns Ok().
Error PortProblem(const PortCheckFacts& port) {
  const std::string context = "open " + port.path;
  if (!port.exists) return MakeError(ErrorCode::NotFound, context);
  if (!port.can_open) {
    // The group that owns the node is the one to join; serial ports belong to
    // dialout unless the system says otherwise.
    const std::string group = port.group.empty() ? "dialout" : port.group;
    return MakeError(ErrorCode::PermissionDenied, context, "", FillSlots(msg::kJoinGroup, {{"{group}", group}}));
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
  // Reached only for a value outside the three enumerators.
  return "";
}

namespace {

// The layout comes from kFindingLine, e.g. "COM 1 (/dev/ttyACM0): problem: ...".
std::string Line(const Finding& finding) {
  return FillSlots(msg::kFindingLine, {{"{subject}", finding.subject},
                                       {"{verdict}", VerdictName(finding.verdict)},
                                       {"{text}", finding.text}});
}

}  // namespace

std::vector<std::string> DoctorLines(const DoctorReport& report) {
  std::vector<std::string> lines;
  // Every finding becomes one line.
  lines.reserve(report.findings.size());
  for (const Finding& finding : report.findings) {
    lines.push_back(Line(finding));
  }
  return lines;
}

std::vector<std::string> DoctorProblemLines(const DoctorReport& report) {
  std::vector<std::string> lines;
  for (const Finding& finding : report.findings) {
    // Ok findings are left out, so a report holding only Ok findings gives no lines.
    if (finding.verdict == Verdict::Ok) continue;
    lines.push_back(Line(finding));
  }
  return lines;
}

// With no port found, the full diagnosis's problems and notes. Otherwise a copy keeps only the
// entry that SamePortName matches to found_port, so other ports stay out. Only Problems are kept,
// so Notes such as running as root or a missing udev rule drop out.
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
