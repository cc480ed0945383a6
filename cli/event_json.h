#pragma once
// What the terminal screens show, as --json events: one object for each
// thing shown, the same for the one-detector screen and the several-detector
// one (which puts the detector's "port" key first). The key order is part of
// the output scripts read: keep it.
//
// And the progress bar both screens draw beside a status line.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/json.h"
#include "app/outcome.h"
#include "device/identity.h"

namespace quorvan {
struct WarningDialog;
}

namespace quorvan::cli {

// The identity's texts in the order they are shown, with the names a
// terminal and JSON give them.
struct IdentityField {
  const char* name;
  std::string IdentityTexts::*text;
};
inline constexpr IdentityField kIdentityFields[] = {{"model", &IdentityTexts::model},
                                                    {"firmware", &IdentityTexts::firmware},
                                                    {"database", &IdentityTexts::database},
                                                    {"loader", &IdentityTexts::loader}};

Json StatusEvent(std::string_view text, bool replaces);
Json ClearEvent();
Json ProgressEvent(int32_t percent);
// One of the identity's texts, `box` its name.
Json InfoEvent(std::string_view box, std::string_view text);
Json MessageEvent(std::string_view text, std::string_view caption);
Json WarningEvent(const WarningDialog& dialog);
Json CompleteEvent();
// How an update ended.
Json ResultEvent(const UpdateOutcome& outcome);
// An end with words and no update outcome: a refusal, a failed command, a
// signal that ends the tool ("stopped").
Json ResultEvent(std::string_view status, int exit_code, std::string_view message);
// A signal's notice in the middle of a transfer ("warned", "stopping").
Json SignalEvent(int signo, std::string_view action, std::string_view text);
// A signal ends the tool: the result of whatever was running.
Json StoppedEvent(std::string_view text, int exit_code);

// `event` with the detector's port as its first key.
Json WithPort(const std::string& port, const Json& event);

// "[#####-----] 50%": `width` cells, filled in proportion to `percent`
// (shown within 0..100).
std::string ProgressBar(int32_t percent, int width);

}  // namespace quorvan::cli
