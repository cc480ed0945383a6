// quorvan-cli's command line, parsed with CLI11: the subcommands, their
// options and their help, and the words and exit code of a usage error.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/detector_wait.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "cli/stop_signals.h"
#include "app/verify.h"
#include "platform/system.h"

namespace quorvan::cli {
namespace {

namespace msg = cli_messages;
using cli_messages::FillSlots;

constexpr const char* kProgram = "quorvan-cli";

// The last exit codes, with the stop signals named as this system's users
// send them.
std::string StopExitCodes() {
  const platform::StopSignalNames signals = platform::StopSignalsForHelp();
  return FillSlots(msg::kStopExitCodes, {{"{interrupt}", signals.interrupt}, {"{terminate}", signals.terminate}});
}

// "[--port PATH] [--json]" for a command, "COMMAND [options]" for the tool:
// what the usage line and the list of commands show, made from the options.
std::string Synopsis(const CLI::App* app) {
  std::string text;
  for (const CLI::Option* opt : app->get_options()) {
    if (opt == app->get_help_ptr() || opt->get_positional()) continue;
    text += " [" + opt->get_name();
    if (opt->get_expected_min() == 0 && opt->get_expected_max() == 1) {
      text += "[=" + opt->get_type_name() + "]";  // a value it may go without
    } else if (!opt->get_type_name().empty()) {
      text += " " + opt->get_type_name();
    }
    if (opt->get_expected_max() > 1) text += " ...";
    text += "]";
  }
  const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_group().empty(); });
  if (!commands.empty()) text += " COMMAND [options]";
  return text;
}

std::string UsageLine(const CLI::App* app, const std::string& name) {
  return FillSlots(msg::kUsageLine, {{"{name}", name}, {"{synopsis}", Synopsis(app)}});
}

class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(35); }
  // The usage line first, as the tool's errors show it.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
    std::string text = make_usage(app, name);
    if (!app->get_description().empty()) text += "\n" + make_description(app);
    text += make_positionals(app) + make_groups(app, mode) + make_subcommands(app, mode);
    return text + "\n" + make_footer(app);
  }
  std::string make_usage(const CLI::App* app, std::string name) const override { return UsageLine(app, name); }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name() + Synopsis(sub), sub->get_description(), get_column_width());
    return out.str();
  }
};

