#pragma once
// The texts the session layer shows (how an update ended, the check after
// it, the port a command talks to, --set), in one table. Byte for byte what
// users and their scripts know. A "{name}" slot is filled in where the text
// is shown (update_messages::FillSlots).

#include <string_view>

namespace quorvan::app_messages {

// --- How an update ended ---

inline constexpr std::string_view kUpdateComplete = "Update complete.";
inline constexpr std::string_view kUpdateCompleteWithoutLoader = "Update complete (without a loader: {why}).";
// "{by}": what stopped it (a signal's name, "a stop request").
inline constexpr std::string_view kAStopRequest = "a stop request";
inline constexpr std::string_view kStoppedBy = "stopped by {by}. {message}";
inline constexpr std::string_view kVerifyStoppedBy =
    "stopped by {by} while waiting for the detector to start again: the update was written complete, "
    "but not verified";
inline constexpr std::string_view kNoIdentity =
    "no valid identity reply from {port}: only the identity request was sent. A detector whose last update "
    "stopped halfway may not answer it; if this is one, update it with --recover";
inline constexpr std::string_view kNoIdentityAsked = "no valid identity reply from {port} (asked {count} times)";
inline constexpr std::string_view kDownloadBlocked = "{other}: download blocked";
inline constexpr std::string_view kOtherModel = "the detector is a \"{model}\", this build is for \"{build}\"";
inline constexpr std::string_view kNoFreePortNumber = "open {port}: no free port number";

// --- The check after an update ---

inline constexpr std::string_view kVerifyStopped = "stopped while waiting for the detector to start again";
inline constexpr std::string_view kNotBackAnywhere = "as a single detector (USB 0483:5740) anywhere";
inline constexpr std::string_view kNotBackAt = "at {port}";
inline constexpr std::string_view kNotBack =
    "the detector did not answer {where} within {seconds} s after the update: it may not have started again";
inline constexpr std::string_view kOtherSerial =
    "its USB serial number is {serial}, the updated detector's {updated}";
inline constexpr std::string_view kAnotherAnswered =
    "after the update another detector answered at {port} (firmware {firmware}): {other}; the updated "
    "detector was not seen again";
inline constexpr std::string_view kSettingDiffers = "{name}: sent {sent}, reports {reports}";
inline constexpr std::string_view kDifferenceSeparator = "; ";
inline constexpr std::string_view kOtherSettings = "the detector came back with other settings than were sent ({list})";

// --- The port a command talks to ---

inline constexpr std::string_view kNoDetectorFound = "no detector found (USB 0483:5740); give one with --port PATH";
inline constexpr std::string_view kSeveralDetectors = "several detectors found; choose one with --port PATH";
inline constexpr std::string_view kDetectorListed = "  {path}  {name}\n";
inline constexpr std::string_view kNothingAppeared = "open {port}: nothing appeared there within {seconds} s";
inline constexpr std::string_view kNoDetectorAppeared =
    "no detector appeared within {seconds} s (USB 0483:5740); give one with --port PATH";
inline constexpr std::string_view kWaitFailed = "wait for a detector: {cause}";

// --- A window's status log ---

inline constexpr std::string_view kDetectorConnected = "Detector connected: COM{number}";

// --- --set NAME=VALUE ---

inline constexpr std::string_view kSetNeedsNameValue = "--set {set}: expected NAME=VALUE";
inline constexpr std::string_view kSetNoSuchSetting = "--set {set}: no setting is called \"{name}\"";
inline constexpr std::string_view kSetNotOnThisModel = "--set {set}: \"{name}\" cannot be changed on this model";
inline constexpr std::string_view kSetNotOffered = "--set {set}: \"{value}\" is not offered; choose one of: {offered}";
inline constexpr std::string_view kItemSeparator = ", ";

}  // namespace quorvan::app_messages
