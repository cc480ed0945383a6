#include <gtest/gtest.h>

#include "comm/port_table.h"

namespace quorvan {
namespace {

TEST(PortTable, PortsTakeTheLowestFreeNumberInTheOrderEntered) {
  PortTable ports;
  EXPECT_EQ(ports.Enter("/dev/ttyACM3"), 1);
  EXPECT_EQ(ports.Enter("/dev/pts/3"), 2);
  EXPECT_EQ(ports.Enter("COM4"), 4);  // a Windows port keeps its own number
  EXPECT_EQ(ports.Enter("/dev/ttyUSB0"), 3);
  EXPECT_EQ(ports.Enter("/dev/serial/by-id/usb-x"), 5);
  EXPECT_EQ(ports.Enter("/dev/pts/3"), 2);  // entered once
  EXPECT_EQ(ports.PathOf(1), "/dev/ttyACM3");
  EXPECT_EQ(ports.PathOf(3), "/dev/ttyUSB0");
  // A number nobody entered names no port: nothing is made up for it.
  EXPECT_EQ(ports.PathOf(0), std::nullopt);
  EXPECT_EQ(ports.PathOf(6), std::nullopt);
  EXPECT_EQ(ports.PathOf(255), std::nullopt);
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
  for (std::string path : {"/dev/pts/7", "/dev/ttyACM01", "/dev/ttyACM255", "COM0", "COM256", "COM07"}) {
    auto number = ports.Enter(path);
    ASSERT_TRUE(number) << path;
    EXPECT_EQ(ports.PathOf(*number), path);
  }
  // A port that took number 1 keeps it; COM1 appearing later gets a free one.
  PortTable later;
  EXPECT_EQ(later.Enter("/dev/pts/9"), 1);
  auto com1 = later.Enter("COM1");
  ASSERT_TRUE(com1);
  EXPECT_NE(*com1, 1);
  EXPECT_EQ(later.PathOf(*com1), "COM1");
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
