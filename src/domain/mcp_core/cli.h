// The command-line tool vellumio-cli: its argument parser, the mapping of its eight
// subcommands onto vault tools, and one run from arguments to exit status. Usage errors exit
// with status 2, help and version print on standard output with status 0, a root or tool error
// exits with 1 (see cli_output.h for the printing of results).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mcp_core/cli_output.h"
#include "mcp_core/console_roots.h"

namespace vellumio::mcp_core {

enum class CliCommandKind {
  Search,
  ListMeetings,
  ReadMeeting,
  ReadTranscript,
  ListActionItems,
  ListAttendees,
  FindPeople,
  ReadPerson,
};

// One subcommand with the arguments the command line gave, named as the tool's arguments
// ("query", "limit", "meeting_id", ...), in the order the subcommand defines them. Optional
// arguments that were not given are absent; numbers are already checked.
struct CliCommand {
  CliCommandKind kind;
  std::vector<std::pair<std::string, std::variant<std::string, uint64_t>>> args;
};

struct Cli {
  bool json = false;
  std::optional<std::filesystem::path> vault;
  std::optional<std::filesystem::path> cache;
  CliCommand command;
};

// The end of a run that the parser decides by itself: help or version (status 0, text for
// standard output) or a usage error (status 2, text for standard error).
struct CliExit {
  int status;
  std::string out;
  std::string err;
};

// Parses the arguments after the program name.
std::variant<Cli, CliExit> parse_cli(std::span<const std::string> args);

// The tool a subcommand calls and its arguments object (only what was given).
std::string_view cli_tool_name(CliCommandKind kind);
nlohmann::json cli_tool_args(const CliCommand& command);

// One whole run: parse, resolve the roots (options, else the environment, else the default),
// call the tool once, print (what reaches a terminal made safe for it, see terminal_safe).
// Returns the exit status.
int run_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
            const ConsoleHooks& hooks = {}, CliTerminals terminals = {});
// The program's own run: `out` and `err` are its standard output and error, each taken for a
// terminal when its descriptor is one.
int run_cli(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace vellumio::mcp_core
