#include <gtest/gtest.h>

#include "comm/error.h"
#include "device/model.h"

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
    EXPECT_EQ(IsSpeedListModel(info.ModelCode), c.speed_list) << c.id;
  }
}

TEST(Model, DefaultBuildIsK310) {
  EXPECT_EQ(BuildModelId(), "K-310     ");
  EXPECT_EQ(DeriveModel().ModelCode, 1);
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
