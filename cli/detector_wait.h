#pragma once
// --wait on the terminal: the port a command talks to (app/port_choice.h),
// with the wait the command line asked for and its words (cli/messages.h), or JSON events,
// where the command keeps its notices.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/port_choice.h"

namespace quorvan::cli {

// `wait`: the bound --wait gave, if it was given. The words (or, with
// `json`, the events) go to `notices`.
PortChoice ChooseCommandPort(const std::string& given, const std::optional<std::chrono::seconds>& wait, bool json,
                             std::FILE* notices);

}  // namespace quorvan::cli
