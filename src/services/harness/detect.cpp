/*
 * Turns facts about this computer into one readiness value for the outside agent program. The
 * search path comes from a short-lived login shell, with the process's own path as fallback, and
 * the file lookup walks that path entry by entry. Environment entries become a map in which the
 * key variables are looked up by name, and versions become lists of numbers. Callers put such
 * findings into a probe, from which the readiness rule picks the first obstacle in a fixed order.
 * A shell that fails gives an empty optional and a debug line, not an error.
 */
#include "harness/detect.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

extern char** environ;

namespace vellumio::harness {
namespace fs = std::filesystem;

namespace {

constexpr log::Target kLog{"vellumio_app_lib::harness::detect"};

// Prints the shell's PATH with no line end, so that nothing but the path reaches the output
// (an interactive shell's greeting goes to standard error, which is thrown away).
constexpr std::string_view kPrintPathCommand = R"(printf %s "$PATH")";

// The number that the leading ASCII digits of `piece` make; 0 when there are none or when it
// does not fit in 64 bits.
uint64_t leading_number(std::string_view piece) {
  size_t n = 0;
  while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
  uint64_t value = 0;
  if (n == 0) return 0;
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + n, value);
  // A run of digits too long for 64 bits, such as 18446744073709551616, counts as 0 and so
  // compares as the oldest number, not the newest.
  return ec == std::errc() ? value : 0;
}

}  // namespace

std::optional<std::string> login_shell_variable() {
  const char* shell = std::getenv("SHELL");
  if (shell == nullptr || !text::is_valid_utf8(shell)) return std::nullopt;
  return std::string(shell);
}

