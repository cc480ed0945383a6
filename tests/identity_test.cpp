/*
 * Checks the detector identity exchange from frame to screen. It validates a reply frame by its
 * start and end bytes, two markers and a checksum, decodes its text fields one code point per
 * byte, shows them in the view, and runs the polling query that sends requests and waits for a
 * valid frame. Frames come from the simulator's builder, so the parser is checked against frames
 * it did not build itself. QueryTest puts a scripted detector behind a fake serial port; its
 * responder feeds replies and blocks until the link's monitor has parsed them, so request and poll
 * counts come out exact. The last test covers ConnectDetector picking a path from the session's
 * port table and reporting a failed open in a message box.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm.h"
#include "device/identity.h"
#include "device/model.h"
#include "device/session.h"
#include "device/view.h"
#include "sim/identity_frame.h"
#include "support/fake_link.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Upper bound for the responder's waits on the monitor, so a link that never becomes ready or
// never sees a loss fails the test instead of hanging it.
constexpr auto kDeadline = 5s;

// A valid frame with fixed texts and sixteen settings bytes; later tests expect exactly these
// back, with the model padded by spaces to ten characters.
ReplyFrame GoodFrame() {
  sim::Identity id;
  id.model = "K-310";
  id.firmware = "1.23";
  id.database = "25.04";
  id.loader = "L2";
  id.settings = {100, 3, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80};
  return sim::BuildIdentityFrame(id);
}

// Only what the identity exchange touches is recorded; the rest is unused.
class InfoView final : public NullView {
 public:
  void ShowIdentity(const IdentityTexts& identity) override { info.push_back(identity); }
  void ShowMessageBox(std::string_view text, std::string_view caption, bool owned) override {
    // Each box is kept as one "text|caption|owned" or "text|caption|free" string, so a case can
    // compare a whole call with a single string.
    boxes.push_back(std::string(text) + "|" + std::string(caption) + (owned ? "|owned" : "|free"));
  }

  std::vector<IdentityTexts> info;
  std::vector<std::string> boxes;
};

// Each case changes one byte of a good frame. The first writes kFrameStart back into offset 0,
// leaving the frame as built, which shows that the copy-and-patch step alone does not break
// validity.
TEST(Identity, CheckReplyFrameNeedsMarkersAndChecksum) {
  const ReplyFrame good = GoodFrame();
  struct Case {
    std::string name;
    size_t offset;
    uint8_t value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as built", 0, kFrameStart, true},
      {"start byte", 0, 0x01, false},
      {"end byte", 102, 0x02, false},
      {"first marker", 1, 0x55, false},
      {"second marker", 2, 0xAA, false},
      {"checksum off by one", kChecksumOffset, static_cast<uint8_t>(good[kChecksumOffset] + 1), false},
      {"a summed byte changed", 60, static_cast<uint8_t>(good[60] + 1), false},
  };
  for (const Case& c : cases) {
    ReplyFrame f = good;
    f[c.offset] = c.value;
    EXPECT_EQ(CheckReplyFrame(f), c.valid) << c.name;
  }
  ReplyFrame swapped = good;
  std::swap(swapped[1], swapped[2]);  // same sum, markers the wrong way round
  EXPECT_FALSE(CheckReplyFrame(swapped));

  // Bytes 1 to 100 are summed, modulo 256; start, checksum and end are not.
  ReplyFrame counted{};
  // With byte i holding the value i, bytes 1 to 100 add up to 5050 = 19 * 256 + 186, so the
  // expected checksum is 186.
  for (size_t i = 0; i < counted.size(); ++i) counted[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(FrameChecksum(counted), static_cast<uint8_t>(5050 % 256));
  // Overwriting the start, checksum and end bytes must leave the sum unchanged, which shows that
  // those three are outside it.
  counted[0] = 0xEE;
  counted[101] = 0xEE;
  counted[102] = 0xEE;
  EXPECT_EQ(FrameChecksum(counted), static_cast<uint8_t>(5050 % 256));
}

// Each byte becomes the code point of the same value, written as UTF-8, so 0xE9 turns into the two
// bytes of U+00E9. Decoding stops at the first zero, and a field with no zero is used to its full
// length.
TEST(Identity, DeviceTextsAreOneCodePointPerByte) {
  struct Case {
    std::string name;
    Bytes field;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"0xE9 is U+00E9", {'V', 0xE9, '1'}, "V\u00e9" "1"},
      {"0xC0 is U+00C0", {0xC0}, "\u00c0"},
      {"eight printable bytes, no zero", {'1', '2', '3', '4', '5', '6', '7', '8'}, "12345678"},
      {"ends at the first zero", {'2', '.', '1', 0, 'x', 'y', 0, 0}, "2.1"},
      {"all zero", {0, 0, 0}, ""},
      {"0xFF", {0xFF}, "\u00ff"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeDeviceText(c.field), c.text) << c.name;
}

// A model padded with zeros decodes to the shorter "K-310". It can still be shown, but it is not
// equal to the build's space-padded id, so it does not count as the same model.
TEST(Identity, ModelWithZeroPaddingShowsButDoesNotMatch) {
  ReplyFrame frame = GoodFrame();
  const uint8_t zero_padded[10] = {'K', '-', '3', '1', '0', 0, 0, 0, 0, 0};
  // The checksum is left as it was; DecodeIdentity reads the fields without checking the frame, so
  // the stale sum does not matter here.
  std::copy(std::begin(zero_padded), std::end(zero_padded), frame.begin() + kModelOffset);
  IdentityTexts texts = DecodeIdentity(frame);
  EXPECT_EQ(texts.model, "K-310");
  EXPECT_FALSE(ModelMatches(texts.model, BuildModelId()));

  // A built frame pads the model with spaces, and ModelMatches compares all ten characters, so
  // "K-410     " differs only in one byte and is still refused.
  IdentityTexts good = DecodeIdentity(GoodFrame());
  EXPECT_EQ(good.model, "K-310     ");
  EXPECT_TRUE(ModelMatches(good.model, "K-310     "));
  EXPECT_FALSE(ModelMatches(good.model, "K-410     "));
  EXPECT_EQ(good.firmware, "1.23");
  EXPECT_EQ(good.database, "25.04");
  EXPECT_EQ(good.loader, "L2");
  // SettingsBytesOf returns the sixteen bytes exactly as GoodFrame stored them, with no
  // conversion.
  EXPECT_EQ(SettingsBytesOf(GoodFrame()),
            (std::array<uint8_t, 16>{100, 3, 3, 10, 4, 5, 4, 12, 1, 1, 0, 0, 1, 1, 8, 80}));
}

// ShowIdentity hands the view a single IdentityTexts and returns the model text for the caller to
// compare with the build.
TEST(Identity, ShowIdentityFillsTheFourBoxesInOrder) {
  InfoView view;
  EXPECT_EQ(ShowIdentity(GoodFrame(), view), "K-310     ");
  ASSERT_EQ(view.info.size(), 1u);
  const IdentityTexts& shown = view.info[0];
  EXPECT_EQ(shown.model, "K-310     ");
  EXPECT_EQ(shown.firmware, "1.23");
  EXPECT_EQ(shown.database, "25.04");
  EXPECT_EQ(shown.loader, "L2");
}

// A detector behind the fake port: answers the requests a test picks, and
// returns from the write only once the monitor has parsed the answer, so the
// query sees it at its next poll however the threads are scheduled.
class QueryTest : public ::testing::Test {
 protected:
  // Every test starts with the port open; ClosedPortIsNotAsked closes it itself.
  QueryTest() { EXPECT_TRUE(link_.Open()); }

  // `answer(n)` gives the bytes for the nth request (1-based), empty for none.
  void Detector(std::function<Bytes(int)> answer) {
    fake_->SetResponder([this, answer](std::span<const uint8_t> written) {
      // Any write other than the exact identity request gets no answer and is not counted.
      if (Bytes(written.begin(), written.end()) != Bytes(kIdentityRequest.begin(), kIdentityRequest.end())) {
        return Bytes{};
      }
      // Numbering starts at 1 and runs across the whole test, so a test that installs a second
      // detector resets requests_ first.
      Bytes reply = answer(++requests_);
      if (reply.empty()) return reply;
      // The reply goes into the fake port's input, where the monitor thread reads it.
      fake_->Feed(reply);
      // Only a full frame-length reply is waited on. Returning after the monitor has parsed it
      // means the query finds it at its very next poll, which keeps the poll counts below exact
      // whatever the thread scheduling.
      if (reply.size() == kReplyFrameSize) comm_->Reply().WaitReady(kDeadline);
      return Bytes{};
    });
  }

  static Bytes AsBytes(const ReplyFrame& f) { return Bytes(f.begin(), f.end()); }

  testing::FakeLink link_;
  // fake_ and comm_ are borrowed from link_, which owns them; they are declared after it, so it is
  // already built when they are initialised.
  testing::FakeSerialPort* fake_ = link_.port;
  CComm* comm_ = link_.comm.get();
  // Identity requests that reached the detector, counted by the responder.
  int requests_ = 0;
};

TEST_F(QueryTest, AnswerAtOnceTakesOneRequest) {
  Detector([](int) { return AsBytes(GoodFrame()); });
  QueryStats stats;
  auto frame = QueryIdentity(*comm_, &stats);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, GoodFrame());
  EXPECT_EQ(stats.requests, 1);
  EXPECT_EQ(stats.polls, 1);  // decoded at poll 0
  // Exactly one request was written and nothing else.
  EXPECT_EQ(fake_->Written(), Bytes(kIdentityRequest.begin(), kIdentityRequest.end()));
}

TEST_F(QueryTest, AnswerToTheSecondRequestOnly) {
  Detector([](int n) { return n == 2 ? AsBytes(GoodFrame()) : Bytes{}; });
  QueryStats stats;
  ASSERT_TRUE(QueryIdentity(*comm_, &stats));
  EXPECT_EQ(stats.requests, 2);  // before poll 0 and at poll 0
  EXPECT_EQ(stats.polls, 2);
}

// From these counts: request 1 goes out before poll 0, request 2 at poll 0, and requests 3 to 5 at
// polls 100, 200 and 300. The query then gives up after poll 301, which makes 302 polls.
TEST_F(QueryTest, NoValidFrameMeansFiveRequestsAndGivesUpAfter302Polls) {
  ReplyFrame bad_sum = GoodFrame();
  bad_sum[kChecksumOffset]++;
  ReplyFrame swapped = GoodFrame();
  std::swap(swapped[1], swapped[2]);
  struct Case {
    std::string name;
    Bytes answer;
  };
  for (const Case& c : std::vector<Case>{{"silent", {}}, {"checksum off by one", AsBytes(bad_sum)},
                                         {"swapped markers", AsBytes(swapped)}}) {
    // The fixture is shared by all three cases, so the count is cleared and the responder replaced
    // each time.
    requests_ = 0;
    // The lambda holds c by reference; that is valid because c outlives every query made in this
    // iteration.
    Detector([&](int) { return c.answer; });
    QueryStats stats;
    EXPECT_FALSE(QueryIdentity(*comm_, &stats)) << c.name;
    EXPECT_EQ(stats.requests, 5) << c.name;
    EXPECT_EQ(stats.polls, 302) << c.name;
    // Compared with stats.requests, this confirms that every request the query counted actually
    // reached the detector.
    EXPECT_EQ(requests_, 5) << c.name;
  }
}

// Invalid frames do not end the query: it keeps repeating until request 3 brings a good frame, and
// that frame is decoded at poll 101, which makes 102 polls.
TEST_F(QueryTest, BadFrameThenGoodFrameAtTheNextRepeat) {
  ReplyFrame bad = GoodFrame();
  bad[kChecksumOffset]++;
  Detector([&](int n) { return n < 3 ? AsBytes(bad) : AsBytes(GoodFrame()); });
  QueryStats stats;
  auto frame = QueryIdentity(*comm_, &stats);
  ASSERT_TRUE(frame);
  EXPECT_EQ(stats.requests, 3);  // the third goes out at poll 100
  EXPECT_EQ(stats.polls, 102);
}

// The loss happens inside the write of request 2, which goes out at poll 0. The query then stops
// with DeviceLost on the link after a single poll.
TEST_F(QueryTest, LostPortEndsTheQueryAtOnce) {
  Detector([&](int n) {
    if (n == 2) {
      fake_->Lose();
      // Back from the write only once the monitor has seen the loss.
      const auto end = std::chrono::steady_clock::now() + kDeadline;
      while (comm_->IsOpen() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    }
    return Bytes{};
  });
  QueryStats stats;
  EXPECT_FALSE(QueryIdentity(*comm_, &stats));
  EXPECT_EQ(comm_->LinkError().code, ErrorCode::DeviceLost);
  EXPECT_EQ(stats.requests, 2);
  EXPECT_EQ(stats.polls, 1);  // not 302
}

// A request the line would not take fails that request: the query says why
// it got no answer, and the link stays usable for whatever comes next.
TEST_F(QueryTest, StalledRequestsSayWhyAndLeaveTheLinkUsable) {
  // The detector would answer the fifth request, yet the stalled writes keep the query from ever
  // getting a frame.
  Detector([](int n) { return n == 5 ? AsBytes(GoodFrame()) : Bytes{}; });
  fake_->StallWrites(5);
  QueryStats stats;
  EXPECT_FALSE(QueryIdentity(*comm_, &stats));
  EXPECT_EQ(stats.write_error.Message(), "write /dev/fake0: the detector stopped reading (write stalled 1 s)");
  EXPECT_TRUE(comm_->IsOpen());
  EXPECT_TRUE(comm_->LinkError().ok());
  // The same link, with a fresh count and a detector that answers at once, must now succeed, and a
  // successful query clears write_error.
  requests_ = 0;
  Detector([](int) { return AsBytes(GoodFrame()); });
  EXPECT_TRUE(QueryIdentity(*comm_, &stats));
  EXPECT_TRUE(stats.write_error.ok());
}

// A closed link sends no request at all.
TEST_F(QueryTest, ClosedPortIsNotAsked) {
  comm_->ClosePort();
  QueryStats stats;
  EXPECT_FALSE(QueryIdentity(*comm_, &stats));
  EXPECT_EQ(stats.requests, 0);
  EXPECT_TRUE(fake_->Written().empty());
}

TEST(ConnectDetector, OpensThePortOfTheSessionOrSaysItFailed) {
  struct Case {
    std::string name;
    int32_t detector_port;
    int32_t port;
    bool fail_open;
    std::string opened_path;  // "" when nothing is opened
    int32_t connected;
    std::vector<std::string> boxes;
  };
  // Port n opens entry n of the table, so 3 opens /dev/ttyACM2. 260 is 256 + 4, and its low byte 4
  // picks /dev/ttyACM3. Port 0 opens nothing and shows no box.
  const std::vector<Case> cases = {
      {"no port found", 0, 0, false, "", 0, {}},
      {"port 3", 3, 3, false, "/dev/ttyACM2", 1, {}},
      {"260 keeps its low 8 bits: port 4", 4, 260, false, "/dev/ttyACM3", 1, {}},
      {"open fails", 3, 3, true, "", 0, {"Fail COM PORT connect/...|STATUS|owned"}},
  };
  for (const Case& c : cases) {
    // A fresh link per case, so a port opened in one case cannot carry into the next.
    testing::FakeLink link;
    testing::FakeSerialPort* fake = link.port;
    if (c.fail_open) fake->FailOpenWith(MakeError(ErrorCode::Busy, "open /dev/ttyACM2"));
    // The session's table names ports 1 to 4.
    for (const char* path : {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2", "/dev/ttyACM3"}) link.ports.Enter(path);
    DetectorSession& session = link.session;
    session.DetectorPort = c.detector_port;
    session.port_settings = {c.port, 115200};
    InfoView view;
    ConnectDetector(session, view);
    EXPECT_EQ(fake->Path(), c.opened_path) << c.name;
    EXPECT_EQ(link.comm->IsOpen(), !c.opened_path.empty()) << c.name;
    EXPECT_EQ(session.connected.load(), c.connected) << c.name;
    EXPECT_EQ(view.boxes, c.boxes) << c.name;
    if (!c.opened_path.empty()) {
      // Every opened port is set to 115200 baud with 8 data bits.
      EXPECT_EQ(fake->Settings().speed, 115200u) << c.name;
      EXPECT_EQ(fake->Settings().data_bits, 8) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvan
