// Texts from the device on a terminal: what the model and version fields
// look like once their control bytes are escaped.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/device_text.h"
#include "device/identity.h"

namespace quorvan::cli {
namespace {

// A device field as the identity decoder makes it from raw bytes.
std::string Field(std::string_view bytes) {
  return DecodeDeviceText(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

TEST(DeviceText, ControlBytesAreEscapedLettersStay) {
  struct Case {
    std::string_view device_bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"1.04", "1.04"},
      {"K-310     ", "K-310     "},
      {"\x1b[2J", "\\x1b[2J"},                    // clear the screen
      {"\x1b]0;pwn\x07", "\\x1b]0;pwn\\x07"},     // set the window title
      {"a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
      {"\x7f", "\\x7f"},                          // DEL
      {"\x9b" "2J", "\\x9b2J"},                   // C1 CSI, a terminal may act on it
      {"\x80\x9f", "\\x80\\x9f"},
      {"v\xe9", "v\u00e9"},                       // Latin letters stay as the window shows them
      {"\xa0\xff", "\u00a0\u00ff"},
      {"C:\\fw", "C:\\\\fw"},                     // a backslash reads back unambiguously
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeDeviceText(Field(c.device_bytes)), c.shown) << c.shown;
  }
  // Bytes that are not the decoder's UTF-8 are shown as bytes, never passed on.
  EXPECT_EQ(EscapeDeviceText("\xc2"), "\\xc2");
  EXPECT_EQ(EscapeDeviceText("\xe2\x80\xae"), "\\xe2\\x80\\xae");
}

// A text of ours that carries one from elsewhere (a path, a cause): only
// what a terminal would act on is escaped.
TEST(DeviceText, TextsFromElsewhereKeepTheirLettersAndLoseTheirControls) {
  struct Case {
    std::string_view text;
    std::string shown;
  };
  const Case cases[] = {
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"/home/u/Загрузки/VRGpsFW.bin", "/home/u/Загрузки/VRGpsFW.bin"},  // letters of any script stay
      {"the detector is a \"K\\x1b\"", "the detector is a \"K\\x1b\""},     // an escaped device text reads the same
      {"\x1b]0;pwn\x07", "\\x1b]0;pwn\\x07"},
      {"a\rb\nc", "a\\x0db\\x0ac"},
      {"\x7f", "\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},                 // C1 CSI, as UTF-8
      {"\xe2\x80\xae" "txt.exe", "\\xe2\\x80\\xaetxt.exe"},  // right-to-left override
      {"\xff\xc0\x80", "\\xff\\xc0\\x80"},              // not UTF-8; an overlong NUL
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate
      {"\xe2\x82", "\\xe2\\x82"},                         // cut short
      {"\xf0\x9f\x93\xa1", "\xf0\x9f\x93\xa1"},          // beyond the first plane
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeText(c.text), c.shown) << c.shown;
}

TEST(DeviceText, AnotherModelIsNamedTheSameWayEverywhere) {
  EXPECT_EQ(OtherModelText("K-410     "), "the detector is a \"K-410\", this build is for \"K-310\"");
  EXPECT_EQ(OtherModelText(Field("K\x1b[2J    ")), "the detector is a \"K\\x1b[2J\", this build is for \"K-310\"");
}

}  // namespace
}  // namespace quorvan::cli
