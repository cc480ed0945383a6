// The Windows serial port where no peer is needed: ports that are not
// there, things that are not ports, and calls on a port that is not open.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "comm/win32/wide_text.h"
#include "comm/win32/win32_serial_port.h"

namespace quorvan {
namespace {

using namespace std::chrono_literals;

TEST(Win32SerialPort, WhatCannotBeOpenedSaysWhy) {
  struct Case {
    std::string path;
    ErrorCode code;
  };
  wchar_t temp[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
  const std::string file = Utf8FromWide(temp) + "quorvan-not-a-port-" + std::to_string(GetCurrentProcessId());
  HANDLE handle = CreateFileW(WideFromUtf8(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  CloseHandle(handle);

  const Case cases[] = {
      {"COM250", ErrorCode::NotFound},
      {"\\\\.\\COM250", ErrorCode::NotFound},
      {"COM4", ErrorCode::NotFound},  // a plain name below 5 goes the same way
      {file, ErrorCode::NotSerial},
      {Utf8FromWide(temp), ErrorCode::NotSerial},  // a folder
  };
  for (const Case& c : cases) {
    Win32SerialPort port;
    const Error error = port.Open(c.path, LineSettings{});
    EXPECT_EQ(error.code, c.code) << c.path << ": " << error.Message();
    EXPECT_EQ(error.context, "open " + c.path);
    EXPECT_FALSE(port.IsOpen());
  }
  DeleteFileW(WideFromUtf8(file).c_str());
}

TEST(Win32SerialPort, AClosedPortAnswersAtOnce) {
  Win32SerialPort port;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.WaitReadable(std::chrono::microseconds(-1)).ok());
  size_t taken = 1;
  uint8_t buffer[4];
  EXPECT_TRUE(port.ReadAvailable(buffer, &taken).ok());
  EXPECT_EQ(taken, 0u);
  const uint8_t byte = 0x55;
  EXPECT_EQ(port.WriteAll({&byte, 1}).code, ErrorCode::Io);
  EXPECT_TRUE(port.Drain(1000ms));
  port.Wake();
  port.DropDtr();
  port.Purge();
  port.PurgeInput();
  port.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

}  // namespace
}  // namespace quorvan
