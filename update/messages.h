#pragma once
// Every text the update layer shows (the status log's lines, its boxes, how
// an update ended and why), in one table. Byte for byte what users and
// their scripts know. A "{name}" slot is filled in where the text is shown
// (FillSlots, comm/messages.h).

#include <array>
#include <string_view>

#include "comm/messages.h"

namespace quorvan::update_messages {

using quorvan::FillSlots;

// --- The status log ---

// The sound's waiting animation, one frame a second.
inline constexpr std::array<std::string_view, 5> kWaitFrames{
    "Wait **        ", "Wait ****      ", "Wait ******    ", "Wait ********  ", "Wait **********",
};
inline constexpr std::string_view kErrorLine = "Error...";
// After a file's name.
inline constexpr std::string_view kOpenSuccess = " File Open Success.";
inline constexpr std::string_view kOpenFail = " File Open Fail.";
// Put after the loader's line; the next size line replaces it.
inline constexpr std::string_view kLoaderPlaceholder = " ";
// Put after the sound's command; the waiting animation replaces it.
inline constexpr std::string_view kWaitPlaceholder = "  ";
inline constexpr std::string_view kComPortOpenLine = "COM {port} Open Success.";
inline constexpr std::string_view kDownloadSizeLine = "Download Size... {bytes} bytes";
inline constexpr std::string_view kFileSizeLine = "File Size: {bytes} bytes";
inline constexpr std::string_view kFirmwareStartLine = "FW DATA Download Start...";
inline constexpr std::string_view kFirmwareEndLine = "FW Download End...";
inline constexpr std::string_view kSoundStartLine = "SOUND DATA Download Start...";
inline constexpr std::string_view kSoundEndLine = "SOUND Download End...";
inline constexpr std::string_view kSettingsRefusedLine = "Settings were refused by the detector and not applied.";

// --- How an update ended ---

// "{file}", "{command}": the stream's; "{again}": kUpdateAgain.
inline constexpr std::string_view kUpdateAgain = "the detector must be updated again before it is used.";
inline constexpr std::string_view kDownloadFailed = "Download failed";
inline constexpr std::string_view kFirmwareFailed = "Firmware download failed";
inline constexpr std::string_view kSoundFailed = "Sound download failed";
inline constexpr std::string_view kMonitorBusyText = "The serial port is still in use; the download was not started.";
inline constexpr std::string_view kSettingsRefusedText =
    "the firmware and the sound data were written, but the detector refused the settings block";
inline constexpr std::string_view kFirmwareEmpty = "{file} is empty; nothing was sent.";
inline constexpr std::string_view kSoundEmpty = "{file} is empty; the sound data were not sent.";
inline constexpr std::string_view kImageTooLarge =
    "{file} is larger than the detector's image ({bytes} bytes); nothing was sent.";
inline constexpr std::string_view kFirmwareStoppedBefore =
    "Stopped before anything was written to the detector; it is as it was.";
inline constexpr std::string_view kFirmwareStoppedWaiting =
    "Stopped after \"{command}\", before the detector was ready; no packet was sent, but {again}";
inline constexpr std::string_view kSoundStoppedBefore =
    "Stopped after the firmware stream ended complete, before the sound data; {again}";
inline constexpr std::string_view kSoundStoppedWaiting =
    "Stopped after the firmware stream ended complete and \"{command}\" was sent, before the "
    "detector was ready for the sound data; {again}";
// A stream stopped on request: "{stream} {cause}{after}. Nothing more was
// written; {again}", the cause the transfer's (kStoppedBefore).
inline constexpr std::string_view kStreamStopped = "{stream} {cause}{after}. Nothing more was written; {again}";
inline constexpr std::string_view kFirmwareStream = "Firmware stream";
inline constexpr std::string_view kSoundStream = "Sound stream";
inline constexpr std::string_view kSoundStoppedAfter = ", after the firmware stream had ended complete";

// Why the image went without the loader.
inline constexpr std::string_view kLoaderMissing = "{file} missing";
inline constexpr std::string_view kLoaderUnusable = "{file} could not be used: {cause}";
inline constexpr std::string_view kLoaderOverLimit = "{file} is {bytes} bytes, over the limit";
inline constexpr std::string_view kLoaderEmpty = "{file} is empty";
inline constexpr std::string_view kLoaderNotSentWhole = "{file} not sent whole";
inline constexpr std::string_view kLoaderNoRoomFirmware = "no room for {file}, the firmware takes block 204";
inline constexpr std::string_view kLoaderNoRoomImage = "no room for {file}, the image ends before block 204";

// --- Causes, as the outcome and the boxes name them ---

// What was under way: "stopped (update)".
inline constexpr std::string_view kUpdateContext = "update";
inline constexpr std::string_view kSuspendMonitorContext = "suspend the serial monitor";
inline constexpr std::string_view kSettingsBlockContext = "settings block";

inline constexpr std::string_view kLargerThan4GiB = "larger than 4 GiB";
inline constexpr std::string_view kBytes = "{bytes} bytes";
// A bound or a time: "850 ms", "10 s".
inline constexpr std::string_view kSeconds = "{n} s";
inline constexpr std::string_view kMilliseconds = "{n} ms";
// What else the detector sent: "2 other bytes arrived: 0x15 NAK, 0x41 'A', ...".
inline constexpr std::string_view kOtherByteArrived = "{count} other byte arrived: ";
inline constexpr std::string_view kOtherBytesArrived = "{count} other bytes arrived: ";
inline constexpr std::string_view kListSeparator = ", ";
inline constexpr std::string_view kListMore = ", ...";
inline constexpr std::string_view kTransferDone = "done";
inline constexpr std::string_view kPortClosed = "port closed";
inline constexpr std::string_view kNoReceiverReady = "no 'C' from the detector after \"{command}\"";
inline constexpr std::string_view kAskedTimes = "asked {count} times in {time}";
inline constexpr std::string_view kFactsSeparator = "; ";
inline constexpr std::string_view kPacket = "packet {n}";
inline constexpr std::string_view kThePart = "the {part}";  // "the end frame"
inline constexpr std::string_view kEndFrame = "end frame";
inline constexpr std::string_view kClosingCommand = "closing command";
// "stopped before packet 17 was sent (packets 0 to 16 acknowledged)".
inline constexpr std::string_view kStoppedBefore = "stopped before {what} was sent";
inline constexpr std::string_view kStoppedBeforeAgain = "stopped before {what} was sent again";
inline constexpr std::string_view kNoPacketAcknowledged = "no packet acknowledged";
inline constexpr std::string_view kPacketsAcknowledged = "packets 0 to {last} acknowledged";
inline constexpr std::string_view kRefusedThen = "it was refused; {acknowledged}";
inline constexpr std::string_view kNoReplyWithin = "no reply within {bound}";
inline constexpr std::string_view kRefusedInARow = "refused {count} times in a row";
inline constexpr std::string_view kDataEnded = "the data ended after {got} of {length} bytes";
inline constexpr std::string_view kDataRanPast = "the data ran past the {length} bytes announced";

// An update file that changed between its measuring and its sending.
inline constexpr std::string_view kFileChanged = "{file} changed during the update";
inline constexpr std::string_view kFileNowIs = "now {kind}";
inline constexpr std::string_view kFileReplaced = "replaced by another file";
inline constexpr std::string_view kFileResized = "was {was} bytes, now {now}";
inline constexpr std::string_view kFileRewritten = "rewritten";
inline constexpr std::string_view kFileGone = "no longer there";
inline constexpr std::string_view kFileEndedEarly = "it ended after {got} of {size} bytes";
inline constexpr std::string_view kFileBytesDiffer = "its bytes differ from those measured";
inline constexpr std::string_view kFileIsNotRegular = "is {kind}, not a regular file";
inline constexpr std::string_view kRegularFile = "a regular file";
inline constexpr std::string_view kFolder = "a folder";
inline constexpr std::string_view kFifo = "a FIFO";
inline constexpr std::string_view kDevice = "a device";
inline constexpr std::string_view kSocket = "a socket";
inline constexpr std::string_view kNotAFile = "not a file";

}  // namespace quorvan::update_messages
