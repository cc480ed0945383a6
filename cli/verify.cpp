/*
 * Waits after an update for the detector to answer an identity query again, then judges and shows
 * what it reports. VerifyAfterUpdate announces the wait, keeps the sent settings only when the
 * block applied them, and calls VerifyUpdate. VerifyUpdate gets the identity from WaitForDetector,
 * then compares settings through SettingsDifferences. WaitForDetector looks again until a fixed
 * deadline: it sleeps on a platform watch while no port is present, or else at a fixed interval. A
 * probe may replace both the system and the query.
 */
#include "cli/verify.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "cli/detector_link.h"
#include "cli/device_text.h"
#include "comm/port_table.h"
#include "device/identity.h"
#include "device/settings.h"

namespace quorvan::cli {

// A fixed path is asked as given. A discovered site is asked only when exactly one detector is
// present; none or several give nullopt, and the caller waits for another round.
std::optional<std::string> PlaceToAsk(const ReturnSite& site, const std::vector<platform::DetectorPort>& present) {
  if (!site.discovered) return site.path;
  // Two alike cannot be told apart: asking one of them could take another
  // detector's answer for the updated one's.
  if (present.size() != 1) return std::nullopt;
  return present.front().path;
}

std::optional<IdentityRecord> WaitForDetector(const ReturnSite& site, std::chrono::milliseconds bound,
                                              const ReturnProbe& probe) {
  using Clock = std::chrono::steady_clock;
  // With no system in the probe, the running system is used.
  platform::System& system = probe.system != nullptr ? *probe.system : platform::ThisSystem();
  const auto ask = [&](const std::string& path) -> std::optional<IdentityRecord> {
    // A probe's own ask replaces opening a link altogether.
    if (probe.ask) return probe.ask(path);
    // A fresh link each time: the detector comes back as a new device.
    DetectorLink link;
    // A truthy result from Open is treated as failure, so nothing is asked this round.
    if (link.Open(path)) return std::nullopt;
    if (std::optional<ReplyFrame> frame = QueryIdentity(link.comm())) return IdentityRecordOf(*frame);
    return std::nullopt;
  };
  // The deadline is fixed once, so time spent in queries counts against the bound.
  const Clock::time_point deadline = Clock::now() + bound;
  // Watching before the first look, so that a return in between still wakes it.
  std::unique_ptr<platform::DetectorWatch> watch = site.discovered ? system.WatchForDetector("") : nullptr;
  // The first look never waits past the bound. With a bound of 500 ms and a first look of 1000 ms,
  // it sleeps 500 ms, looks once, and returns nullopt at the deadline check if nothing answered.
  std::this_thread::sleep_for(std::min(probe.first_look_after, bound));
  for (;;) {
    std::vector<platform::DetectorPort> present;
    if (site.discovered) {
      PortTable table;
      // Ports are listed afresh every round, with a new table each time.
      present = system.DetectorPorts(table);
    }
    const std::optional<std::string> place = PlaceToAsk(site, present);
    if (place) {
      if (std::optional<IdentityRecord> identity = ask(*place)) return identity;
    }
    const Clock::time_point now = Clock::now();
    // Checked only after a look, so even a zero bound gets one look.
    if (now >= deadline) return std::nullopt;
    // The watch is used only when no port is present. With two or more detectors present, the loop
    // polls at the interval.
    if (site.discovered && present.empty() && watch) {
      // Nothing there: asleep until something arrives.
      if (watch->WaitForChange(deadline) != platform::DetectorWatch::Wake::Failed) continue;
      watch.reset();  // a broken watch: looking again at intervals is all that is left
    }
    // The sleep is cut to the time left: with 100 ms remaining it sleeps 100 ms, not the full
    // interval.
    std::this_thread::sleep_for(std::min<Clock::duration>(kReturnCheckIntervalMs, deadline - now));
  }
}

std::vector<std::string> SettingsDifferences(const std::array<uint8_t, kSettingsCount>& reported,
                                             const DeviceSettings& sent, uint8_t model_code) {
  std::vector<std::string> differences;
  // Only the settings the reply decodes for this model are compared with the sent fields.
  for (const ReplySetting& s : DecodeReplySettings(reported, model_code)) {
    const uint8_t was_sent = FieldValue(sent, s.list->field);
    if (s.value != was_sent) {
      differences.push_back(std::string(FieldName(s.list->field)) + ": sent " + std::to_string(was_sent) +
                            ", reports " + std::to_string(s.value));
    }
  }
  return differences;
}

Verification VerifyUpdate(const ReturnSite& site, const std::optional<DeviceSettings>& sent, uint8_t model_code,
                          std::chrono::milliseconds bound, const ReturnProbe& probe) {
  Verification v;
  v.after = WaitForDetector(site, bound, probe);
  if (!v.after) {
    const std::string where = site.discovered ? "as a single detector (USB 0483:5740) anywhere" : "at " + site.path;
    v.message = "the detector did not answer " + where + " within " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(bound).count()) +
                " s after the update: it may not have started again";
    return v;
  }
  // When nothing was sent, differences stay empty and the update counts as confirmed.
  v.compared = sent.has_value();
  if (sent) v.differences = SettingsDifferences(v.after->settings, *sent, model_code);
  v.confirmed = v.differences.empty();
  if (!v.confirmed) {
    std::string list;
    // The differences are joined with "; ".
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
    // A mismatch prints nothing here; the caller carries it in the message.
    if (v.compared && v.differences.empty()) std::printf("settings: as sent\n");
  }
  std::fflush(stdout);
}

Verification VerifyAfterUpdate(const ReturnSite& site, const std::optional<SettingsSnapshot>& block,
                               uint8_t model_code, const std::optional<IdentityRecord>& before, bool json) {
  if (json) {
    std::printf("%s\n", JsonText({{"event", "waiting"}, {"for", "restart"}, {"bound_s", kVerifyBoundS.count()}}).c_str());
  } else {
    std::printf("Waiting for the detector to start again...\n");
  }
  std::fflush(stdout);
  // Settings are compared only when a block exists and its apply flag is set.
  const auto sent = block && block->apply ? std::optional(block->settings) : std::nullopt;
  Verification verified = VerifyUpdate(site, sent, model_code);
  PrintVerification(verified, before, json);
  return verified;
}

}  // namespace quorvan::cli
