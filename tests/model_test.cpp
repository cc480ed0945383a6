#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "comm/error.h"
#include "comm/messages.h"
#include "device/model.h"
#include "sim/identity_frame.h"

namespace quorvan {
namespace {

TEST(Model, DeriveModelWalksTheTableExactly) {
  struct Case {
    std::string_view id;
    uint8_t code;
    uint32_t image_size;
    bool speed_list;
  };
  const Case cases[] = {
      {"K-310     ", 1, 0x39FFF, true},   {"K-410     ", 2, 0x39FFF, true},
      {"K-510     ", 3, 0x2FFFF, false},  {"N30Vex    ", 4, 0x39FFF, false},
      {"N40Vex    ", 5, 0x39FFF, true},   {"K-310", 0, 0x39FFF, false},
      {"k-310     ", 0, 0x39FFF, false},  {"K-510      ", 0, 0x39FFF, false},
  };
  for (const Case& c : cases) {
    ModelInfo info = DeriveModel(c.id);
    EXPECT_EQ(info.ModelCode, c.code) << c.id;
    EXPECT_EQ(info.ModelImageSize, c.image_size) << c.id;
    EXPECT_EQ(AtoListOf(info.ModelCode) == AtoList::kSpeed, c.speed_list) << c.id;
  }
}

TEST(Model, DefaultBuildIsK310) {
  EXPECT_EQ(BuildModelId(), "K-310     ");
  EXPECT_EQ(DeriveModel().ModelCode, 1);
}

// Each row is a model of its own: codes in comparison order, identities and
// warning templates that no other row has, and warnings with something to say.
TEST(ModelTable, EveryRowIsAModelOfItsOwn) {
  std::set<std::string_view> ids;
  std::set<int> templates;
  uint8_t code = 0;
  for (const ModelRow& row : ModelTable()) {
    SCOPED_TRACE(std::string(row.id));
    EXPECT_EQ(row.code, ++code);
    EXPECT_EQ(ModelRowFor(row.code), &row);
    EXPECT_EQ(row.id.size(), kModelIdLength);
    EXPECT_TRUE(ids.insert(row.id).second);
    EXPECT_TRUE(templates.insert(row.check.resource_id).second);
    EXPECT_TRUE(templates.insert(row.mismatch.resource_id).second);
    EXPECT_FALSE(row.check.lines.empty());
    EXPECT_FALSE(row.mismatch.lines.empty());
  }
  EXPECT_EQ(ModelRowFor(0), nullptr);
  EXPECT_EQ(ModelRowFor(code + 1), nullptr);
}

// The simulated detector keeps its own table of the models it can play, so
// that a mistake in one shows against the other: it must know every model
// the program knows, with the same image and the same ATO setting, and no
// other.
TEST(ModelTable, TheSimulatedDetectorKnowsTheSameModels) {
  const std::span<const sim::KnownModel> known = sim::KnownModels();
  for (const ModelRow& row : ModelTable()) {
    SCOPED_TRACE(std::string(row.id));
    const auto it = std::find_if(known.begin(), known.end(), [&](const sim::KnownModel& m) { return m.id == row.id; });
    ASSERT_NE(it, known.end()) << "the simulated detector does not know this model";
    EXPECT_EQ(it->model.image_size, row.image_size);
    EXPECT_EQ(it->model.speed_list, row.ato_list == AtoList::kSpeed);
  }
  for (const sim::KnownModel& m : known) {
    EXPECT_NE(DeriveModel(m.id).ModelCode, 0) << "the program does not know \"" << m.id << "\"";
  }
  EXPECT_EQ(known.size(), ModelTable().size()) << "a model twice in the simulated detector's table";
}

// Every layer's texts are put together from its table the same way: every
// slot filled, left to right; what a value holds is never filled again; an
// unknown or unclosed brace stays as it is.
TEST(Messages, SlotsAreFilledOnceFromLeftToRight) {
  EXPECT_EQ(FillSlots("Stopped after \"{command}\", but {again}", {{"{command}", "up"}, {"{again}", "A."}}),
            "Stopped after \"up\", but A.");
  EXPECT_EQ(FillSlots("{a}{a} {b}", {{"{a}", "1"}, {"{b}", "{a}"}}), "11 {a}");
  EXPECT_EQ(FillSlots("{x} { {a", {{"{a}", "1"}}), "{x} { {a");
  EXPECT_EQ(FillSlots("", {{"{a}", "1"}}), "");
}

TEST(Error, MessageNamesContextAndCause) {
  // The hint is the platform's to give (errno_error_test): the core adds none.
  EXPECT_EQ(MakeError(ErrorCode::PermissionDenied, "open /dev/ttyACM0", 13).Message(),
            "open /dev/ttyACM0: permission denied");
  EXPECT_EQ(MakeError(ErrorCode::DeviceLost, "read /dev/pts/3").Message(), "read /dev/pts/3: device lost");
  EXPECT_TRUE(Ok().ok());
}

// Context is added as an error travels up; its code, cause and hint stay.
TEST(Error, ContextGrowsOutward) {
  const Error read = MakeError(ErrorCode::Io, "read VRGpsFW.bin", "input/output error", {});
  const Error silent = MakeError(ErrorCode::Timeout, "", "no reply within 10 s", "4 other bytes arrived: 0x18 CAN");
  EXPECT_EQ(read.Within("packet 17").Within("Firmware download failed").Message(),
            "Firmware download failed: packet 17: read VRGpsFW.bin: input/output error");
  const Error packet = silent.Within("packet 17");
  EXPECT_EQ(packet.Message(), "packet 17: no reply within 10 s (4 other bytes arrived: 0x18 CAN)");
  EXPECT_EQ(packet.code, ErrorCode::Timeout);
  EXPECT_EQ(packet.Cause(), silent.Cause());
  EXPECT_EQ(silent.Within("").Message(), silent.Message());
}

}  // namespace
}  // namespace quorvan
