/*
 * Holds the user-facing texts of the session layer as compile-time string_view constants, grouped
 * by where they appear: how an update ended, the check after it, port choice, a window's log,
 * --set, the history, refused settings files and the doctor's findings. Callers copy a constant
 * into a std::string or pass it to update_messages::FillSlots with pairs of slot and value, as
 * outcome.cpp and port_choice.cpp do. A text without braces is shown as it stands. Any change of
 * wording changes output that scripts may match on.
 */
#pragma once
// The texts the session layer shows (how an update ended, the check after
// it, the port a command talks to, --set), in one table. Byte for byte what
// users and their scripts know. A "{name}" slot is filled in where the text
// is shown (update_messages::FillSlots).

#include <string_view>

namespace quorvan::app_messages {

// --- How an update ended ---

inline constexpr std::string_view kUpdateComplete = "Update complete.";
// CompleteText fills {why} with the outcome's without_loader note; with "VRGpsBOOT.bin missing" it
// reads "Update complete (without a loader: VRGpsBOOT.bin missing)." With no note, kUpdateComplete
// is used instead.
inline constexpr std::string_view kUpdateCompleteWithoutLoader = "Update complete (without a loader: {why}).";
// "{by}": what stopped it (a signal's name, "a stop request").
inline constexpr std::string_view kAStopRequest = "a stop request";
// OutcomeOf fills {by} from the StopCause, or with kAStopRequest when none was passed, and fills
// {message} with the job's message. A Ctrl-C therefore gives "stopped by SIGINT. " followed by
// that message.
inline constexpr std::string_view kStoppedBy = "stopped by {by}. {message}";
// {by} is filled as in kStoppedBy. The text says the update was written complete, so it belongs to
// a stop during the wait after writing, not to one during the transfer.
inline constexpr std::string_view kVerifyStoppedBy =
    "stopped by {by} while waiting for the detector to start again: the update was written complete, "
    "but not verified";
// NoIdentityText fills {port} with the path that gave no valid identity reply; the advice to use
// --recover is part of the text itself.
inline constexpr std::string_view kNoIdentity =
    "no valid identity reply from {port}: only the identity request was sent. A detector whose last update "
    "stopped halfway may not answer it; if this is one, update it with --recover";
// {count} is how many times the identity request was sent before this text is given.
inline constexpr std::string_view kNoIdentityAsked = "no valid identity reply from {port} (asked {count} times)";
// {other} takes the reason that goes in front of ": download blocked"; kOtherModel fits here and
// gives "the detector is a "X", this build is for "Y": download blocked".
inline constexpr std::string_view kDownloadBlocked = "{other}: download blocked";
inline constexpr std::string_view kOtherModel = "the detector is a \"{model}\", this build is for \"{build}\"";
inline constexpr std::string_view kNoFreePortNumber = "open {port}: no free port number";

// --- The check after an update ---

inline constexpr std::string_view kVerifyStopped = "stopped while waiting for the detector to start again";
inline constexpr std::string_view kNotBackAnywhere = "as a single detector (USB 0483:5740) anywhere";
inline constexpr std::string_view kNotBackAt = "at {port}";
// {where} takes a phrase that follows "did not answer": kNotBackAnywhere as it stands, or
// kNotBackAt with its {port} filled in. {seconds} is the wait in whole seconds.
inline constexpr std::string_view kNotBack =
    "the detector did not answer {where} within {seconds} s after the update: it may not have started again";
// Both slots take USB serial numbers: {serial} is the one that answered, and {updated} is the one
// that was updated.
inline constexpr std::string_view kOtherSerial =
    "its USB serial number is {serial}, the updated detector's {updated}";
inline constexpr std::string_view kAnotherAnswered =
    "after the update another detector answered at {port} (firmware {firmware}): {other}; the updated "
    "detector was not seen again";
inline constexpr std::string_view kSettingDiffers = "{name}: sent {sent}, reports {reports}";
inline constexpr std::string_view kDifferenceSeparator = "; ";
// {list} reads as kSettingDiffers entries joined by kDifferenceSeparator, for example "A: sent 2,
// reports 1; B: sent 5, reports 3".
inline constexpr std::string_view kOtherSettings = "the detector came back with other settings than were sent ({list})";

// --- The port a command talks to ---

inline constexpr std::string_view kNoDetectorFound = "no detector found (USB 0483:5740); give one with --port PATH";
// LookForPort returns this with ErrorCode::Busy when no path was given and discovery finds two or
// more detectors.
inline constexpr std::string_view kSeveralDetectors = "several detectors found; choose one with --port PATH";
// LookForPort appends one such line for each detector found to PortChoice::detail, with {path} and
// {name} taken from PortDescription. The two leading spaces indent the list, and the newline ends
// each entry.
inline constexpr std::string_view kDetectorListed = "  {path}  {name}\n";
// TimedOut uses this when a given path stayed absent. For example, {port} "/dev/ttyACM0" and a 30
// s bound give "open /dev/ttyACM0: nothing appeared there within 30 s".
inline constexpr std::string_view kNothingAppeared = "open {port}: nothing appeared there within {seconds} s";
// TimedOut uses this when no path was given and no detector came before the bound ran out.
inline constexpr std::string_view kNoDetectorAppeared =
    "no detector appeared within {seconds} s (USB 0483:5740); give one with --port PATH";
// WaitForPort fills {cause} with the watcher's own error message when the event wait itself fails,
// and returns the text as ErrorCode::Io.
inline constexpr std::string_view kWaitFailed = "wait for a detector: {cause}";

// --- A window's status log ---

inline constexpr std::string_view kDetectorConnected = "Detector connected: {port}";

// --- --set NAME=VALUE ---

inline constexpr std::string_view kSetNeedsNameValue = "--set {set}: expected NAME=VALUE";
inline constexpr std::string_view kSetNoSuchSetting = "--set {set}: no setting is called \"{name}\"";
inline constexpr std::string_view kSetNotOnThisModel = "--set {set}: \"{name}\" cannot be changed on this model";
// {set} is the whole NAME=VALUE argument as given, and {offered} reads as the allowed values
// joined by kItemSeparator, for example "low, high".
inline constexpr std::string_view kSetNotOffered = "--set {set}: \"{value}\" is not offered; choose one of: {offered}";
inline constexpr std::string_view kItemSeparator = ", ";

// --- The history ---

inline constexpr std::string_view kHistoryNoFolder = "history not kept: neither XDG_STATE_HOME nor HOME names a folder";
// {cause} says why the history could not be kept; kHistoryNoFolder covers the case where no folder
// is named at all.
inline constexpr std::string_view kHistoryNotKept = "history not kept: {cause}";

// --- Why a settings file is refused ---
//
// "{key}", "{name}", "{model}": taken from the file (escaped where shown on a
// terminal); the rest are ours. A reason may start with where in the file
// it is ("setting Zone: ", "\"reply\": ").

inline constexpr std::string_view kWhereKey = "\"{key}\": ";
inline constexpr std::string_view kWhereSetting = "setting {name}: ";
// A prefix like kWhereKey, put in front of a reason: "\"settings\" entry 3: not an object".
inline constexpr std::string_view kWhereEntry = "\"settings\" entry {n}: ";
// {what} takes a plain reason such as kNotJson, kNoSuchFile or kLongerThan filled in.
inline constexpr std::string_view kNotSettingsFile = "not a settings file: {what}";
// {byte} is the position in the file at which the text stopped being JSON.
inline constexpr std::string_view kNotJsonAt = "not JSON (at byte {byte})";
inline constexpr std::string_view kNumberOutOfRange = "a number out of range";
inline constexpr std::string_view kNotJson = "not JSON";
inline constexpr std::string_view kNotJsonObject = "not a JSON object";
inline constexpr std::string_view kLongerThan = "longer than {bytes} bytes";
inline constexpr std::string_view kNoSuchFile = "no such file";
inline constexpr std::string_view kKeyTwice = "\"{key}\" is given twice";
inline constexpr std::string_view kKeyMissing = "\"{key}\" is missing";
inline constexpr std::string_view kKeyNotExpected = "\"{key}\" is not expected";
inline constexpr std::string_view kFormatIsNot = "\"format\" is not \"{format}\"";
inline constexpr std::string_view kKeyNotAText = "\"{key}\" is not a text";
inline constexpr std::string_view kModelDoesNotFit =
    "\"model\": the settings of \"{model}\" do not fit this build's model \"{build}\"";
inline constexpr std::string_view kReplyNotSixteenBytes = "\"reply\" is not sixteen bytes";
inline constexpr std::string_view kSettingsNotAList = "\"settings\" is not a list";
inline constexpr std::string_view kNotAnObject = "not an object";
inline constexpr std::string_view kNoSuchSettingHere = "this model has no such setting";
inline constexpr std::string_view kGivenTwice = "given twice";
inline constexpr std::string_view kValueNotAByte = "\"value\" is not a number from 0 to 255";
inline constexpr std::string_view kNoItemStores = "no item stores the value {value}";
// {value} is the number read from the entry. The item that stores that value must carry exactly
// the text given, or this text names both.
inline constexpr std::string_view kTextIsNot = "\"text\" is not \"{text}\", the item of value {value}";
inline constexpr std::string_view kSettingMissing = "setting {name}: missing";

// --- The doctor's findings: "{subject}: {verdict}: {text}" ---

inline constexpr std::string_view kFindingLine = "{subject}: {verdict}: {text}";
inline constexpr std::string_view kSystemSubject = "system";
// Fills the {subject} of kFindingLine for one port, for example "COM 3 (/dev/ttyACM0)".
// kSystemSubject stands in that slot for findings about the whole system.
inline constexpr std::string_view kPortSubject = "COM {number} ({path})";
// "{usb}": the detector's USB ids.
inline constexpr std::string_view kModemManagerFix =
    "install the udev rule that tells it to ignore USB 0483:5740 (the quorvan package does; "
    "or copy packaging/60-quorvan.rules to /etc/udev/rules.d/, then sudo udevadm control "
    "--reload-rules && sudo udevadm trigger), or stop it: sudo systemctl stop ModemManager";
inline constexpr std::string_view kNotAttached = "no detector is attached: connect it by USB and switch it on";
inline constexpr std::string_view kNoSuchPort =
    "no such port: check the path, and that the detector is plugged in (quorvan-cli list "
    "shows the detectors found)";
inline constexpr std::string_view kNotSerial =
    "not a serial device: the detector's port is a terminal device such as /dev/ttyACM0";
// Tells a pseudo-terminal apart from a real USB port, so a simulated detector's path gets its own
// verdict.
inline constexpr std::string_view kPseudoTerminal =
    "a pseudo-terminal (such as the simulated detector's), not a USB device";
inline constexpr std::string_view kNotOnUsb =
    "a terminal device that is not on USB: the detector is a USB device ({usb}), usually /dev/ttyACM0";
// {ids} are the found device's own USB ids and {usb} are the detector's, so the line shows both
// for comparison.
inline constexpr std::string_view kOtherUsbDevice =
    "USB {ids} is another device: the detector is USB {usb} (STMicroelectronics Virtual COM Port)";
inline constexpr std::string_view kIsTheDetector = "USB {usb}, the detector";
inline constexpr std::string_view kMayOpen = "you may read and write it";
// This is the case where joining a group cannot help, so the advice is the udev rule rather than
// usermod.
inline constexpr std::string_view kNoGroupGrants =
    "you may not open it, and no group grants access: install the udev rule (the quorvan "
    "package does), then plug the detector in again";
inline constexpr std::string_view kNotInGroup =
    "you may not open it: it belongs to the group {group}, which you are not in. Fix: sudo usermod -aG {group} "
    "$USER, then log out and in again";
// Fits a group that the group database gives the user (DoctorUser::database_gids) but that this
// session does not carry (session_gids). Logging in again picks it up without any change to the
// groups.
inline constexpr std::string_view kGroupAfterLogin =
    "you may not open it yet: you were added to the group {group} after this session began. Fix: log out and "
    "in again (or run newgrp {group} in this terminal)";
// Here group membership is present but the device's mode bits deny the group, so the remedy is the
// udev rule and not a group change.
inline constexpr std::string_view kModeLeavesGroupOut =
    "you may not open it although you are in the group {group}: its mode leaves the group out. Fix: install the "
    "udev rule (the quorvan package does), then plug the detector in again";
inline constexpr std::string_view kNoOtherHolder = "no other program has it open";
// {holder} names the other program and {fix} names the remedy, such as kCloseThatProgram.
inline constexpr std::string_view kHeldBy = "held by {holder}. Fix: {fix}";
inline constexpr std::string_view kCloseThatProgram = "close that program";
// Used when ModemManager runs but the udev database gives no answer either way for the port.
inline constexpr std::string_view kModemManagerUnknown =
    "ModemManager is running, and the udev database cannot be read to tell whether it "
    "leaves this port alone";
inline constexpr std::string_view kModemManagerLeavesIt = "ModemManager is running and leaves this port alone";
// {fix} takes the remedy for ModemManager; the kModemManagerFix text above reads as that remedy.
inline constexpr std::string_view kModemManagerMaySeize =
    "ModemManager is running and may seize the port to probe it for a modem. Fix: {fix}";
inline constexpr std::string_view kNoSuchComPort =
    "no such port: check the COM number in Device Manager (Ports (COM & LPT)) and that the "
    "detector is plugged in (quorvan-cli list shows the detectors found)";
inline constexpr std::string_view kNotComPort =
    "not a serial device: the detector's port is a COM port (Device Manager, Ports (COM & LPT))";
inline constexpr std::string_view kNotListedAsDetector =
    "not listed as the detector (USB {usb}, STMicroelectronics Virtual COM Port); Device Manager shows which "
    "device it is";
// Unlike kHeldBy, this text names no holder: it only says that Windows denied access.
inline constexpr std::string_view kWindowsHolder =
    "another program has it open (Windows denies access to it). Fix: close that program "
    "(another updater, a terminal program), then try again";
// Windows: "{problem}" is kProblemCode or nothing, "{fix}" one of the two
// below.
inline constexpr std::string_view kNoComPort =
    "the detector is attached (USB 0483:5740) but has no COM port: its driver is not installed or not "
    "working{problem}. Fix: {fix} as administrator, then plug the detector in again";
// It goes into kNoComPort right after "not working", hence the leading space. {code} is the Device
// Manager problem code.
inline constexpr std::string_view kProblemCode = " (Device Manager problem code {code})";
inline constexpr std::string_view kInstallDriver = "install the STMicroelectronics Virtual COM Port driver";
// {installer} names the driver installer to run.
inline constexpr std::string_view kRunInstaller = "run the driver installer {installer}";
// The Linux counterpart of kNoComPort: the USB device is attached, but no serial port was created
// for it.
inline constexpr std::string_view kNoSerialPort =
    "the detector is attached (USB 0483:5740) but has no serial port: the cdc_acm driver "
    "has not taken it. Fix: sudo modprobe cdc_acm, then plug the detector in again";
// Root may open any port, so an access check run as root says nothing about the user who will do
// the update.
inline constexpr std::string_view kRunningAsRoot =
    "running as root, who may open any port: run quorvan-cli doctor as the user who will "
    "update the detector to check that user's access";
// {rule} is what InstalledUdevRule returns: the rule file in effect that matches USB 0483:5740.
inline constexpr std::string_view kUdevRuleInstalled = "udev rule for the detector installed: {rule}";
// Fits the case where InstalledUdevRule returns an empty string.
inline constexpr std::string_view kNoUdevRule =
    "no udev rule for USB 0483:5740 is installed; it gives you access to the detector and "
    "keeps ModemManager away. Fix: install the quorvan package, or copy "
    "packaging/60-quorvan.rules to /etc/udev/rules.d/, then sudo udevadm control "
    "--reload-rules && sudo udevadm trigger";
// Why a port cannot be opened, before it is.
inline constexpr std::string_view kJoinGroup = "add yourself to group {group}, then log in again";

}  // namespace quorvan::app_messages
