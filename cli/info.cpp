// quorvan-cli info: the identity exchange the main window runs when it
// opens, printed instead of shown.

#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/detector_link.h"
#include "cli/device_text.h"
#include "cli/exit_codes.h"
#include "cli/json.h"
#include "cli/port_choice.h"
#include "device/identity.h"
#include "device/model.h"

namespace quorvan::cli {
namespace {

constexpr const char* kInfoUsage = "usage: quorvan-cli info [--port PATH] [--json]\n";

struct InfoArgs {
  std::string port;
  bool json = false;
  bool help = false;
};

std::optional<InfoArgs> ParseInfoArgs(const Args& args, std::string* error) {
  InfoArgs parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      parsed.json = true;
    } else if (a == "--help" || a == "-h") {
      parsed.help = true;
    } else if (PortOption port = TakePortOption(args, i, &parsed.port, error); port != PortOption::NotPort) {
      if (port == PortOption::Bad) return std::nullopt;
    } else {
      *error = "unknown argument \"" + a + "\"";
      return std::nullopt;
    }
  }
  return parsed;
}

std::string Trimmed(std::string_view text) {
  size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

void PrintText(const DetectorLink& link, const IdentityTexts& texts, const std::array<uint8_t, 16>& settings,
               bool matches) {
  std::printf("port:     %s (COM%d)\n", link.path().c_str(), link.number());
  std::printf("model:    %s\n", EscapeDeviceText(texts.model).c_str());
  std::printf("firmware: %s\n", EscapeDeviceText(texts.firmware).c_str());
  std::printf("database: %s\n", EscapeDeviceText(texts.database).c_str());
  std::printf("loader:   %s\n", EscapeDeviceText(texts.loader).c_str());
  std::printf("settings:");
  for (uint8_t b : settings) std::printf(" %d", b);
  std::printf("\n");
  std::printf("matches:  %s (this build is for %s)\n", matches ? "yes" : "no",
              Trimmed(BuildModelId()).c_str());
}

void PrintJson(const DetectorLink& link, const IdentityTexts& texts, const std::array<uint8_t, 16>& settings,
               bool matches) {
  std::vector<int> numbers(settings.begin(), settings.end());
  JsonObject object;
  object.Add("port", link.path())
      .Add("model", texts.model)
      .Add("firmware", texts.firmware)
      .Add("database", texts.database)
      .Add("loader", texts.loader)
      .Add("settings", numbers)
      .Add("model_matches", matches);
  std::printf("%s\n", object.Str().c_str());
}

int Fail(ExitCode code, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorvan-cli info: %s\n", message.c_str());
  return code;
}

}  // namespace

int RunInfo(const Args& args) {
  std::string error;
  std::optional<InfoArgs> parsed = ParseInfoArgs(args, &error);
  if (!parsed) {
    std::fprintf(stderr, "quorvan-cli info: %s\n%s", error.c_str(), kInfoUsage);
    return kExitUsage;
  }
  if (parsed->help) {
    std::printf("%s", kInfoUsage);
    return kExitOk;
  }

  const PortChoice choice = ChoosePort(parsed->port);
  if (choice.error) {
    if (!choice.detail.empty()) std::fprintf(stderr, "%s", choice.detail.c_str());
    return Fail(choice.error.code == ErrorCode::Busy ? kExitUsage : kExitPortOpen, choice.error.context);
  }
  DetectorLink link;
  if (Error open_error = link.Open(choice.path)) {
    return Fail(ExitForOpenError(open_error), open_error.Message());
  }
  QueryStats stats;
  std::optional<ReplyFrame> frame = QueryIdentity(link.comm(), &stats);
  if (!frame) {
    Error link_error = link.comm().LinkError();
    if (link_error.code == ErrorCode::DeviceLost) return Fail(kExitDeviceLost, link_error.Message());
    if (link_error) return Fail(kExitNoReply, link_error.Message());
    if (stats.write_error) return Fail(kExitNoReply, stats.write_error.Message());
    return Fail(kExitNoReply, "no valid identity reply from " + choice.path + " (asked " +
                                  std::to_string(stats.requests) + " times)");
  }

  const IdentityTexts texts = DecodeIdentity(*frame);
  const std::array<uint8_t, 16> settings = SettingsBytesOf(*frame);
  const bool matches = ModelMatches(texts.model, BuildModelId());
  if (parsed->json) {
    PrintJson(link, texts, settings, matches);
  } else {
    PrintText(link, texts, settings, matches);
  }
  std::fflush(stdout);
  // Still an identity (exit 0), but one this build would not update.
  if (!matches) std::fprintf(stderr, "quorvan-cli info: warning: %s\n", OtherModelText(texts.model).c_str());
  return kExitOk;
}

}  // namespace quorvan::cli
