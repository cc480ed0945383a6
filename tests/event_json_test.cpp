// The --json events both terminal screens write, and the bar they draw: one
// row per kind of event, the line exactly as scripts read it.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <string_view>

#include "cli/event_json.h"
#include "device/warnings.h"

namespace quorvan::cli {
namespace {

// Each case pairs an event builder with the exact text JsonText must give, so key order is part of
// the contract: "event" comes first, and a key whose value is unset is left out, e.g. "replaces"
// appears only when the status replaces the last one, and an empty message or loader adds no key.
TEST(EventJson, EachEventAsItsLine) {
  static constexpr std::string_view kLines[] = {"Line one", "Line two"};
  // The warning line carries only the dialog number, its caption and its lines; the name and the
  // other numeric fields of the dialog never reach it.
  const WarningDialog dialog{165, "CCheckK310", "Внимание!", 200, 80, 12, true, kLines};
  // An empty string in an outcome drops that key from the result: done has a loader and no
  // message, lost has a message and no loader.
  UpdateOutcome done{kExitOk, "done", "", "sent", ""};
  UpdateOutcome lost{kExitDeviceLost, "device_lost", "the port went away", "", ""};
  const struct {
    Json event;
    const char* line;
  } cases[] = {
      {StatusEvent("FW Download End...", false), R"({"event":"status","text":"FW Download End..."})"},
      {StatusEvent("Download Size... 1024 bytes", true),
       R"({"event":"status","text":"Download Size... 1024 bytes","replaces":true})"},
      {ClearEvent(), R"({"event":"clear"})"},
      {ProgressEvent(40), R"({"event":"progress","percent":40})"},
      {InfoEvent("model", "K-310"), R"({"event":"info","box":"model","text":"K-310"})"},
      {MessageEvent("VRSound.bin File Open Fail.", "ERROR MessageBox"),
       R"({"event":"message","caption":"ERROR MessageBox","text":"VRSound.bin File Open Fail."})"},
      {WarningEvent(dialog),
       R"({"event":"warning","dialog":165,"caption":"Внимание!","lines":["Line one","Line two"]})"},
      {CompleteEvent(), R"({"event":"complete"})"},
      {ResultEvent(done), R"({"event":"result","status":"done","exit":0,"loader":"sent"})"},
      {ResultEvent(lost), R"({"event":"result","status":"device_lost","exit":6,"message":"the port went away"})"},
      {ResultEvent("no_port", kExitPortOpen, "no detector found"),
       R"({"event":"result","status":"no_port","exit":2,"message":"no detector found"})"},
      {SignalEvent(SIGINT, "warned", "press Ctrl-C again"),
       R"({"event":"signal","signal":"SIGINT","action":"warned","text":"press Ctrl-C again"})"},
      {StoppedEvent("quorvan-cli: stopped by SIGTERM", 143),
       R"({"event":"result","status":"stopped","exit":143,"message":"quorvan-cli: stopped by SIGTERM"})"},
      {WithPort("/dev/ttyACM1", ProgressEvent(5)), R"({"port":"/dev/ttyACM1","event":"progress","percent":5})"},
  };
  // WithPort puts "port" ahead of the event's own keys rather than after them.
  for (const auto& c : cases) EXPECT_EQ(JsonText(c.event), c.line);
}

// The percent is first clamped to 0..100, and that clamped value is what the label shows; the
// filled count is percent × width / 100 rounded down, e.g. 99 of 20 gives 19.8, so 19 '#' and one
// '-', and 50 of 16 gives 8.
TEST(EventJson, BarFillsInProportionWithinItsWidth) {
  const struct {
    int32_t percent;
    int width;
    const char* bar;
  } cases[] = {
      {0, 16, "[----------------] 0%"},
      {50, 16, "[########--------] 50%"},
      {99, 20, "[###################-] 99%"},
      {100, 20, "[####################] 100%"},
      {130, 10, "[##########] 100%"},  // a position past the end shows as full
      {-7, 10, "[----------] 0%"},
  };
  // The percent is streamed with a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(ProgressBar(c.percent, c.width), c.bar) << c.percent;
}

}  // namespace
}  // namespace quorvan::cli
