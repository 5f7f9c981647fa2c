// The desktop program's command line: six switches given as long options and one hidden bare
// argument for a deep link that the system passes when it opens a "vellumio://" address.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vellumio::startup {

// The parsed command line, fields in declared order; every switch is false when absent.
struct CliArgs {
  bool start_hidden = false;
  bool no_tray = false;
  bool toggle_transcription = false;
  bool toggle_post_process = false;
  bool cancel = false;
  bool debug = false;
  // The bare argument, if any. Not read back: the running program re-scans the raw arguments
  // for a deep link; the field exists so that a deep-link launch parses at all.
  std::optional<std::string> deep_link_url;

  bool operator==(const CliArgs&) const = default;
};

// What parsing asks of the entry point.
struct ShowHelp {
  std::string text;  // to standard output, exit status 0
};
struct ParseError {
  std::string text;  // message and usage, to standard error, exit status 2
};
using ParseOutcome = std::variant<CliArgs, ShowHelp, ParseError>;

// Parses the arguments after the program's own path (raw bytes; nothing is converted). Long
// options only ("--name"); "-h"/"--help" ask for help; one bare argument (anything not starting
// with "-") is the deep link; "--" ends the options. Anything else is an error: an unknown
// option (there is no version option), a value given to a switch, a second bare argument.
// `program` is the file name that usage lines show.
ParseOutcome parse_cli_args(const std::vector<std::string>& args, const std::string& program);

}  // namespace vellumio::startup
