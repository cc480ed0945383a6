#pragma once
// The check after an update (update --verify): after the final "q" the
// detector starts again; wait for it
// to answer the identity request (on the same path, or, when it was found by
// discovery, wherever it comes back), and compare what it says with what it
// said before and with the settings sent.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/timing.h"
#include "app/history.h"
#include "device/settings_block.h"
#include "app/system.h"

namespace quorvan {

class StopRequest;


// Where the updated detector is looked for when it starts again.
struct ReturnSite {
  std::string path;         // where it was updated
  bool discovered = false;  // found by its USB identity rather than given
  std::string usb_serial{};  // its USB serial number; empty where the system gives none
};

// A detector that answered where the updated one was looked for.
struct Answer {
  IdentityRecord identity;
  std::string path;
  std::string usb_serial;  // empty where the system gives none
};

// Where to ask for it now: the path it was updated on when that was given;
// for a detector found by discovery, the one detector present (it may come
// back on another node), nothing while none or several are there.
std::optional<std::string> PlaceToAsk(const ReturnSite& site, const std::vector<DetectorPort>& present);

// What the wait reaches outside itself; tests put in their own.
struct ReturnProbe {
  System* system = nullptr;  // where to look; always given
  // Opens `path` and asks for the identity; nothing when no valid reply came.
  // Empty: a fresh controller on one of `system`'s serial ports asks.
  std::function<std::optional<IdentityRecord>(const std::string& path)> ask;
  std::chrono::milliseconds first_look_after = kFirstLookAfterMs;
  // Ends the wait at once when requested (a signal): nothing is found then.
  StopRequest* stop = nullptr;
};

// The detector at `site`, as soon as one answers there; nothing after
// `bound`. Without a detector present the wait sleeps until one arrives; one
// that is there but does not answer (yet) is asked again every
// kReturnCheckIntervalMs.
std::optional<Answer> WaitForDetector(const ReturnSite& site, std::chrono::milliseconds bound,
                                      const ReturnProbe& probe = {});

// The fields the detector reports otherwise than `sent` gave them, as
// "Zone: sent 5, reports 3"; empty when all agree. Fields the model shows no
// list for are not compared (the reply does not carry them).
std::vector<std::string> SettingsDifferences(const std::array<uint8_t, kSettingsCount>& reported,
                                             const DeviceSettings& sent, uint8_t model_code);

struct Verification {
  std::optional<IdentityRecord> after;   // the updated detector, started again
  // What answered instead: a detector of another model, or with another USB
  // serial number. Nothing of it is taken for the updated detector's.
  std::optional<Answer> stranger;
  bool compared = false;                 // settings were sent ("APLY") and compared
  std::vector<std::string> differences;
  bool confirmed = false;
  bool stopped = false;  // the wait was stopped on request before anything answered
  std::string message;  // why not confirmed
};

// Waits for the detector (bound `bound`) and judges it: it must be of the
// build's model (`build_model_id`) and, where both are known, have the USB
// serial number the site names; then, when `sent` is the settings block and
// it said "APLY", report those settings.
Verification VerifyUpdate(const ReturnSite& site, const std::optional<DeviceSettings>& sent, uint8_t model_code,
                          std::string_view build_model_id, std::chrono::milliseconds bound = kVerifyBoundS,
                          const ReturnProbe& probe = {});

}  // namespace quorvan
