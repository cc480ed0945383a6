/*
 * Builds each --json event as a Json object whose keys are added in the order the header fixes.
 * Optional keys ("replaces", "message", "loader") are added only when they carry something, so
 * they are absent rather than false or empty. WithPort rebuilds an event with "port" before the
 * event's own keys. ProgressBar draws the bar both screens show.
 */
#include "cli/event_json.h"

#include <vector>

#include "cli/stop_signals.h"
#include "device/warnings.h"

namespace quorvan::cli {

Json StatusEvent(std::string_view text, bool replaces) {
  Json event = {{"event", "status"}, {"text", std::string(text)}};
  // "replaces" is present only when true and is never written as false.
  if (replaces) event["replaces"] = true;
  return event;
}

Json ClearEvent() { return {{"event", "clear"}}; }

Json ProgressEvent(int32_t percent) { return {{"event", "progress"}, {"percent", percent}}; }

Json InfoEvent(std::string_view box, std::string_view text) {
  return {{"event", "info"}, {"box", std::string(box)}, {"text", std::string(text)}};
}

Json MessageEvent(std::string_view text, std::string_view caption) {
  return {{"event", "message"}, {"caption", std::string(caption)}, {"text", std::string(text)}};
}

Json WarningEvent(const WarningDialog& dialog) {
  // The dialog's lines are gathered into a vector of strings, which becomes the JSON array
  // "lines".
  std::vector<std::string> lines(dialog.lines.begin(), dialog.lines.end());
  return {{"event", "warning"}, {"dialog", dialog.resource_id}, {"caption", std::string(dialog.caption)},
          {"lines", lines}};
}

Json CompleteEvent() { return {{"event", "complete"}}; }

Json ResultEvent(const UpdateOutcome& outcome) {
  Json event = {{"event", "result"}, {"status", outcome.status}, {"exit", static_cast<int>(outcome.exit_code)}};
  // An empty message or loader leaves its key out, unlike the three-argument overload, which
  // always writes "message".
  if (!outcome.message.empty()) event["message"] = outcome.message;
  if (!outcome.loader.empty()) event["loader"] = outcome.loader;
  return event;
}

Json ResultEvent(std::string_view status, int exit_code, std::string_view message) {
  return {{"event", "result"}, {"status", std::string(status)}, {"exit", exit_code}, {"message", std::string(message)}};
}

Json SignalEvent(int signo, std::string_view action, std::string_view text) {
  return {{"event", "signal"}, {"signal", SignalName(signo)}, {"action", std::string(action)},
          {"text", std::string(text)}};
}

// A stop is reported as a result whose status is "stopped".
Json StoppedEvent(std::string_view text, int exit_code) { return ResultEvent("stopped", exit_code, text); }

Json WithPort(const std::string& port, const Json& event) {
  Json tagged = {{"port", port}};
  // "port" is set first, then each of the event's keys is copied in the event's order.
  for (const auto& [key, value] : event.items()) tagged[key] = value;
  return tagged;
}

std::string ProgressBar(int32_t percent, int width) {
  // Clamped, so -5 draws as 0% and 120 as 100%.
  const int shown = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  // Integer division rounds down: 37 percent of width 20 fills 740 / 100 = 7 cells and leaves 13
  // dashes, so the bar is full only at 100.
  const int filled = shown * width / 100;
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '-') +
         "] " + std::to_string(shown) + "%";
}

}  // namespace quorvan::cli
