#pragma once
// JSON as the programs write it (--json events, the history, settings
// files), with nlohmann-json: objects keep their keys in the order they are
// added, and each document goes out compact, on one line.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvan {

using Json = nlohmann::ordered_json;

// Compact text of `value`. Control characters are escaped (\n, \u001b, ...);
// other text goes out as the UTF-8 it is. Device texts arrive as valid UTF-8
// (one code point per device byte), but a path or a value from the command
// line may hold any bytes: a byte that is not UTF-8 becomes U+FFFD, so the
// line stays valid JSON.
std::string JsonText(const Json& value);

}  // namespace quorvan
