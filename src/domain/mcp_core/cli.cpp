#include "mcp_core/cli.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <ostream>

#include "mcp_core/cli_output.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tools.h"
#include "util/text.h"
#include "util/version.h"

namespace vellumio::mcp_core {
namespace {

// The command-line definition. The command is named for the product ("vellumio"), not for
// this program's file, because the desktop program installs it under that name.
constexpr std::string_view kCommand = "vellumio";
constexpr std::string_view kAbout = "Vellumio vault — read-only CLI";

struct OptionSpec {
  std::string_view flag;        // "--limit"
  std::string_view value_name;  // "LIMIT"; empty for a flag without value
  std::string_view member;      // the tool argument it fills ("limit")
  bool number = false;          // an unsigned 64-bit integer
  std::string_view help = {};
};

struct SubcommandSpec {
  std::string_view name;
  std::string_view about;
  CliCommandKind kind;
  std::string_view tool;
  // The required positional argument, when the subcommand has one.
  std::string_view positional_value_name;
  std::string_view positional_member;
  std::vector<OptionSpec> options;
};

const std::vector<SubcommandSpec>& subcommands() {
  static const std::vector<SubcommandSpec> specs = {
      {"search",
       "Full-text search across meetings",
       CliCommandKind::Search,
       "search_meetings",
       "QUERY",
       "query",
       {{"--limit", "LIMIT", "limit", true}}},
      {"list-meetings",
       "List meetings, newest first",
       CliCommandKind::ListMeetings,
       "list_meetings",
       "",
       "",
       {{"--attendee-email", "ATTENDEE_EMAIL", "attendee_email"},
        {"--date-after", "DATE_AFTER", "date_after"},
        {"--date-before", "DATE_BEFORE", "date_before"},
        {"--limit", "LIMIT", "limit", true}}},
      {"read-meeting",
       "Print a meeting's markdown",
       CliCommandKind::ReadMeeting,
       "read_meeting",
       "MEETING_ID",
       "meeting_id",
       {}},
      {"read-transcript",
       "Print a meeting's transcript",
       CliCommandKind::ReadTranscript,
       "read_transcript",
       "MEETING_ID",
       "meeting_id",
       {{"--start-ms", "START_MS", "start_ms", true}, {"--end-ms", "END_MS", "end_ms", true}}},
      {"list-action-items",
       "List action items across meetings",
       CliCommandKind::ListActionItems,
       "list_action_items",
       "",
       "",
       {{"--assignee", "ASSIGNEE", "assignee"},
        {"--status", "STATUS", "status"},
        {"--limit", "LIMIT", "limit", true}}},
      {"list-attendees",
       "List attendees (optionally for one meeting)",
       CliCommandKind::ListAttendees,
       "list_attendees",
       "",
       "",
       {{"--meeting-id", "MEETING_ID", "meeting_id"}}},
      {"find-people",
       "Find people by name, email, or slug",
       CliCommandKind::FindPeople,
       "find_people",
       "QUERY",
       "query",
       {}},
      {"read-person",
       "Print a person's profile",
       CliCommandKind::ReadPerson,
       "read_person",
       "SLUG",
       "slug",
       {}},
  };
  return specs;
}

// Global options: accepted before or after the subcommand.
const std::vector<OptionSpec>& global_options() {
  static const std::vector<OptionSpec> specs = {
      {"--json", "", "json", false, "Emit raw JSON instead of human-readable output"},
      {"--vault", "VAULT", "vault", false,
       "Override the vault root (else $VELLUMIO_VAULT, else the app-data default)"},
      {"--cache", "CACHE", "cache", false,
       "Override the cache root (else $VELLUMIO_CACHE, else the app-data default)"},
  };
  return specs;
}

const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const auto& s : subcommands())
    if (s.name == name) return &s;
  return nullptr;
}

const SubcommandSpec* find_subcommand(CliCommandKind kind) {
  for (const auto& s : subcommands())
    if (s.kind == kind) return &s;
  return nullptr;
}

std::string option_label(const OptionSpec& o) {
  return o.value_name.empty() ? std::string(o.flag) : fmt::format("{} <{}>", o.flag, o.value_name);
}

std::string usage_line(const SubcommandSpec* sub) {
  if (!sub) return fmt::format("Usage: {} [OPTIONS] <COMMAND>", kCommand);
  std::string line = fmt::format("Usage: {} {} [OPTIONS]", kCommand, sub->name);
  if (!sub->positional_value_name.empty()) line += fmt::format(" <{}>", sub->positional_value_name);
  return line;
}

// Rows of a help section, the right column aligned two spaces after the widest left one.
std::string help_rows(const std::vector<std::pair<std::string, std::string_view>>& rows) {
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, text::char_count(left));
  std::string out;
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) {
      line.append(width - text::char_count(left) + 2, ' ');
      line += right;
    }
    out += line + "\n";
  }
  return out;
}

