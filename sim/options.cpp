/*
 * Builds quorvan-sim's command line from a table of rows, each pairing an option name, an optional
 * value name, help text and a setter that checks the text and stores it into a SimOptions.
 * Describe turns every row into a CLI11 flag or option on one App. ParseSimOptions runs that App
 * over a fresh SimOptions and reports help, version or an error, and SimUsage builds the same App
 * only to render its help. A setter that refuses a value leaves its reason in why, which becomes a
 * ValidationError naming the option, the value and what was expected.
 */
#include "sim/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <functional>

namespace quorvan::sim {
namespace {

// Accepts decimal digits or, after a 0x or 0X prefix, hexadecimal ones, and nothing else: for
// "0x1F" with max 255 the base becomes 16, the digits "1F" parse to 31 and 31 is stored. On any
// failure *out is left untouched.
bool ParseCount(const std::string& text, long max, long* out) {
  int base = 10;
  std::string_view digits = text;
  // The size must be above 2, so a bare "0x" stays decimal, parses only the "0", and fails on the
  // leftover 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A trailing character, as in "12a", leaves end short of the text's end and fails just as a
  // parse error does.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
  // from_chars accepts a leading minus for long, so "-5" is turned away here; the upper bound
  // keeps the narrowing casts in the rows within their types.
  if (value < 0 || value > max) return false;
  *out = value;
  return true;
}

using Setter = std::function<bool(SimOptions&, const std::string& value, std::string* why)>;

// A row whose value_name is null becomes a flag, and its setter is called with an empty value and
// a null why.
struct OptionRow {
  const char* name;
  const char* value_name;  // nullptr: a flag without a value
  const char* help;
  Setter set;
};

// Stores a value of up to width bytes unchanged, including an empty one, in the chosen member of
// o.detector.identity; a longer value is refused, with the limit in why.
Setter Text(std::string Identity::*field, size_t width) {
  return [field, width](SimOptions& o, const std::string& v, std::string* why) {
    if (v.size() > width) {
      *why = "at most " + std::to_string(width) + " bytes";
      return false;
    }
    o.detector.identity.*field = v;
    return true;
  };
}

// A text the detector reports after a restart.
Setter After(std::optional<std::string> SimOptions::*field, size_t width) {
  // Any value that is given, even an empty one, fills the optional, and RunSimulator then uses it
  // in place of the earlier text after a restart.
  return [field, width](SimOptions& o, const std::string& v, std::string* why) {
    if (v.size() > width) {
      *why = "at most " + std::to_string(width) + " bytes";
      return false;
    }
    o.*field = v;
    return true;
  };
}

// ParseCount checks the range 0..max first, so store only ever receives an accepted number, which
// it narrows into its field.
Setter Count(long max, std::function<void(SimOptions&, long)> store) {
  return [max, store](SimOptions& o, const std::string& v, std::string* why) {
    long n;
    if (!ParseCount(v, max, &n)) {
      *why = "a number from 0 to " + std::to_string(max);
      return false;
    }
    store(o, n);
    return true;
  };
}

// Flags get a null why from Describe, so a flag setter must never write through it.
Setter Flag(std::function<void(SimOptions&)> store) {
  return [store](SimOptions& o, const std::string&, std::string*) {
    store(o);
    return true;
  };
}

// Splits v at commas into exactly 16 fields, each 0..255 in decimal or 0x hex. For "0,0xFF" the
// first field gives 0 and at becomes 2; the second runs to the end, gives 255, and at becomes 7;
// the loop stops with count 2, and the value is refused.
bool SetSettings(SimOptions& o, const std::string& v, std::string* why) {
  std::array<uint8_t, 16> bytes{};
  size_t count = 0;
  size_t at = 0;
  // After the last field, at is one past the end, which ends the loop; a trailing comma leaves an
  // empty last field, which ParseCount refuses, and an empty v fails the same way.
  while (at <= v.size()) {
    size_t comma = v.find(',', at);
    if (comma == std::string::npos) comma = v.size();
    long n;
    // The count is tested before parsing, so a 17th field is refused without writing past the
    // array.
    if (count == bytes.size() || !ParseCount(v.substr(at, comma - at), 255, &n)) {
      *why = "16 numbers from 0 to 255, separated by commas";
      return false;
    }
    bytes[count++] = static_cast<uint8_t>(n);
    at = comma + 1;
  }
  // Fewer than 16 fields, for example 15, reach the end of the text without error and are refused
  // here.
  if (count != bytes.size()) {
    *why = "16 numbers from 0 to 255, separated by commas";
    return false;
  }
  // Nothing is stored until all 16 fields are valid, so a refused value leaves the earlier
  // settings as they were.
  o.detector.identity.settings = bytes;
  return true;
}

// The table is built once on first use and lives until exit; Describe's callbacks keep references
// to its rows, so it must outlive every App built from it.
const std::vector<OptionRow>& Rows() {
  static const std::vector<OptionRow> rows = {
      {"--model", "TEXT", "model field, up to 10 bytes, padded with spaces (default \"K-310\")",
       Text(&Identity::model, 10)},
      {"--firmware", "TEXT", "firmware version, up to 8 bytes", Text(&Identity::firmware, 8)},
      {"--database", "TEXT", "database version, up to 8 bytes", Text(&Identity::database, 8)},
      {"--loader", "TEXT", "loader version, up to 8 bytes", Text(&Identity::loader, 8)},
      {"--settings", "B0,...,B15", "the 16 settings bytes", SetSettings},
      {"--silent", nullptr, "never answer \"in\"",
       Flag([](SimOptions& o) { o.detector.faults.silent = true; })},
      {"--bad-checksum", nullptr, "send frames whose checksum is one too high",
       Flag([](SimOptions& o) { o.detector.faults.bad_checksum = true; })},
      {"--swap-markers", nullptr, "send 0x55 0xAA instead of 0xAA 0x55",
       Flag([](SimOptions& o) { o.detector.faults.swap_markers = true; })},
      {"--answer-only", "N", "answer only the Nth \"in\" (1 = the first)",
       Count(1000000, [](SimOptions& o, long n) { o.detector.faults.answer_only = static_cast<int>(n); })},
      {"--nmea", nullptr, "be a GPS receiver, not a detector: answer every line with NMEA sentences",
       Flag([](SimOptions& o) { o.detector.faults.nmea = true; })},
      {"--noise", "N", "send N noise bytes before each frame",
       Count(65536, [](SimOptions& o, long n) { o.detector.faults.noise = static_cast<size_t>(n); })},
      {"--split", "N", "send each frame in pieces of N bytes with short gaps",
       Count(103, [](SimOptions& o, long n) { o.detector.faults.split = static_cast<size_t>(n); })},
      {"--vanish-after", "N", "close the pseudo-terminal when the Nth \"in\" arrives",
       Count(1000000, [](SimOptions& o, long n) { o.detector.faults.vanish_after = static_cast<int>(n); })},
      {"--nak-once", "K", "loader: NAK the Kth packet (counted as they arrive, from 1) once",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.nak_once = static_cast<uint32_t>(n); })},
      {"--nak-every", "K", "loader: NAK every Kth packet",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.nak_every = static_cast<uint32_t>(n); })},
      {"--nak-always", nullptr, "loader: NAK every packet",
       Flag([](SimOptions& o) { o.loader_faults.nak_always = true; })},
      {"--drop-ack", "K", "loader: take the Kth packet but send no answer",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.drop_ack = static_cast<uint32_t>(n); })},
      {"--never-ready", nullptr, "loader: never send 'C'",
       Flag([](SimOptions& o) { o.loader_faults.never_ready = true; })},
      {"--vanish-after-packet", "K", "loader: answer the Kth packet, then close the pseudo-terminal as the next one comes",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.vanish_after = static_cast<uint32_t>(n); })},
      {"--corrupt", "K", "loader: damage one byte of the Kth packet as it arrives",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.corrupt = static_cast<uint32_t>(n); })},
      {"--ack-twice", "K", "loader: answer the Kth packet with two ACKs",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.ack_twice = static_cast<uint32_t>(n); })},
      {"--can-storm", "K", "loader: answer the Kth packet with CAN bytes, and keep sending them",
       Count(1000000, [](SimOptions& o, long n) { o.loader_faults.can_storm = static_cast<uint32_t>(n); })},
      {"--can-storm-ready", nullptr, "loader: send CAN bytes without end instead of 'C'",
       Flag([](SimOptions& o) { o.loader_faults.can_storm_ready = true; })},
      {"--hold", "up:K|sd:K", "loader: keep the answer to the Kth packet after \"up\" or \"sd\" (K 0: the 'C') until SIGUSR1",
       [](SimOptions& o, const std::string& v, std::string* why) {
         // With no colon, substr(0, npos) is the whole text, but the npos test refuses it first.
         // For "sd:3", stream is "sd" and n is 3, so the sound stream is held at packet 3.
         const size_t colon = v.find(':');
         long n = 0;
         const std::string stream = v.substr(0, colon);
         if (colon == std::string::npos || (stream != "up" && stream != "sd") ||
             !ParseCount(v.substr(colon + 1), 1000000, &n)) {
           *why = "up:K or sd:K";
           return false;
         }
         o.loader_faults.hold_stream = stream == "up" ? LoaderStream::Firmware : LoaderStream::Sound;
         o.loader_faults.hold_at = static_cast<uint32_t>(n);
         return true;
       }},
      {"--baud", "N", "throttle both directions to N bits/s, 10 bits a byte (0: no throttle)",
       Count(100000000, [](SimOptions& o, long n) { o.baud = static_cast<uint32_t>(n); })},
      {"--record", "DIR", "folder for what the detector receives",
       [](SimOptions& o, const std::string& v, std::string* why) {
         // Only emptiness is checked here; whether the folder exists is not tested while parsing.
         if (v.empty()) {
           *why = "a folder name";
           return false;
         }
         o.detector.record_dir = v;
         return true;
       }},
      {"--trace", nullptr, "print one line per event on standard error",
       Flag([](SimOptions& o) { o.trace = true; })},
      {"--stats", "FILE", "write \"requests N\" to FILE at exit",
       [](SimOptions& o, const std::string& v, std::string*) {
         // Any text is accepted, including an empty one, for which WriteStats writes nothing.
         o.stats_file = v;
         return true;
       }},
      {"--restart-after-q", "MS",
       "after the \"q\" that ends a sound stream, drop the line and come back on a new terminal MS\n"
       "milliseconds later (the --link follows), with the settings received",
       Count(600000, [](SimOptions& o, long n) { o.restart_after_q_ms = static_cast<uint32_t>(n); })},
      {"--model-after", "TEXT", "model identity after a restart, up to 10 bytes (default: as before)",
       After(&SimOptions::model_after, 10)},
      {"--firmware-after", "TEXT", "firmware version after a restart, up to 8 bytes (default: as before)",
       After(&SimOptions::firmware_after, 8)},
      {"--database-after", "TEXT", "database version after a restart, up to 8 bytes (default: as before)",
       After(&SimOptions::database_after, 8)},
      {"--link", "PATH", "keep a symbolic link to the terminal at PATH while running (replaced atomically)",
       [](SimOptions& o, const std::string& v, std::string* why) {
         // An empty link means "no link" in SimOptions, so an empty value would silently turn the
         // option off; it is refused instead.
         if (v.empty()) {
           *why = "a path for the link";
           return false;
         }
         o.link = v;
         return true;
       }},
  };
  return rows;
}

