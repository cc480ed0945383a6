/*
 * Tests RunOpeningSequence, the start-up that finds a port, opens it, queries the detector's
 * identity, loads the settings panel from the reply and warns when the detector's model differs
 * from the build. The Opening fixture extends FakeLink with a recording view and a fake clock. It
 * answers every identity request with one fixed frame and runs the sequence with a port finder
 * that returns "COM" followed by the number. Story() drops the settings panel's set-up from the
 * view's log so that outcomes compare line by line, while StepsInOrder checks the set-up's
 * position on its own. Each test builds its own Opening, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "comm/comm.h"
#include "device/identity.h"
#include "device/opening.h"
#include "device/session.h"
#include "device/settings.h"
#include "sim/identity_frame.h"
#include "support/fake_clock.h"
#include "support/fake_link.h"
#include "support/recording_view.h"

namespace quorvan {
namespace {

using Lines = std::vector<std::string>;

// The reply image of the settings record's initial values (AtoRadius and
// Level travel as positions).
constexpr std::array<uint8_t, 16> kDefaultsReply{4, 2, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80};

// Every reply carries the same settings bytes, so every test expects the same selections. A
// default sim::Identity gives model K-310, firmware 1.00, database 26.11 and loader 2.1.
ReplyFrame FrameOf(sim::Identity identity) {
  identity.settings = kDefaultsReply;
  return sim::BuildIdentityFrame(identity);
}

// What loading kDefaultsReply selects, field by field.
const std::vector<std::string> kSelectDefaultsAfter1045{
    "select 1046 2", "select 1047 1", "select 1048 10", "select 1049 4", "select 1050 5",
    "select 1051 4", "select 1052 0", "select 1053 1",  "select 1054 1", "select 1055 0",
    "select 1056 0", "select 1057 1", "select 1058 1",  "select 1059 8"};

// Concatenates the parts in the order given.
Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The model field "K-310" followed by five zero bytes, checksum mended.
ReplyFrame K310WithZeros() {
  ReplyFrame frame = FrameOf({});
  // Zeroes the last five of the ten model bytes, leaving "K-310".
  for (size_t i = kModelOffset + 5; i < kModelOffset + kModelLength; ++i) frame[i] = 0;
  // The sum is recomputed after the edit, so the frame still passes the check and differs only in
  // its model text.
  frame[kChecksumOffset] = FrameChecksum(frame);
  return frame;
}

struct Opening : testing::FakeLink {
  // The detector answers every identity request with `frame`.
  void Answer(const ReplyFrame& frame) {
    port->SetResponder([frame](std::span<const uint8_t> written) {
      // A three-byte write starting with 'i','n' counts as an identity request; every other write
      // gets nothing.
      if (written.size() == 3 && written[0] == 'i' && written[1] == 'n') return std::vector<uint8_t>(frame.begin(), frame.end());
      return std::vector<uint8_t>{};
    });
  }
  OpeningResult Run(std::string_view build_id, int32_t found_port) {
    OpeningOptions options;
    // A Windows port name keeps its number in the port table.
    options.find_port = [found_port] { return found_port > 0 ? "COM" + std::to_string(found_port) : std::string(); };
    options.build_model_id = build_id;
    // Pauses go to the fake clock, where they are recorded and never slept.
    options.clock = &clock;
    return RunOpeningSequence(session, view, options);
  }
  // What happened, leaving out the settings panel's set-up (its fills,
  // default selections, disables and tips).
  Lines Story() const {
    // The set-up runs from the first "fill " line to the last "tip " line, and everything between
    // them is dropped. With no tip, after_last_tip stays 0; with no fill, first_fill stays at the
    // end. Either way nothing is dropped.
    const Lines lines = view.Lines();
    size_t first_fill = lines.size(), after_last_tip = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind("fill ", 0) == 0) first_fill = std::min(first_fill, i);
      if (lines[i].rfind("tip ", 0) == 0) after_last_tip = i + 1;
    }
    Lines story;
    for (size_t i = 0; i < lines.size(); ++i) {
      const bool setup = i >= first_fill && i < after_last_tip;
      if (!setup) story.push_back(lines[i]);
    }
    return story;
  }

  testing::RecordingView view;
  testing::FakeClock clock;
};

// Placeholder texts shown in the four boxes when no identity was read.
const Lines kNoIdentityBoxes{"info model xxxxxxxxxxxxx", "info firmware xxxxxxxxxxxxx", "info database xxxxxxxxxxxxx",
                             "info loader xxxxxxxxxxxxx"};


TEST(OpeningSequence, StepsInOrder) {
  Opening o;
  o.Answer(FrameOf({}));
  o.Run("K-310     ", 1);
  const Lines lines = o.view.Lines();
  // The window's own preparation is the window's: the opening begins with
  // the settings panel.
  ASSERT_GE(lines.size(), 30u + 15 + 30);
  EXPECT_EQ(lines[0], "fill 1045 14");  // the speed list: the model is known before the lists are filled
  EXPECT_EQ(lines[30], "disable 1045");
  EXPECT_EQ(lines[45], "tip 1045 Выбор алгоритма обработки точек GPS из базы: 1 или 2 точки");
  // The speed list's field, AtoSpeed, is the last of the sixteen.
  EXPECT_EQ(o.Story(), Join({{"info model K-310     ", "info firmware 1.00", "info database 26.11", "info loader 2.1"},
                             kSelectDefaultsAfter1045,
                             {"select 1045 8", "log+    ", "info-disabled"}}));
  // Whatever the outcome, the sequence leaves the link receiving as text.
  EXPECT_TRUE(o.comm->ReceiveAsText());
  EXPECT_EQ(o.session.connected, 1);
  EXPECT_EQ(o.session.DetectorPort, 1);
  EXPECT_EQ(o.session.port_settings.speed, 115200);
  EXPECT_EQ(o.port->Path(), "COM1");  // the port as discovery named it
}

TEST(OpeningSequence, OneRowPerOutcome) {
  const Lines settings_from_reply = Join({kSelectDefaultsAfter1045, {"select 1045 8"}});
  const Lines k410_boxes{"info model K-410     ", "info firmware 1.00", "info database 26.11", "info loader 2.1"};
  struct Case {
    const char* what;
    std::string_view build;
    int32_t found;
    bool open_fails;
    std::optional<ReplyFrame> reply;
    Lines story;
    int32_t connected;
    bool button_enabled;
  };
  sim::Identity k410;
  k410.model = "K-410";
  // With no reply, the warning depends on the build: 165 for K-310, 164 for K-510, and none for a
  // build that matches no model. Another model's reply disables the button and warns 170, except
  // for a build of no model, which gives no warning and selects 5 in list 1045, ahead of the other
  // selections rather than after them.
  const Case cases[] = {
      {"no port", "K-310     ", 0, false, FrameOf({}), Join({kNoIdentityBoxes, {"info-disabled"}}), 0, true},
      {"open fails", "K-310     ", 1, true, FrameOf({}),
       Join({{"message STATUS: Fail COM PORT connect/..."}, kNoIdentityBoxes, {"info-disabled"}}), 0, true},
      {"no reply", "K-310     ", 1, false, std::nullopt,
       Join({{"log+ Old Boot"}, kNoIdentityBoxes, {"warning 165", "info-disabled"}}), 1, true},
      {"no reply, K-510 build", "K-510     ", 1, false, std::nullopt,
       Join({{"log+ Old Boot"}, kNoIdentityBoxes, {"warning 164", "info-disabled"}}), 1, true},
      {"no reply, build of no model", "X-999     ", 1, false, std::nullopt,
       Join({{"log+ Old Boot"}, kNoIdentityBoxes, {"info-disabled"}}), 1, true},
      {"other model", "K-310     ", 1, false, FrameOf(k410),
       Join({k410_boxes, settings_from_reply, {"log+    ", "info-disabled", "button-disabled", "warning 170"}}), 1,
       false},
      {"model padded with zeros", "K-310     ", 1, false, K310WithZeros(),
       Join({{"info model K-310", "info firmware 1.00", "info database 26.11", "info loader 2.1"}, settings_from_reply,
             {"log+    ", "info-disabled", "button-disabled", "warning 170"}}),
       1, false},
      {"other model, build of no model", "X-999     ", 1, false, FrameOf(k410),
       Join({k410_boxes, {"select 1045 5"}, kSelectDefaultsAfter1045,
             {"log+    ", "info-disabled", "button-disabled"}}),
       1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opening o;
    // The failed open is staged before Run, so the sequence meets it at its first open.
    if (c.open_fails) o.port->FailOpenWith(MakeError(ErrorCode::PermissionDenied, "open /dev/ttyACM0", 13));
    // Without a reply the responder is never set, so every request goes unanswered.
    if (c.reply) o.Answer(*c.reply);
    const OpeningResult result = o.Run(c.build, c.found);
    EXPECT_EQ(o.Story(), c.story);
    EXPECT_EQ(o.session.connected, c.connected);
    EXPECT_EQ(o.view.ButtonEnabled(), c.button_enabled);
    // other_model is true exactly when the button ends up disabled.
    EXPECT_EQ(result.other_model, !c.button_enabled);
    EXPECT_TRUE(o.view.InfoDisabled());
    EXPECT_TRUE(o.comm->ReceiveAsText());
    // The 10 ms pause comes only after a query that got no reply.
    const bool queried_in_vain = c.connected == 1 && !c.reply;
    EXPECT_EQ(o.clock.Pauses(), queried_in_vain ? std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10)}
                                                : std::vector<std::chrono::milliseconds>{});
    if (queried_in_vain) {
      EXPECT_EQ(o.port->Writes().size(), 5u);  // the request and four repeats
    }
  }
}

// Loading converts some bytes between the reply and the record: 0 becomes 1, 12 becomes 140, and
// 2, 3, 1 and 6 become 20, 30, 10 and 60. The other bytes pass through unchanged.
TEST(OpeningSequence, ReplyLoadsTheSettingsRecord) {
  Opening o;
  sim::Identity identity;
  identity.settings = {100, 0, 5, 12, 2, 3, 1, 24, 0, 0, 1, 1, 0, 0, 6, 130};
  o.Answer(sim::BuildIdentityFrame(identity));
  o.Run("K-310     ", 1);
  const SettingsSnapshot s = o.session.Settings();
  // Loaded values are not marked to be applied to the detector.
  EXPECT_FALSE(s.apply);
  EXPECT_EQ(s.settings.Bytes(),
            (std::array<uint8_t, 16>{100, 1, 5, 140, 20, 30, 10, 24, 0, 0, 1, 1, 0, 0, 60, 130}));
  EXPECT_EQ(o.view.Selected(1045), "OFF");
  EXPECT_EQ(o.view.Selected(1047), "ЕКТ");
  for (int id = kFirstSettingList; id <= kLastSettingList; ++id) EXPECT_FALSE(o.view.List(id).enabled) << id;
}

// With no reply, the record stays default-constructed and the log holds only "Old Boot".
TEST(OpeningSequence, NoReplyLeavesTheDefaults) {
  Opening o;
  o.Run("K-310     ", 1);
  EXPECT_EQ(o.session.Settings().settings, DeviceSettings{});
  EXPECT_EQ(o.view.Selected(1048), "120КМ/Ч");
  EXPECT_EQ(o.view.Info("loader"), Lines{"xxxxxxxxxxxxx"});
  EXPECT_EQ(o.view.Log(), Lines{"Old Boot"});
}

}  // namespace
}  // namespace quorvan