std::string help_text(const SubcommandSpec* sub) {
  std::string out = fmt::format("{}\n\n{}\n\n", sub ? sub->about : kAbout, usage_line(sub));
  if (!sub) {
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const auto& s : subcommands()) rows.emplace_back(std::string(s.name), s.about);
    rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
    out += "Commands:\n" + help_rows(rows) + "\n";
  } else if (!sub->positional_value_name.empty()) {
    out +=
        "Arguments:\n" + help_rows({{fmt::format("<{}>", sub->positional_value_name), ""}}) + "\n";
  }
  std::vector<std::pair<std::string, std::string_view>> rows;
  if (sub)
    for (const auto& o : sub->options) rows.emplace_back("    " + option_label(o), o.help);
  for (const auto& o : global_options()) rows.emplace_back("    " + option_label(o), o.help);
  rows.emplace_back("-h, --help", "Print help");
  if (!sub) rows.emplace_back("-V, --version", "Print version");
  out += "Options:\n" + help_rows(rows);
  return out;
}

CliExit usage_error(std::string_view message, const SubcommandSpec* sub) {
  return CliExit{2, "",
                 fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                             usage_line(sub))};
}

// The left-to-right state of one parse.
class Parser {
 public:
  explicit Parser(std::span<const std::string> args) : args_(args) {}

  std::variant<Cli, CliExit> run() {
    if (args_.empty()) return CliExit{2, "", help_text(nullptr)};
    for (pos_ = 0; pos_ < args_.size(); ++pos_) {
      const std::string& token = args_[pos_];
      if (!text::is_valid_utf8(token) && !is_path_value(pos_))
        return usage_error("invalid UTF-8 was detected in one or more arguments", sub_);
      std::optional<CliExit> exit;
      if (!after_dashdash_ && token == "--") {
        after_dashdash_ = true;
      } else if (!after_dashdash_ && token.size() > 1 && token[0] == '-') {
        exit = option(token);
      } else if (!sub_) {
        exit = subcommand(token);
      } else {
        exit = positional(token);
      }
      if (exit) return std::move(*exit);
    }
    if (!sub_)
      return usage_error(
          fmt::format("'{}' requires a subcommand but one was not provided", kCommand), nullptr);
    if (!sub_->positional_value_name.empty() && !positional_)
      return usage_error(fmt::format("the following required arguments were not provided:\n  <{}>",
                                     sub_->positional_value_name),
                         sub_);
    return build();
  }

 private:
  // The values of --vault and --cache are paths and may hold any bytes.
  bool is_path_value(size_t index) const {
    std::string_view token = args_[index];
    if (token.starts_with("--vault=") || token.starts_with("--cache=")) return true;
    if (index == 0) return false;
    const std::string& prev = args_[index - 1];
    return prev == "--vault" || prev == "--cache";
  }

