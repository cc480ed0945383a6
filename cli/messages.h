/*
 * Holds every text quorvan-cli prints, as string_view constants with "{name}" slots that the
 * printing code fills in. Because they are string_views, a caller that prints one directly uses
 * %.*s with its size, as history does with kNoStateFolder and list does with kListNoDetector.
 * Labels carry their own padding and texts carry their own leading spaces, so the lines line up
 * without any formatting code. Some texts already start with "quorvan-cli ...", while others get
 * that prefix from the printing code.
 */
#pragma once
// The texts quorvan-cli shows to people (its lines, notices, warnings, the
// closing lines, the table headers, the help's prose), in one table. Byte
// for byte what users and their scripts know. A "{name}" slot is filled in
// where the text is shown (FillSlots). JSON keys, event and status names
// and option names are not texts: they stay with the code.

#include <string_view>

#include "comm/messages.h"

namespace quorvan::cli_messages {

using quorvan::FillSlots;

// --- The help ---

// "{seconds}": how long update --verify waits; "{stop_codes}": the lines of
// the exit codes the stop signals end with.
inline constexpr std::string_view kFooter =
    "Without --port, the only detector found is used. With --wait, info, settings\n"
    "and update wait for a detector that is not there yet (update says so on\n"
    "standard output, info and settings on standard error).\n"
    "\n"
    "exit codes:\n"
    "  0  done\n"
    "  1  usage error\n"
    "  2  the port cannot be opened (or no detector found, or none came within --wait)\n"
    "  3  no valid identity reply (update: nothing but the identity request was sent; see --recover)\n"
    "  4  another model: download blocked\n"
    "  5  transfer failed (detector not ready, no reply within the bound, refused)\n"
    "  6  device lost\n"
    "  7  the firmware or sound file is missing, unreadable or unusable, or an update file\n"
    "     changed while it was sent (a missing loader is no error: \"without a loader\");\n"
    "     a settings file cannot be written (settings --save), or is refused (update --restore);\n"
    "     the history is not a regular file (history)\n"
    "  8  written, but the detector refused the settings block\n"
    "  9  update --verify: the detector did not answer again within {seconds} s, another detector answered,\n"
    "     or it reports other settings than were sent\n"
    "  10  several detectors (update --all, or --port more than once): some were not updated\n"
    "{stop_codes}";
// "{interrupt}", "{terminate}": the stop signals as this system's users send them.
inline constexpr std::string_view kStopExitCodes =
    "  130  stopped by {interrupt}; during an update, at a packet boundary after a second Ctrl-C\n"
    "  143  stopped by {terminate}; during an update, at the next packet boundary";
// No space stands between {name} and {synopsis}, so any gap has to come from the synopsis text.
inline constexpr std::string_view kUsageLine = "usage: {name}{synopsis}\n";
inline constexpr std::string_view kHelpFlag = "print this help";
inline constexpr std::string_view kVersionFlag = "print the program's name and version";
// The flag text points each command to its own --json description below.
inline constexpr std::string_view kJsonFlag = "JSON instead of text, as each command's --json";
// "{seconds}": the wait when no SECONDS is given.
inline constexpr std::string_view kWaitOption =
    "when no detector is there (or nothing at --port's PATH), wait for\n"
    "one to be connected: up to SECONDS (default {seconds}; --wait=30 or --wait 30)";
// This is the single-port description; update uses kUpdatePortOption instead, which allows --port
// more than once.
inline constexpr std::string_view kPortOption = "the detector's port (default: the only detector found)";
// Used by info and settings, whose --json output is a single object.
inline constexpr std::string_view kJsonObject = "one JSON object instead of the text";

inline constexpr std::string_view kInfoCommand = "identity, versions and settings of the detector";
inline constexpr std::string_view kSettingsCommand = "the detector's settings, by name";
inline constexpr std::string_view kSaveOption = "keep them in FILE too (JSON), for update --restore";

inline constexpr std::string_view kUpdateCommand = "write firmware, loader, settings and sound into the detector";
// The second line describes the case that kForOneDetector later restricts.
inline constexpr std::string_view kUpdatePortOption =
    "the detector's port (default: the only detector found);\n"
    "given more than once, each of those detectors is updated at once";
inline constexpr std::string_view kAllOption = "update every detector found, all at once";
// The three file names here are the ones update reads from the folder.
inline constexpr std::string_view kDirOption = "where VRGpsFW.bin, VRGpsBOOT.bin and VRSound.bin are (default: here)";
// The item texts are quoted examples of what the detector's lists offer.
inline constexpr std::string_view kSetOption =
    "change a setting: a field (AtoSpeed, Zone, Ospd, ...) and an item\n"
    "text (\"80КМ/Ч\", \"МСК\", \"OFF\") or the value an item stores";
// "APLY" and "PASS" are the two forms of the settings block this option chooses between.
inline constexpr std::string_view kApplyOption =
    "send the settings block as \"APLY\" (the detector takes the settings);\n"
    "without it the block is \"PASS\" and the detector keeps its own";
// The refusal described here ends with exit code 7, as listed in kFooter.
inline constexpr std::string_view kRestoreOption =
    "send the settings kept in FILE by settings --save (a file of\n"
    "another model, or with a value no list offers, is refused)";
// "{seconds}": how long it waits.
inline constexpr std::string_view kVerifyOption =
    "after the update, wait (up to {seconds} s) for the detector to start again and\n"
    "answer on the same port; show its versions before and after, and with\n"
    "--apply check that it reports the settings sent";
// Without this option, a port that fails the identity request ends with exit code 3, and only that
// request has been sent.
inline constexpr std::string_view kRecoverOption =
    "update the detector although it does not answer the identity request,\n"
    "as one whose last update stopped halfway may not; without it nothing\n"
    "but that request goes to a port that does not answer as a detector";
// update's --json writes one event per line, unlike the single objects of info and settings.
inline constexpr std::string_view kJsonEvents = "one JSON event per line instead of the status lines";

inline constexpr std::string_view kListCommand = "every detector found, and why one is unusable";
// list prints one array holding every port found, even when it is empty.
inline constexpr std::string_view kJsonPorts = "a JSON array, one object per port";
inline constexpr std::string_view kDoctorCommand = "what stands between this computer and the detector";
// A pty path is accepted here, so the check also works without real hardware.
inline constexpr std::string_view kDoctorPortOption =
    "check this port too (a detector's, or the simulated detector's pty)";
inline constexpr std::string_view kJsonFindings = "one object per finding, in an array";
// The 2 here is the same code that kFooter gives for a port that cannot be opened.
inline constexpr std::string_view kDoctorFooter = "Exit 0 when nothing stands in the way, 2 when something does.";
inline constexpr std::string_view kHistoryCommand = "the updates run from here, oldest first";
inline constexpr std::string_view kJsonRecords = "a JSON array, one record per update";
// This is the help's wording of where history reads from.
inline constexpr std::string_view kHistoryFooter =
    "Kept in $XDG_STATE_HOME/quorvan/history.jsonl (default ~/.local/state/quorvan).";

// --- Usage errors ---

inline constexpr std::string_view kPortEmpty = "--port needs a PATH, not an empty one";
// Together with kForOneDetector, this covers the one-port options.
inline constexpr std::string_view kPortTwice = "--port is given more than once";
inline constexpr std::string_view kSaveEmpty = "--save needs a FILE";
// Both options name the detectors to update, so they cannot be given together.
inline constexpr std::string_view kAllWithPort =
    "--all and --port exclude each other: --all takes every detector found";
// "{option}": --restore, --verify, --wait or --recover.
inline constexpr std::string_view kForOneDetector = "{option} is for one detector, not with --all or several --port";
// kSetNeedsApply and kRestoreNeedsApply give the same reason for two options.
inline constexpr std::string_view kSetNeedsApply =
    "--set needs --apply: without it the detector keeps its own settings";
inline constexpr std::string_view kRestoreEmpty = "--restore needs a FILE";
inline constexpr std::string_view kRestoreNeedsApply =
    "--restore needs --apply: without it the detector keeps its own settings";
// "{word}" is the unrecognised word as it was typed.
inline constexpr std::string_view kUnknownCommand = "unknown command \"{word}\"";
inline constexpr std::string_view kUnknownArgument = "unknown argument \"{word}\"";

// --- Stop signals ---

inline constexpr std::string_view kStopWarning =
    "stopping now can leave the detector without working firmware; press Ctrl-C again to stop anyway";
// kStopping is shown once updating will stop at a packet boundary, after kStopWarning.
inline constexpr std::string_view kStopping = "stopping at the next packet boundary";
// Used when a stop signal comes while waiting after an update that was already written in full.
inline constexpr std::string_view kWaitStopped = "no longer waiting; the update itself was written complete";
// "{signal}": the signal's name.
inline constexpr std::string_view kStoppedBy = "quorvan-cli: stopped by {signal}";

// --- Waiting for a detector ---

inline constexpr std::string_view kWaitingForDetector = "Waiting for a detector: connect it by USB\u2026";
// kWaitingForRestart is what update --verify shows while it waits for the detector to answer
// again.
inline constexpr std::string_view kWaitingForRestart = "Waiting for the detector to start again...";

// --- An update's lines ---

// The detector's own closing line, as its window shows it.
inline constexpr std::string_view kUploadOk = "Загрузка OK!!!";
// This is the closing word of a successful update; kDoneWithoutLoader is its form for when the
// loader was skipped.
inline constexpr std::string_view kDone = "done";
// "{why}": why the loader was left out.
inline constexpr std::string_view kDoneWithoutLoader = "done (without a loader: {why})";
// "{message}" is the failure's own text.
inline constexpr std::string_view kFailed = "failed: {message}";
// A warning, after the program's (and command's) name or the port.
inline constexpr std::string_view kWarningLine = "warning: {text}";
// update --verify shows this when the detector reports the settings that were sent.
inline constexpr std::string_view kSettingsAsSent = "settings: as sent";

// --- Several detectors at once ---

inline constexpr std::string_view kHeaderPort = "PORT";
inline constexpr std::string_view kHeaderModel = "MODEL";
inline constexpr std::string_view kHeaderFirmware = "FIRMWARE";
inline constexpr std::string_view kHeaderDatabase = "DATABASE";
inline constexpr std::string_view kHeaderLoader = "LOADER";
// kHeaderPort through kHeaderResult are the column names of the table shown when several detectors
// are updated.
inline constexpr std::string_view kHeaderResult = "RESULT";
// "{count}": how many detectors.
inline constexpr std::string_view kAllUpdated = "Update complete: {count} of {count} detectors.";
// This line carries its own program and command prefix, and "{failed}" and "{count}" are the two
// numbers. kAllUpdated, by contrast, uses "{count}" twice.
inline constexpr std::string_view kSomeNotUpdated = "quorvan-cli update: {failed} of {count} detectors not updated";
inline constexpr std::string_view kNoDetectorFound = "no detector found (USB 0483:5740)";
// "{first}" and "{second}" are two port names that lead to one device.
inline constexpr std::string_view kSameDevice = "{first} and {second} are the same device: each detector is named once";

// --- info, settings, list, doctor, history ---

// info's lines, a name padded to one column, then the value.
inline constexpr std::string_view kInfoPort = "port:     ";
// Each label is 10 characters wide. "settings:" is 9, and the space before each byte makes the
// 10th, so every value starts in the same column.
inline constexpr std::string_view kInfoSerial = "serial:   ";
inline constexpr std::string_view kInfoModel = "model:    ";
inline constexpr std::string_view kInfoFirmware = "firmware: ";
inline constexpr std::string_view kInfoDatabase = "database: ";
inline constexpr std::string_view kInfoLoader = "loader:   ";
inline constexpr std::string_view kInfoSettings = "settings:";
// info's text output shows this when the device has no serial number; the JSON output uses null
// instead.
inline constexpr std::string_view kNoSerial = "none";
inline constexpr std::string_view kYes = "yes";
// kYes and kNo are what goes into kMatches' "{matches}" slot.
inline constexpr std::string_view kNo = "no";
// "{matches}": kYes or kNo; "{build}": the model this build is for.
inline constexpr std::string_view kMatches = "matches:  {matches} (this build is for {build})";
// "{other}" names the model whose settings are not shown.
inline constexpr std::string_view kSettingsNotShown = "{other}: its settings are not shown";
inline constexpr std::string_view kNoItem = "(no item)";
// This is printed after settings --save has written the file.
inline constexpr std::string_view kSavedTo = "Saved to {file}";
// list prints this with %.*s and a newline when discovery finds nothing and --json is off.
inline constexpr std::string_view kListNoDetector =
    "No detector found (USB 0483:5740). Is it plugged in? Try: quorvan-cli doctor";
// list appends this after the port's description, with the serial number escaped by
// EscapeDeviceText.
inline constexpr std::string_view kListSerial = "  serial {serial}";
// The two leading spaces indent the reason under list's port line. kUnusableBy is the variant used
// when the port's holder is known.
inline constexpr std::string_view kUnusable = "  unusable: {problem}";
inline constexpr std::string_view kUnusableBy = "  unusable: {problem} by {holder}";
inline constexpr std::string_view kNothingInTheWay = "Nothing stands in the way.";
// kOneProblem has no slot; kProblems carries the number for two or more.
inline constexpr std::string_view kOneProblem = "1 problem stands in the way.";
inline constexpr std::string_view kProblems = "{count} problems stand in the way.";
// history prints this and exits with kExitUsage when HistoryPath finds no folder.
inline constexpr std::string_view kNoStateFolder = "neither XDG_STATE_HOME nor HOME names a folder";
// A history line's parts, after the time and the port.
inline constexpr std::string_view kHistorySerial = "serial {serial}  ";
// history puts "?" into "{exit}" when the record's exit is not an integer.
inline constexpr std::string_view kHistoryResult = "{result} (exit {exit})";
inline constexpr std::string_view kHistoryFirmware = "  firmware {before}";
// This is appended only when the record's "after" field is a JSON object, which turns "1.20" into
// "1.20 → 1.21".
inline constexpr std::string_view kHistoryFirmwareAfter = " → {after}";
// history prints this when nothing was listed and reading did not fail; a missing file counts as
// no failure.
inline constexpr std::string_view kNoUpdateRecorded = "No update recorded in {file}.";
// "{lines}": "1 line" or "N lines".
inline constexpr std::string_view kOneLine = "1 line";
// kOneLine or kLines, filled with the skipped count, goes into kLinesSkipped's "{lines}", and the
// result is then wrapped in kWarningLine.
inline constexpr std::string_view kLines = "{count} lines";
inline constexpr std::string_view kLinesSkipped =
    "{lines} of {file} skipped: not an update record (cut short, or written by another program)";

}  // namespace quorvan::cli_messages
