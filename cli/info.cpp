// quorvan-cli info: the identity exchange the main window runs when it
// opens, printed instead of shown.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/detector_link.h"
#include "app/device_text.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "app/json.h"
#include "cli/detector_wait.h"
#include "device/identity.h"
#include "device/model.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

// Strips trailing spaces only and keeps leading ones, for example "AB  " → "AB". Text that is all
// spaces gives npos, so the length is 0 and the result is "".
std::string Trimmed(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The USB serial number as JSON: null when the device gives none.
Json SerialJson(const std::string& serial) { return serial.empty() ? Json(nullptr) : Json(serial); }

// Writes one labelled line per field. The detector's texts go through EscapeDeviceText, but the
// port path is printed as it is.
void PrintText(const DetectorLink& link, const std::string& serial, const IdentityTexts& texts,
               const std::array<uint8_t, 16>& settings, bool matches) {
  namespace msg = cli_messages;
  // A label is a string_view and need not end in a NUL, so it is printed with %.*s and its
  // explicit length.
  const auto line = [](std::string_view label, const std::string& value) {
    std::printf("%.*s%s\n", static_cast<int>(label.size()), label.data(), value.c_str());
  };
  line(msg::kInfoPort, link.path());
  line(msg::kInfoSerial, serial.empty() ? std::string(msg::kNoSerial) : EscapeDeviceText(serial));
  line(msg::kInfoModel, EscapeDeviceText(texts.model));
  line(msg::kInfoFirmware, EscapeDeviceText(texts.firmware));
  line(msg::kInfoDatabase, EscapeDeviceText(texts.database));
  line(msg::kInfoLoader, EscapeDeviceText(texts.loader));
  std::printf("%.*s", static_cast<int>(msg::kInfoSettings.size()), msg::kInfoSettings.data());
  // The 16 settings bytes go out as space-separated decimals. Each number brings its own leading
  // space after the "settings:" label.
  for (uint8_t b : settings) std::printf(" %d", b);
  std::printf("\n");
  std::printf("%s\n", msg::FillSlots(msg::kMatches, {{"{matches}", matches ? msg::kYes : msg::kNo},
                                                     {"{build}", Trimmed(BuildModelId())}})
                          .c_str());
}

// The texts go into the Json values raw, without the EscapeDeviceText that the text output uses.
void PrintJson(const DetectorLink& link, const std::string& serial, const IdentityTexts& texts,
               const std::array<uint8_t, 16>& settings, bool matches) {
  // The serial number came last: readers of the earlier keys keep their order.
  const Json object = {{"port", link.path()},         {"model", texts.model},   {"firmware", texts.firmware},
                       {"database", texts.database}, {"loader", texts.loader}, {"settings", settings},
                       {"model_matches", matches},   {"serial", SerialJson(serial)}};
  std::printf("%s\n", JsonText(object).c_str());
}


}  // namespace

// IdentifyChosen chooses the port, waits if asked and exchanges the identity. After that, the
// identity is decoded, checked against the build's model and the USB serial number is looked up by
// the link's path.
int RunInfo(const InfoArgs& args) {
  DetectorLink link;
  int failed = 0;
  const std::optional<ReplyFrame> identified = link.IdentifyChosen("info", args.port, args.wait, args.json, &failed);
  // With no reply there is nothing to show, so the exit code that IdentifyChosen left in `failed`
  // is returned.
  if (!identified) return failed;
  const ReplyFrame* frame = &*identified;

  const IdentityTexts texts = DecodeIdentity(*frame);
  const std::array<uint8_t, 16> settings = SettingsBytesOf(*frame);
  const bool matches = ModelMatches(texts.model, BuildModelId());
  const std::string serial = platform::ThisSystem().UsbSerialNumber(link.path());
  if (args.json) {
    PrintJson(link, serial, texts, settings, matches);
  } else {
    PrintText(link, serial, texts, settings, matches);
  }
  // Standard output is flushed before the warning is written to standard error, so on a shared
  // terminal the warning comes after the listing.
  std::fflush(stdout);
  // Still an identity (exit 0), but one this build would not update.
  if (!matches) {
    std::fprintf(
        stderr, "quorvan-cli info: %s\n",
        cli_messages::FillSlots(cli_messages::kWarningLine, {{"{text}", OtherModelText(texts.model)}}).c_str());
  }
  // A model mismatch still exits with kExitOk; only the warning above marks it.
  return kExitOk;
}

}  // namespace quorvan::cli