std::optional<std::string> detect_login_shell_path(const std::optional<std::string>& shell_var,
                                                   std::chrono::milliseconds limit) {
  const std::string shell = shell_var.value_or(std::string(kFallbackLoginShell));
  process::RunOptions options;
  // The command is one argument, so `$PATH` is expanded by the started shell after its startup
  // files have run, not by this process.
  options.argv = {shell, "-lic", std::string(kPrintPathCommand)};
  // A startup file that reads input gets end of file at once instead of waiting for a terminal
  // until the time limit.
  options.stdin_null = true;
  options.discard_stderr = true;
  options.timeout = limit;
  auto ran = process::run(options);
  if (!ran) {
    log::debug(kLog, "[harness] login shell {} failed: {}", shell, ran.error().message());
    return std::nullopt;
  }
  if (ran->timed_out) {
    log::debug(kLog, "[harness] login shell {} failed: no answer within {} ms", shell,
               limit.count());
    return std::nullopt;
  }
  std::string out(text::trim(text::repair_utf8(ran->stdout_bytes)));
  // An empty or slashless answer cannot name an absolute directory; giving nothing here lets the
  // caller fall back to its own path.
  if (out.find('/') == std::string::npos) {
    log::debug(kLog, "[harness] login shell {} produced no usable PATH", shell);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> detect_login_shell_path() {
  return detect_login_shell_path(login_shell_variable());
}

std::string program_search_path(const std::optional<std::string>& shell,
                                const std::optional<std::string>& own_path,
                                std::chrono::milliseconds limit) {
  // The two paths are not merged: the process's own path counts only when the shell gave nothing.
  if (auto login = detect_login_shell_path(shell, limit)) return std::move(*login);
  return own_path.value_or("");
}

std::optional<fs::path> find_claude_binary(std::string_view search_path) {
  return find_program_file(search_path, kClaudeBinary, false);
}

// `name` should be a plain file name, because joining an absolute path to an entry would replace
// the entry.
std::optional<fs::path> find_program_file(std::string_view search_path, std::string_view name,
                                          bool executable) {
  constexpr auto kAnyExecute =
      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  size_t start = 0;
  // With "/a:/b" the first colon is at 2, so the entry is "/a" and the next start is 3; no colon
  // follows, and the rest, "/b", is the last entry. The "<=" lets a trailing colon end in one
  // empty entry, which is skipped.
  while (start <= search_path.size()) {
    size_t colon = search_path.find(':', start);
    std::string_view entry = search_path.substr(start, colon - start);
    if (!entry.empty()) {
      fs::path candidate = fs::path(entry) / name;
      // The error code keeps an unreadable entry from throwing, so the search goes on with the
      // next one.
      std::error_code ec;
      fs::file_status st = fs::status(candidate, ec);
      if (!ec && fs::is_regular_file(st) &&
          (!executable || (st.permissions() & kAnyExecute) != fs::perms::none))
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

std::map<std::string, std::string> environment_map(const char* const* entries) {
  std::map<std::string, std::string> out;
  for (const char* const* e = entries; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    // The split is at the first "=", so "A=b=c" gives the name "A" and the value "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    if (!text::is_valid_utf8(name)) continue;
    // emplace leaves an existing key alone, which is what makes the first of two equal names win.
    out.emplace(std::string(name), text::repair_utf8(entry.substr(eq + 1)));
  }
  return out;
}

std::map<std::string, std::string> read_process_environment() { return environment_map(environ); }

bool detect_api_key_shadowing(const std::map<std::string, std::string>& environment) {
  return environment.contains(std::string(kApiKeyVariable)) ||
         environment.contains(std::string(kAuthTokenVariable));
}

// The list holds at least one number: empty text gives a single 0, and "1." gives 1, 0.
std::vector<uint64_t> parse_version_numbers(std::string_view version) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    out.push_back(leading_number(version.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Comparing numbers instead of text puts 2.1.3 before 2.1.224, since 3 < 224. "2.1" and "2.1.0"
// are equal, and "2.1.224-beta" equals "2.1.224" because the suffix is dropped.
bool version_older(std::string_view installed, std::string_view minimum) {
  auto a = parse_version_numbers(installed);
  auto b = parse_version_numbers(minimum);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::string_view credential_source_name(CredentialSource source) {
  switch (source) {
    case CredentialSource::Subscription:
      return "subscription";
    case CredentialSource::ApiKeyShadowing:
      return "api_key_shadowing";
    case CredentialSource::None:
      return "none";
  }
  return "none";
}

namespace {

// The two names each variant goes by: its discriminant and its name in the debug form.
struct VariantNames {
  // Both views point at string literals, so a discriminant handed out stays valid after the
  // variant is gone.
  std::string_view discriminant;
  std::string_view name;
};

// One overload per alternative: a new alternative without its own does not compile in the visits
// below.
VariantNames names_of(const readiness::Ready&) { return {"ready", "Ready"}; }
VariantNames names_of(const readiness::NoBinary&) { return {"no_binary", "NoBinary"}; }
VariantNames names_of(const readiness::Outdated&) { return {"outdated", "Outdated"}; }
VariantNames names_of(const readiness::NotAuthenticated&) {
  return {"not_authenticated", "NotAuthenticated"};
}
VariantNames names_of(const readiness::ApiKeyShadowing&) {
  return {"api_key_shadowing", "ApiKeyShadowing"};
}
VariantNames names_of(const readiness::RateLimited&) { return {"rate_limited", "RateLimited"}; }

std::string fields_of(const readiness::Outdated& o) {
  return fmt::format(" {{ found: {}, min: {} }}", text::debug_quoted(o.found),
                     text::debug_quoted(o.min));
}
std::string fields_of(const readiness::RateLimited& r) {
  return fmt::format(" {{ resets_at: {} }}", r.resets_at);
}
// Catches the alternatives without data; the two plain overloads above win for their own types. A
// new alternative with data needs its own overload, or its fields are silently left out of the log
// form.
template <class T>
std::string fields_of(const T&) {
  return {};
}

}  // namespace

std::string_view readiness_discriminant(const HarnessReadiness& readiness) {
  return std::visit([](const auto& v) { return names_of(v).discriminant; }, readiness);
}

std::string debug_form(const HarnessReadiness& readiness) {
  return std::visit([](const auto& v) { return std::string(names_of(v).name) + fields_of(v); },
                    readiness);
}

HarnessReadiness harness_readiness(const HarnessProbe& probe) {
  if (!probe.program_found) return readiness::NoBinary{};
  // An unknown version is no obstacle: the check is passed over when the caller did not learn one.
  if (probe.version && version_older(*probe.version, probe.min_version))
    return readiness::Outdated{.found = *probe.version, .min = probe.min_version};
  if (probe.credential == CredentialSource::ApiKeyShadowing) return readiness::ApiKeyShadowing{};
  if (probe.credential == CredentialSource::None) return readiness::NotAuthenticated{};
  // The moment's presence alone decides, as no clock is read here; the caller sets it only while
  // the limit holds.
  if (probe.resets_at) return readiness::RateLimited{.resets_at = *probe.resets_at};
  return readiness::Ready{};
}

}  // namespace vellumio::harness
