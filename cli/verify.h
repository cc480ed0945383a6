#pragma once
// update --verify: after the final "q" the detector starts again; wait for it
// to answer the identity request on the same path, and compare what it says
// with what it said before and with the settings sent.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/history.h"
#include "device/settings_block.h"

namespace quorvan::cli {

// How long a detector may take to start again after an update. Generous: a
// detector writes what it took to its memory before it starts.
inline constexpr std::chrono::seconds kVerifyBoundS{30};
// Between two looks for it: a few wake-ups a second at most while waiting.
inline constexpr std::chrono::milliseconds kReturnCheckIntervalMs{250};
// The first look comes this long after the final "q". Opening the port
// purges it, and on a line that hands bytes straight to the other side (a
// pseudo-terminal) that would throw away a "q" the detector has not read
// yet; a detector takes longer than this to start again anyway.
inline constexpr std::chrono::milliseconds kFirstLookAfterMs{1000};

// The identity of the detector at `path`, as soon as one answers there;
// nothing after `bound`.
std::optional<IdentityRecord> WaitForDetector(const std::string& path, std::chrono::milliseconds bound);

// The fields the detector reports otherwise than `sent` gave them, as
// "Zone: sent 5, reports 3"; empty when all agree. Fields the model shows no
// list for are not compared (the reply does not carry them).
std::vector<std::string> SettingsDifferences(const std::array<uint8_t, kSettingsCount>& reported,
                                             const DeviceSettings& sent, uint8_t model_code);

struct Verification {
  std::optional<IdentityRecord> after;
  bool compared = false;                 // settings were sent ("APLY") and compared
  std::vector<std::string> differences;
  bool confirmed = false;
  std::string message;  // why not confirmed
};

// Waits for the detector (bound `bound`) and judges it. `sent` is the
// settings block when it said "APLY".
Verification VerifyUpdate(const std::string& path, const std::optional<DeviceSettings>& sent, uint8_t model_code,
                          std::chrono::milliseconds bound = kVerifyBoundS);

// "firmware: 1.00 → 1.01" lines, or one JSON event carrying both identities.
void PrintVerification(const Verification& verification, const std::optional<IdentityRecord>& before, bool json);

// update --verify after the final "q", the port let go: says that it waits,
// waits, and shows the outcome. `block` is the settings block sent; its
// settings are compared when it said "APLY".
Verification VerifyAfterUpdate(const std::string& path, const std::optional<SettingsSnapshot>& block,
                               uint8_t model_code, const std::optional<IdentityRecord>& before, bool json);

}  // namespace quorvan::cli
