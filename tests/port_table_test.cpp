#include <gtest/gtest.h>

#include "comm/port_table.h"

namespace quorvan {
namespace {

TEST(PortTable, AcmDevicesKeepTheirNumberAndOtherPathsTakeFreeOnes) {
  PortTable ports;
  EXPECT_EQ(ports.Enter("/dev/ttyACM0"), 1);
  EXPECT_EQ(ports.Enter("/dev/pts/3"), 2);  // 1 is held by ttyACM0
  EXPECT_EQ(ports.Enter("/dev/ttyACM2"), 3);
  EXPECT_EQ(ports.Enter("/dev/pts/4"), 4);
  EXPECT_EQ(ports.Enter("/dev/pts/3"), 2);  // entered once
  EXPECT_EQ(ports.Enter("/dev/ttyACM254"), 255);
  EXPECT_EQ(ports.PathOf(1), "/dev/ttyACM0");
  EXPECT_EQ(ports.PathOf(2), "/dev/pts/3");
  EXPECT_EQ(ports.PathOf(4), "/dev/pts/4");
  EXPECT_EQ(ports.PathOf(0), std::nullopt);
  // Numbers nobody entered name their ACM device.
  EXPECT_EQ(ports.PathOf(12), "/dev/ttyACM11");
}

TEST(PortTable, WindowsPortNamesKeepTheirNumber) {
  PortTable ports;
  EXPECT_EQ(ports.Enter("COM7"), 7);
  EXPECT_EQ(ports.Enter("\\\\.\\COM12"), 12);
  EXPECT_EQ(ports.Enter("com3"), 3);
  EXPECT_EQ(ports.Enter("COM9:"), 9);
  EXPECT_EQ(ports.PathOf(12), "\\\\.\\COM12");
  // The same number by another spelling is another path: it takes a free one.
  EXPECT_EQ(ports.Enter("\\\\.\\COM7"), 1);
  // Not a port name: a number of its own.
  EXPECT_EQ(ports.Enter("COM0"), 2);
  EXPECT_EQ(ports.Enter("COM07"), 4);
}

TEST(PortTable, NumberAndPathAgreeBothWays) {
  PortTable ports;
  // A path another rule would read as ACM must still come back as itself.
  for (std::string path : {"/dev/pts/7", "/dev/ttyACM01", "/dev/ttyACM255", "/dev/ttyACM", "/dev/ttyACMx"}) {
    auto number = ports.Enter(path);
    ASSERT_TRUE(number) << path;
    EXPECT_EQ(ports.PathOf(*number), path);
  }
  // A pty that took number 1 keeps it; ttyACM0 appearing later gets a free one.
  PortTable later;
  EXPECT_EQ(later.Enter("/dev/pts/9"), 1);
  auto acm0 = later.Enter("/dev/ttyACM0");
  ASSERT_TRUE(acm0);
  EXPECT_NE(*acm0, 1);
  EXPECT_EQ(later.PathOf(*acm0), "/dev/ttyACM0");
  EXPECT_EQ(later.PathOf(1), "/dev/pts/9");
}

TEST(PortTable, FullTableRefusesNewPaths) {
  PortTable ports;
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(ports.Enter("/tmp/port" + std::to_string(i)));
  EXPECT_EQ(ports.Enter("/tmp/one-too-many"), std::nullopt);
  EXPECT_EQ(ports.Enter("/tmp/port7"), 8);
}

}  // namespace
}  // namespace quorvan
