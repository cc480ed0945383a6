#include "cli/verify.h"

#include <cstdio>
#include <thread>

#include "cli/detector_link.h"
#include "cli/device_text.h"
#include "device/identity.h"
#include "device/settings.h"

namespace quorvan::cli {

std::optional<IdentityRecord> WaitForDetector(const std::string& path, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::this_thread::sleep_for(std::min(kFirstLookAfterMs, bound));
  while (true) {
    {
      // A fresh link each time: the detector comes back as a new device.
      DetectorLink link;
      if (!link.Open(path)) {
        if (std::optional<ReplyFrame> frame = QueryIdentity(link.comm())) return IdentityRecordOf(*frame);
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kReturnCheckIntervalMs, deadline - now));
  }
}

std::vector<std::string> SettingsDifferences(const std::array<uint8_t, kSettingsCount>& reported,
                                             const DeviceSettings& sent, uint8_t model_code) {
  std::vector<std::string> differences;
  for (const ReplySetting& s : DecodeReplySettings(reported, model_code)) {
    const uint8_t was_sent = FieldValue(sent, s.list->field);
    if (s.value != was_sent) {
      differences.push_back(std::string(FieldName(s.list->field)) + ": sent " + std::to_string(was_sent) +
                            ", reports " + std::to_string(s.value));
    }
  }
  return differences;
}

Verification VerifyUpdate(const std::string& path, const std::optional<DeviceSettings>& sent, uint8_t model_code,
                          std::chrono::milliseconds bound) {
  Verification v;
  v.after = WaitForDetector(path, bound);
  if (!v.after) {
    v.message = "the detector did not answer at " + path + " within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                " s after the update: it may not have started again";
    return v;
  }
  v.compared = sent.has_value();
  if (sent) v.differences = SettingsDifferences(v.after->settings, *sent, model_code);
  v.confirmed = v.differences.empty();
  if (!v.confirmed) {
    std::string list;
    for (const std::string& d : v.differences) list += (list.empty() ? "" : "; ") + d;
    v.message = "the detector came back with other settings than were sent (" + list + ")";
  }
  return v;
}

void PrintVerification(const Verification& v, const std::optional<IdentityRecord>& before, bool json) {
  if (json) {
    Json event = {{"event", "verified"}};
    event["before"] = before ? IdentityJson(*before) : Json(nullptr);
    event["after"] = v.after ? IdentityJson(*v.after) : Json(nullptr);
    event["settings_compared"] = v.compared;
    event["settings_differ"] = v.differences;
    std::printf("%s\n", JsonText(event).c_str());
  } else if (v.after) {
    auto line = [&](const char* name, std::string IdentityTexts::*field) {
      const std::string was = before ? EscapeDeviceText(before->texts.*field) : "?";
      std::printf("%-9s %s → %s\n", (std::string(name) + ":").c_str(), was.c_str(),
                  EscapeDeviceText(v.after->texts.*field).c_str());
    };
    line("firmware", &IdentityTexts::firmware);
    line("database", &IdentityTexts::database);
    line("loader", &IdentityTexts::loader);
    if (v.compared && v.differences.empty()) std::printf("settings: as sent\n");
  }
  std::fflush(stdout);
}

Verification VerifyAfterUpdate(const std::string& path, const std::optional<SettingsSnapshot>& block,
                               uint8_t model_code, const std::optional<IdentityRecord>& before, bool json) {
  if (json) {
    std::printf("%s\n", JsonText({{"event", "waiting"}, {"for", "restart"}, {"bound_s", kVerifyBoundS.count()}}).c_str());
  } else {
    std::printf("Waiting for the detector to start again...\n");
  }
  std::fflush(stdout);
  const auto sent = block && block->apply ? std::optional(block->settings) : std::nullopt;
  Verification verified = VerifyUpdate(path, sent, model_code);
  PrintVerification(verified, before, json);
  return verified;
}

}  // namespace quorvan::cli
