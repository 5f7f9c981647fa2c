/*
 * Parses the desktop program's arguments in one pass from left to right and builds the help and
 * error texts. The switch table drives both the lookup and the help, so the two cannot disagree.
 * The first problem or help request ends the pass, and the switches gathered until then are
 * dropped.
 */
#include "startup/cli_args.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vellumio::startup {
namespace {

struct Switch {
  std::string_view name;
  // A pointer to member: the row names which flag to set, and parse_cli_args applies it to its own
  // CliArgs.
  bool CliArgs::*field;
  std::string_view help;
};

// A new switch needs a row here, a bool in CliArgs and a larger count. A count above the number of
// rows still compiles and leaves a nameless row with a null `field`.
constexpr std::array<Switch, 6> kSwitches = {{
    {"start-hidden", &CliArgs::start_hidden, "Start with the main window hidden"},
    {"no-tray", &CliArgs::no_tray, "Disable the system tray icon"},
    {"toggle-transcription", &CliArgs::toggle_transcription,
     "Toggle transcription on/off (sent to running instance)"},
    {"toggle-post-process", &CliArgs::toggle_post_process,
     "Toggle transcription with post-processing on/off (sent to running instance)"},
    {"cancel", &CliArgs::cancel, "Cancel the current operation (sent to running instance)"},
    {"debug", &CliArgs::debug, "Enable debug mode with verbose logging"},
}};

constexpr std::string_view kAbout = "Vellumio - Speech to Text";

std::string usage(const std::string& program) {
  return fmt::format("Usage: {} [OPTIONS]", program);
}

std::string help_text(const std::string& program) {
  std::string out = fmt::format("{}\n\n{}\n\nOptions:\n", kAbout, usage(program));
  // The longest name, "toggle-transcription", has 20 characters, so a width of 22 leaves two
  // spaces before its help. The "-h" line below has a prefix of the same eight columns.
  for (const auto& s : kSwitches) out += fmt::format("      --{:<22}{}\n", s.name, s.help);
  out += fmt::format("  -h, --{:<22}{}\n", "help", "Print help");
  return out;
}

ParseError error(const std::string& program, const std::string& message) {
  return ParseError{fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                                usage(program))};
}

}  // namespace

ParseOutcome parse_cli_args(const std::vector<std::string>& args, const std::string& program) {
  CliArgs out;
  bool options_ended = false;
  for (const std::string& arg : args) {
    // After "--" even "--debug" is a bare argument, and so is a second "--". An empty argument and
    // a lone "-" are bare too, and the empty test must come before arg[0].
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      // The deep-link positional. The system registers the scheme's handler as the program
      // followed by the quoted address, so a sign-in callback arrives as one bare argument;
      // without it the launch would fail here and the waiting sign-in would never hear back.
      if (out.deep_link_url)
        return error(program, fmt::format("a second bare argument '{}' (only one is taken)", arg));
      out.deep_link_url = arg;
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Order decides: "--help --bogus" shows the help, "--bogus --help" is an error.
    if (arg == "-h" || arg == "--help") return ShowHelp{help_text(program)};
    if (!arg.starts_with("--"))
      return error(program, fmt::format("unknown option '{}' (options are long: --name)", arg));
    std::string_view name = std::string_view(arg).substr(2);
    std::string_view value;
    bool has_value = false;
    // Splits at the first '=': "--debug=a=b" gives `debug` and "a=b". `has_value` is kept apart
    // from `value` so that "--debug=" is refused as well.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const Switch* found = nullptr;
    for (const auto& s : kSwitches)
      if (s.name == name) found = &s;
    if (!found) return error(program, fmt::format("unknown option '{}'", arg));
    if (has_value)
      return error(program,
                   fmt::format("the switch '--{}' takes no value ('{}' given)", name, value));
    // Repeating a switch is harmless, as it only sets true again.
    out.*(found->field) = true;
  }
  return out;
}

}  // namespace vellumio::startup
