#pragma once
// UTF-8 inside the program, UTF-16 at the Windows API: the conversions, in
// one place. Neither fails: what is not valid text on one side becomes
// U+FFFD on the other.

#include <string>
#include <string_view>

namespace quorvan {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace quorvan