// The paragraph that the help prints between the usage line and the options.
constexpr const char* kDescription =
    "A simulated detector on a pseudo-terminal. Prints the terminal's path as the first\n"
    "line of standard output, answers \"in\" with the identity frame, and ends on\n"
    "SIGINT, SIGTERM, SIGHUP or, when standard input is not a terminal, when it closes.";

class HelpFormatter final : public CLI::Formatter {
 public:
  // Sets the width of the column that holds option names and value names in the help.
  HelpFormatter() { column_width(26); }
  // The usage line first, as an error shows it.
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    // Joins only the usage, the description and the option groups, with the usage first.
    return make_usage(app, name) + make_description(app) + make_groups(app, mode) + "\n";
  }
};

// Every row as an option of `app`; each writes into `options` as it is
// parsed. A value a row refuses is a usage error that names what it expects.
void Describe(CLI::App& app, SimOptions& options) {
  // Every option is put in the one group "options", and the "Usage" and "OPTIONS" labels are
  // lowered to match.
  app.description(kDescription);
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->label("Usage", "usage");
  app.get_formatter()->label("OPTIONS", "options");
  app.option_defaults()->group("options");
  app.set_help_flag("--help", "show this help");
  app.set_version_flag("--version", SimVersion(), "show the program's name and version");
  // Unknown arguments are kept rather than thrown, so ParseSimOptions can report the first one in
  // its own words.
  app.allow_extras();
  for (const OptionRow& row : Rows()) {
    const std::string name = row.name;
    if (!row.value_name) {
      // Both captures refer to the static rows and to the caller's options, so the App must not
      // outlive options.
      app.add_flag_callback(name, [&options, &row] { row.set(options, "", nullptr); }, row.help);
      continue;
    }
    // Under TakeLast an option given twice passes only its last value to the setter, and a refusal
    // thrown here surfaces as a CLI::ParseError in ParseSimOptions.
    app.add_option_function<std::string>(
           name,
           [&options, &row, name](const std::string& value) {
             std::string why;
             if (!row.set(options, value, &why)) {
               throw CLI::ValidationError(name + " " + value + ": expected " + why);
             }
           },
           row.help)
        ->type_name(row.value_name)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
}

}  // namespace

// Describe binds the App's callbacks to this local options, so each row writes into it while parse
// runs, and the filled copy is returned.
std::optional<SimOptions> ParseSimOptions(const std::vector<std::string>& args, std::string* error) {
  SimOptions options;
  CLI::App app{"", "quorvan-sim"};
  Describe(app, options);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help and version come back as a result, not an error, so RunSimulator can print them and
    // exit with status 0.
    options.help = true;
    return options;
  } catch (const CLI::CallForVersion&) {
    options.version = true;
    return options;
  } catch (const CLI::ParseError& e) {
    *error = e.what();
    return std::nullopt;
  }
  // These are the extras kept by allow_extras; only the first is named in the error.
  if (const std::vector<std::string> left = app.remaining(); !left.empty()) {
    *error = "unknown option " + left.front();
    return std::nullopt;
  }
  return options;
}

// Builds a throwaway App with the same rows, so the help always matches what the parser accepts.
std::string SimUsage() {
  SimOptions options;
  CLI::App app{"", "quorvan-sim"};
  Describe(app, options);
  return app.help();
}

// The text printed by --version, which Describe also hands to CLI11's version flag.
std::string SimVersion() { return std::string("quorvan-sim ") + QUORVAN_VERSION; }

}  // namespace quorvan::sim