  std::optional<CliExit> option(const std::string& token) {
    std::string_view flag = token;
    std::optional<std::string> inline_value;
    if (flag.starts_with("--")) {
      if (auto eq = flag.find('='); eq != std::string_view::npos) {
        inline_value = std::string(flag.substr(eq + 1));
        flag = flag.substr(0, eq);
      }
    }
    if (!inline_value && (flag == "-h" || flag == "--help")) return CliExit{0, help_text(sub_), ""};
    if (!inline_value && !sub_ && (flag == "-V" || flag == "--version"))
      return CliExit{0, fmt::format("{} {}\n", kCommand, kProgramVersion), ""};

    const OptionSpec* spec = nullptr;
    for (const auto& o : global_options())
      if (o.flag == flag) spec = &o;
    if (!spec && sub_)
      for (const auto& o : sub_->options)
        if (o.flag == flag) spec = &o;
    if (!spec) {
      std::string message = fmt::format("unexpected argument '{}' found", token);
      // A query or id may begin with a dash ("-rc1"): say how to pass it.
      if (sub_ && !sub_->positional_value_name.empty() && !positional_)
        message += fmt::format("\n\n  tip: to pass '{0}' as a value, use '-- {0}'", token);
      return usage_error(message, sub_);
    }

    if (std::find(given_.begin(), given_.end(), spec->member) != given_.end())
      return usage_error(
          fmt::format("the argument '{}' cannot be used multiple times", option_label(*spec)),
          sub_);
    given_.push_back(std::string(spec->member));

    if (spec->value_name.empty()) {
      if (inline_value)
        return usage_error(
            fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                        *inline_value, spec->flag),
            sub_);
      cli_.json = true;
      return std::nullopt;
    }
    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else if (pos_ + 1 < args_.size() && (!looks_like_option(args_[pos_ + 1]) ||
                                           (spec->number && is_negative_number(args_[pos_ + 1])))) {
      // "-1" after a numeric option is its (bad) value, so the message names the value
      // rather than claiming that none was given.
      value = args_[++pos_];
    } else {
      return usage_error(
          fmt::format("a value is required for '{}' but none was supplied", option_label(*spec)),
          sub_);
    }
    if (spec->member == "vault") {
      cli_.vault = std::filesystem::path(value);
    } else if (spec->member == "cache") {
      cli_.cache = std::filesystem::path(value);
    } else if (spec->number) {
      auto n = parse_u64_decimal(value);
      if (!n)
        return usage_error(
            fmt::format("invalid value '{}' for '{}': expected an unsigned integer from 0 to {}",
                        value, option_label(*spec), UINT64_MAX),
            sub_);
      command_.args.emplace_back(std::string(spec->member), *n);
    } else {
      command_.args.emplace_back(std::string(spec->member), std::move(value));
    }
    return std::nullopt;
  }

  static bool is_negative_number(const std::string& token) {
    return token.size() > 1 && token[0] == '-' && token[1] >= '0' && token[1] <= '9';
  }

  bool looks_like_option(const std::string& token) const {
    return !after_dashdash_ && token.size() > 1 && token[0] == '-';
  }

  std::optional<CliExit> subcommand(const std::string& token) {
    if (token == "help") return help_subcommand();
    sub_ = find_subcommand(token);
    if (!sub_) return usage_error(fmt::format("unrecognized subcommand '{}'", token), nullptr);
    command_.kind = sub_->kind;
    return std::nullopt;
  }

  // "help" alone prints the program's help, "help <subcommand>" that subcommand's.
  CliExit help_subcommand() {
    if (pos_ + 1 >= args_.size()) return CliExit{0, help_text(nullptr), ""};
    const std::string& name = args_[pos_ + 1];
    const SubcommandSpec* target = find_subcommand(name);
    if (!target) return usage_error(fmt::format("unrecognized subcommand '{}'", name), nullptr);
    if (pos_ + 2 < args_.size())
      return usage_error(fmt::format("unexpected argument '{}' found", args_[pos_ + 2]), nullptr);
    return CliExit{0, help_text(target), ""};
  }

  std::optional<CliExit> positional(const std::string& token) {
    if (sub_->positional_value_name.empty() || positional_)
      return usage_error(fmt::format("unexpected argument '{}' found", token), sub_);
    positional_ = token;
    return std::nullopt;
  }

  Cli build() {
    if (positional_)
      command_.args.insert(command_.args.begin(),
                           {std::string(sub_->positional_member), std::move(*positional_)});
    // Keep the subcommand's own argument order whatever order they were typed in.
    auto rank = [&](const std::string& member) {
      if (member == sub_->positional_member) return size_t(0);
      for (size_t i = 0; i < sub_->options.size(); ++i)
        if (sub_->options[i].member == member) return i + 1;
      return sub_->options.size() + 1;
    };
    std::stable_sort(command_.args.begin(), command_.args.end(),
                     [&](const auto& a, const auto& b) { return rank(a.first) < rank(b.first); });
    cli_.command = std::move(command_);
    return std::move(cli_);
  }

  std::span<const std::string> args_;
  size_t pos_ = 0;
  bool after_dashdash_ = false;
  const SubcommandSpec* sub_ = nullptr;
  std::optional<std::string> positional_;
  std::vector<std::string> given_;  // members of the options seen, to refuse repeats
  CliCommand command_{CliCommandKind::Search, {}};
  Cli cli_;
};

Result<std::filesystem::path> resolve_root(
    const std::optional<std::filesystem::path>& option,
    const std::function<Result<std::filesystem::path>()>& hook,
    Result<std::filesystem::path> (*from_env)()) {
  if (option) return *option;
  return hook ? hook() : from_env();
}

}  // namespace

std::variant<Cli, CliExit> parse_cli(std::span<const std::string> args) {
  return Parser(args).run();
}

std::string_view cli_tool_name(CliCommandKind kind) { return find_subcommand(kind)->tool; }

nlohmann::json cli_tool_args(const CliCommand& command) {
  nlohmann::json args = nlohmann::json::object();
  for (const auto& [member, value] : command.args)
    std::visit([&, &m = member](const auto& v) { args[m] = v; }, value);
  return args;
}

int run_cli(std::span<const std::string> args, std::ostream& out, std::ostream& err,
            const ConsoleHooks& hooks, CliTerminals terminals) {
  auto parsed = parse_cli(args);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    errno = 0;
    out << exit->out;
    const int status = finish_output(out, err, exit->status);
    err << exit->err;
    return status;
  }
  const Cli& cli = std::get<Cli>(parsed);
  // The cache is not resolved once the vault has failed, and neither is looked up in the
  // environment when its option is given.
  auto vault = resolve_root(cli.vault, hooks.vault_root, &vault_root_from_env);
  if (!vault)
    return print_cli_outcome(fail(std::move(vault.error())), "", false, out, err, terminals);
  auto cache = resolve_root(cli.cache, hooks.cache_root, &cache_root_from_env);
  if (!cache)
    return print_cli_outcome(fail(std::move(cache.error())), "", false, out, err, terminals);

  std::string_view tool = cli_tool_name(cli.command.kind);
  auto tool_args = cli_tool_args(cli.command);
  auto outcome = hooks.call ? hooks.call(*vault, *cache, tool, std::move(tool_args))
                            : call_cli_tool(*vault, *cache, tool, std::move(tool_args));
  return print_cli_outcome(outcome, tool, cli.json, out, err, terminals);
}

int run_cli(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  const CliTerminals terminals{::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
  return run_cli(args, out, err, {}, terminals);
}

}  // namespace vellumio::mcp_core
