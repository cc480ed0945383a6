#include "app/verify.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "app/controller.h"
#include "app/detector_watcher.h"
#include "app/device_text.h"
#include "app/messages.h"
#include "device/identity.h"
#include "device/model.h"
#include "device/settings.h"
#include "update/messages.h"
#include "update/stop_request.h"

namespace quorvan {

namespace msg = app_messages;
using update_messages::FillSlots;

std::optional<std::string> PlaceToAsk(const ReturnSite& site, const std::vector<DetectorPort>& present) {
  if (!site.discovered) return site.path;
  // Two alike cannot be told apart: asking one of them could take another
  // detector's answer for the updated one's.
  if (present.size() != 1) return std::nullopt;
  return present.front().path;
}

std::optional<Answer> WaitForDetector(const ReturnSite& site, std::chrono::milliseconds bound,
                                      const ReturnProbe& probe) {
  using Clock = std::chrono::steady_clock;
  System& system = *probe.system;
  const auto ask = [&](const std::string& path) -> std::optional<IdentityRecord> {
    if (probe.ask) return probe.ask(path);
    // A fresh controller each time: the detector comes back as a new device.
    DetectorController controller(system.MakeSerialPort());
    const DetectorController::Identification id = controller.Identify(path);
    if (id.frame) return IdentityRecordOf(*id.frame);
    return std::nullopt;
  };
  const Clock::time_point deadline = Clock::now() + bound;
  // Watching before the first look, so that a return in between still wakes
  // it. Given a path, there is nothing to watch: it is asked at intervals.
  DetectorWatcher watcher(site.discovered ? system.WatchForDetector("") : nullptr);
  // A stop ends the wait at once.
  struct CancelOnStop {
    StopRequest* stop;
    ~CancelOnStop() {
      if (stop) stop->SetOnRequest({});
    }
  } cancel_on_stop{probe.stop};
  if (probe.stop) probe.stop->SetOnRequest([&watcher] { watcher.Cancel(); });
  const bool stopped = probe.stop ? probe.stop->SleepFor(std::min(probe.first_look_after, bound))
                                  : (std::this_thread::sleep_for(std::min(probe.first_look_after, bound)), false);
  if (stopped) return std::nullopt;
  std::optional<Answer> answer;
  const auto look = [&]() -> WatchLook {
    if (probe.stop && probe.stop->Requested()) return WatchLook::Done();
    std::vector<DetectorPort> present;
    if (site.discovered) present = system.DetectorPorts();
    if (const std::optional<std::string> place = PlaceToAsk(site, present)) {
      if (std::optional<IdentityRecord> identity = ask(*place)) {
        answer = Answer{std::move(*identity), *place, system.UsbSerialNumber(*place)};
        return WatchLook::Done();
      }
    }
    // Nothing there: asleep until something arrives. Something there that
    // does not answer yet may any moment.
    if (site.discovered && present.empty()) return {};
    return WatchLook::AgainBy(Clock::now() + kReturnCheckIntervalMs);
  };
  WatchRules rules;
  // A broken watch, or none: looking again at intervals is all that is left.
  rules.poll_without_watch = kReturnCheckIntervalMs;
  watcher.Run(deadline, look, rules);
  return answer;
}

std::vector<std::string> SettingsDifferences(const std::array<uint8_t, kSettingsCount>& reported,
                                             const DeviceSettings& sent, uint8_t model_code) {
  std::vector<std::string> differences;
  for (const ReplySetting& s : DecodeReplySettings(reported, model_code)) {
    const uint8_t was_sent = FieldValue(sent, s.list->field);
    if (s.value != was_sent) {
      differences.push_back(FillSlots(msg::kSettingDiffers, {{"{name}", FieldName(s.list->field)},
                                                              {"{sent}", std::to_string(was_sent)},
                                                              {"{reports}", std::to_string(s.value)}}));
    }
  }
  return differences;
}

Verification VerifyUpdate(const ReturnSite& site, const std::optional<DeviceSettings>& sent, uint8_t model_code,
                          std::string_view build_model_id, std::chrono::milliseconds bound,
                          const ReturnProbe& probe) {
  Verification v;
  std::optional<Answer> answer = WaitForDetector(site, bound, probe);
  if (!answer && probe.stop && probe.stop->Requested()) {
    v.stopped = true;
    v.message = msg::kVerifyStopped;
    return v;
  }
  if (!answer) {
    const std::string where =
        site.discovered ? std::string(msg::kNotBackAnywhere) : FillSlots(msg::kNotBackAt, {{"{port}", site.path}});
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound).count();
    v.message = FillSlots(msg::kNotBack, {{"{where}", where}, {"{seconds}", std::to_string(seconds)}});
    return v;
  }
  // Whatever answers there is not the updated detector by being there: a
  // detector of another model, or another one of this model, may have been
  // plugged in while the updated one started again.
  const IdentityTexts& texts = answer->identity.texts;
  std::string other;
  if (!ModelMatches(texts.model, build_model_id)) {
    other = OtherModelText(texts.model);
  } else if (!site.usb_serial.empty() && !answer->usb_serial.empty() && answer->usb_serial != site.usb_serial) {
    other = FillSlots(msg::kOtherSerial, {{"{serial}", EscapeDeviceText(answer->usb_serial)},
                                          {"{updated}", EscapeDeviceText(site.usb_serial)}});
  }
  if (!other.empty()) {
    v.message = FillSlots(msg::kAnotherAnswered, {{"{port}", answer->path},
                                                  {"{firmware}", EscapeDeviceText(texts.firmware)},
                                                  {"{other}", other}});
    v.stranger = std::move(answer);
    return v;
  }
  v.after = std::move(answer->identity);
  v.compared = sent.has_value();
  if (sent) v.differences = SettingsDifferences(v.after->settings, *sent, model_code);
  v.confirmed = v.differences.empty();
  if (!v.confirmed) {
    std::string list;
    for (const std::string& d : v.differences) {
      if (!list.empty()) list += msg::kDifferenceSeparator;
      list += d;
    }
    v.message = FillSlots(msg::kOtherSettings, {{"{list}", list}});
  }
  return v;
}

}  // namespace quorvan
