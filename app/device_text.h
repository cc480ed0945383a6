#pragma once
// Texts that come from the device (model and version fields), made safe to
// print on a terminal or into a plain-text log, and the words every command
// uses for a detector of another model.

#include <string>
#include <string_view>

namespace quorvan {

// `text` is a device field as the identity decoder gives it: UTF-8 with one
// code point per device byte (U+0000 to U+00FF). Control characters, which a
// terminal would act on, become \xNN with the device byte's value: C0
// (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to U+009F, which some
// terminals take as CSI and friends). A backslash becomes \\ so the escaped
// text reads back unambiguously. Letters U+00A0 to U+00FF stay as they are,
// as the window shows them. A byte that is not valid UTF-8 becomes \xNN too.
std::string EscapeDeviceText(std::string_view text);

// A text of this program's that carries text from elsewhere (a port's path,
// a cause that quotes one, a history record's fields), made safe the same
// way: control characters (C0, DEL, C1), the bidirectional controls that
// reorder what a terminal shows, and bytes that are not UTF-8 become \xNN
// byte by byte. Any other UTF-8 stays (a path in Cyrillic reads as it is),
// and so does a backslash, so a device text already escaped in it reads
// the same.
std::string EscapeText(std::string_view text);

// The words for a detector of another model, the same for every command:
// the detector is a "K-410", this build is for "K-310".
std::string OtherModelText(std::string_view model_text);

}  // namespace quorvan
