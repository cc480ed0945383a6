#pragma once
// The message boxes' captions, and the texts that more than one part of the
// core shows. Byte for byte what the original shows: users and their scripts
// know them.

#include <string_view>

namespace quorvan {

inline constexpr std::string_view kStatusCaption = "STATUS";
inline constexpr std::string_view kErrorCaption = "ERROR MessageBox";

// The port could not be opened (at the opening) or is not open (at the
// download click).
inline constexpr std::string_view kPortNotOpenText = "Fail COM PORT connect/...";

// A window asked to close while a download runs: closing mid-write can leave
// the detector without a working firmware.
inline constexpr std::string_view kCloseRefusedCaption = kStatusCaption;
inline constexpr std::string_view kCloseRefusedText =
    "Идёт загрузка в детектор. Дождитесь её окончания: если закрыть программу сейчас, "
    "радар-детектор может перестать работать.";

// The download pressed for a detector that did not answer the identity
// request: it may be another device altogether, or a detector whose last
// update stopped halfway and whose loader does not answer. Only the second
// may be written to, and only the user can tell which it is.
inline constexpr std::string_view kRecoverQuestionCaption = kStatusCaption;
inline constexpr std::string_view kRecoverQuestionText =
    "The detector did not answer; update only a detector whose last update stopped halfway.\n\n"
    "Is this such a detector, and should it be updated now?";

}  // namespace quorvan