void AddPort(CLI::App* command, std::string* port, std::string_view help) {
  command->add_option("--port", *port, std::string(help))
      ->type_name("PATH")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// An empty PATH is a usage error, not "look for the detector": a script
// whose variable came out empty must not update whatever detector happens
// to be plugged in.
void CheckPort(const CLI::App* command, const std::string& port) {
  if (command->count("--port") > 0 && port.empty()) {
    throw CLI::ValidationError(std::string(msg::kPortEmpty));
  }
}

// A command for one detector: a second --port is not taken over the first,
// which may be the one the user meant.
void CheckOnePort(const CLI::App* command, const std::string& port) {
  if (command->count("--port") > 1) throw CLI::ValidationError(std::string(msg::kPortTwice));
  CheckPort(command, port);
}

void AddJson(CLI::App* command, bool* json, std::string_view help) {
  command->add_flag("--json", *json, std::string(help));
}

// --wait, --wait=SECONDS and --wait SECONDS: these commands take no
// positional argument, so a number after --wait can only be its own.
void AddWait(CLI::App* command, std::optional<int>* seconds) {
  command
      ->add_option("--wait", *seconds,
                   FillSlots(msg::kWaitOption, {{"{seconds}", std::to_string(kDefaultWait.count())}}))
      ->type_name("SECONDS")
      ->expected(0, 1)
      ->default_str(std::to_string(kDefaultWait.count()))
      ->check(CLI::Range(1, static_cast<int>(kLongestWait.count())).description(""))
      ->option_text("[=SECONDS]")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The wait asked for, if it was.
std::optional<std::chrono::seconds> Wait(const std::optional<int>& seconds) {
  if (!seconds) return std::nullopt;
  return std::chrono::seconds(*seconds);
}

// The subcommands, each with the arguments it fills and what runs it.
struct CommandLine {
  CLI::App app{"", kProgram};
  InfoArgs info;
  SettingsArgs settings;
  UpdateArgs update;
  ListArgs list;
  DoctorArgs doctor;
  std::optional<int> wait;  // seconds, when --wait was given
  HistoryArgs history;
  bool json = false;  // --json before the command
  std::function<int()> run;

  // The parser's callbacks hold `this`: it stays where it was made.
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CommandLine() {
    app.formatter(std::make_shared<HelpFormatter>());
    app.option_defaults()->group("options");
    app.set_help_flag("-h,--help", std::string(msg::kHelpFlag));
    app.set_version_flag("--version", std::string(kProgram) + " " + QUORVAN_VERSION, std::string(msg::kVersionFlag));
    app.footer(FillSlots(msg::kFooter,
                         {{"{seconds}", std::to_string(kVerifyBoundS.count())}, {"{stop_codes}", StopExitCodes()}}));
    app.allow_extras();
    app.require_subcommand(0, 1);
    // Taken before the command as after it: "quorvan-cli --json info".
    app.add_flag("--json", json, std::string(msg::kJsonFlag));

    CLI::App* sub = Add("info", msg::kInfoCommand, [this] {
      info.wait = Wait(wait);
      return RunInfo(info);
    });
    AddPort(sub, &info.port, msg::kPortOption);
    AddWait(sub, &wait);
    AddJson(sub, &info.json, msg::kJsonObject);
    sub->parse_complete_callback([this, sub] { CheckOnePort(sub, info.port); });

    sub = Add("settings", msg::kSettingsCommand, [this] {
      settings.wait = Wait(wait);
      return RunSettings(settings);
    });
    AddPort(sub, &settings.port, msg::kPortOption);
    sub->add_option("--save", settings.save, std::string(msg::kSaveOption))
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    AddWait(sub, &wait);
    AddJson(sub, &settings.json, msg::kJsonObject);
    sub->parse_complete_callback([this, sub] {
      CheckOnePort(sub, settings.port);
      if (sub->count("--save") > 0 && settings.save.empty()) throw CLI::ValidationError(std::string(msg::kSaveEmpty));
    });

    sub = Add("update", msg::kUpdateCommand, [this] {
      update.wait = Wait(wait);
      return RunUpdate(update);
    });
    sub->add_option("--port", update.ports, std::string(msg::kUpdatePortOption))
        ->type_name("PATH")
        ->allow_extra_args(false);
    sub->add_flag("--all", update.all, std::string(msg::kAllOption));
    sub->add_option("--dir", update.dir, std::string(msg::kDirOption))
        ->type_name("DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    sub->add_option("--set", update.sets, std::string(msg::kSetOption))
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    sub->add_flag("--apply", update.apply, std::string(msg::kApplyOption));
    AddWait(sub, &wait);
    sub->add_option("--restore", update.restore, std::string(msg::kRestoreOption))
        ->type_name("FILE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    sub->add_flag("--verify", update.verify,
                  FillSlots(msg::kVerifyOption, {{"{seconds}", std::to_string(kVerifyBoundS.count())}}));
    sub->add_flag("--recover", update.recover, std::string(msg::kRecoverOption));
    AddJson(sub, &update.json, msg::kJsonEvents);
    sub->parse_complete_callback([this, sub] {
      for (const std::string& port : update.ports) CheckPort(sub, port);
      if (update.ports.size() == 1) update.port = update.ports.front();
      if (update.all && !update.ports.empty()) {
        throw CLI::ValidationError(std::string(msg::kAllWithPort));
      }
      if (update.all || update.ports.size() > 1) {
        // Each of these speaks of one detector: its settings file, its start
        // again after the update, the one that is still to come.
        for (const char* single : {"--restore", "--verify", "--wait", "--recover"}) {
          if (sub->count(single) > 0) {
            throw CLI::ValidationError(FillSlots(msg::kForOneDetector, {{"{option}", single}}));
          }
        }
      }
      if (!update.sets.empty() && !update.apply) {
        throw CLI::ValidationError(std::string(msg::kSetNeedsApply));
      }
      if (sub->count("--restore") > 0 && update.restore.empty()) {
        throw CLI::ValidationError(std::string(msg::kRestoreEmpty));
      }
      if (!update.restore.empty() && !update.apply) {
        throw CLI::ValidationError(std::string(msg::kRestoreNeedsApply));
      }
    });

    sub = Add("list", msg::kListCommand, [this] { return RunList(list); });
    AddJson(sub, &list.json, msg::kJsonPorts);
    sub->footer("");

    sub = Add("doctor", msg::kDoctorCommand, [this] { return RunDoctor(doctor); });
    AddPort(sub, &doctor.port, msg::kDoctorPortOption);
    AddJson(sub, &doctor.json, msg::kJsonFindings);
    sub->parse_complete_callback([this, sub] { CheckOnePort(sub, doctor.port); });
    sub->footer(std::string(msg::kDoctorFooter));

    sub = Add("history", msg::kHistoryCommand, [this] { return RunHistory(history); });
    AddJson(sub, &history.json, msg::kJsonRecords);
    sub->footer(std::string(msg::kHistoryFooter));

    // "quorvan-cli help": the tool's help, as --help. Not listed.
    CLI::App* help = app.add_subcommand("help", "");
    help->group("");
    help->allow_extras();
    help->callback([] { throw CLI::CallForHelp(); });
  }

  CLI::App* Add(const char* name, std::string_view description, std::function<int()> runner) {
    CLI::App* sub = app.add_subcommand(name, std::string(description));
    sub->group("commands");
    sub->get_help_ptr()->group("options");
    sub->allow_extras();
    sub->callback([this, runner = std::move(runner)] { run = runner; });
    return sub;
  }
};

// The command chosen, if one of the listed ones was.
const CLI::App* Chosen(const CommandLine& line) {
  const std::vector<CLI::App*> chosen = line.app.get_subcommands();
  return chosen.empty() || chosen.front()->get_group().empty() ? nullptr : chosen.front();
}

// The help of the command chosen, or of the whole tool.
std::string Help(const CommandLine& line) {
  const CLI::App* command = Chosen(line);
  if (command) return command->help(kProgram);
  return line.app.get_formatter()->make_help(&line.app, kProgram, CLI::AppFormatMode::Normal);
}

// A usage error: what is wrong, then how the command is used, on standard
// error. The tool's own usage is its whole help.
int UsageError(const CommandLine& line, const std::string& what) {
  if (const CLI::App* command = Chosen(line)) {
    const std::string name = std::string(kProgram) + " " + command->get_name();
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), what.c_str(), UsageLine(command, name).c_str());
  } else {
    std::fprintf(stderr, "%s: %s\n\n%s", kProgram, what.c_str(), Help(line).c_str());
  }
  return kExitUsage;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    line.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(Help(line).c_str(), stdout);
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    std::printf("%s\n", e.what());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    return UsageError(line, e.what());
  }

  const std::vector<std::string> left = line.app.remaining(true);
  if (!left.empty()) {
    const bool command = line.app.get_subcommands().empty() && left.front().rfind("-", 0) != 0;
    return UsageError(line,
                      FillSlots(command ? msg::kUnknownCommand : msg::kUnknownArgument, {{"{word}", left.front()}}));
  }
  if (!line.run) {
    std::fputs(Help(line).c_str(), stderr);
    return kExitUsage;
  }
  if (line.json) {
    for (bool* json : {&line.info.json, &line.settings.json, &line.update.json, &line.list.json, &line.doctor.json,
                       &line.history.json}) {
      *json = true;
    }
  }
  StopSignals signals;
  return line.run();
}

}  // namespace quorvan::cli
