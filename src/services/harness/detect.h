// Detection of the outside agent command-line program ("claude"): where the user's login shell
// looks for programs, where the program file lies on such a search path, whether an API key in
// the environment overrides the program's own sign-in, how dotted versions compare, and the
// readiness that those findings make.
// Nothing here keeps state or caches; every call looks afresh. Everything blocks (a child
// process, file metadata), so callers run it where blocking is allowed. Nothing fails outward.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vellumio::harness {

// How long one probe program (the login shell, a version check) may run. A shell that waits
// for a terminal, or a program that never ends, would otherwise keep its caller (a status
// request, an agent request, a routine) waiting for good; one that runs out of time is killed,
// reaped, and counts as one that could not be started.
inline constexpr std::chrono::milliseconds kProbeTimeLimit = std::chrono::seconds(10);

// The login shell used when "SHELL" is unset or not valid text.
inline constexpr std::string_view kFallbackLoginShell = "/bin/zsh";

// The program's file name on a search path (no extension).
inline constexpr std::string_view kClaudeBinary = "claude";

// The two variables whose presence (whatever the value, an empty one too) means an API key
// takes priority over the program's own sign-in.
inline constexpr std::string_view kApiKeyVariable = "ANTHROPIC_API_KEY";
inline constexpr std::string_view kAuthTokenVariable = "ANTHROPIC_AUTH_TOKEN";

// ---- Search path ----

// "SHELL" from this process's environment; nothing when unset or not valid UTF-8.
std::optional<std::string> login_shell_variable();

// Runs `shell` (kFallbackLoginShell when none is given) as a login, interactive shell with the
// two arguments "-lic" and `printf %s "$PATH"`, its input the null device and its error output
// thrown away, and gives what it printed (invalid bytes replaced, trimmed) when that holds a
// "/"; its exit status is not looked at. Nothing when the shell cannot be started or does not
// end within `limit` ("[harness] login shell {} failed: {}"), or prints nothing usable
// ("[harness] login shell {} produced no usable PATH"); both at debug level.
std::optional<std::string> detect_login_shell_path(
    const std::optional<std::string>& shell, std::chrono::milliseconds limit = kProbeTimeLimit);
// The same with this process's "SHELL" and the standard limit.
std::optional<std::string> detect_login_shell_path();

// The search path both probes use: the login shell's, else `own_path` (this process's "PATH"),
// else empty text.
std::string program_search_path(const std::optional<std::string>& shell,
                                const std::optional<std::string>& own_path,
                                std::chrono::milliseconds limit = kProbeTimeLimit);

// The first "<entry>/claude" of the ":"-separated `search_path` (empty entries skipped) that is
// a regular file, links followed; a directory of that name, or an entry whose status cannot be
// read, is passed over. The execute bit is not examined.
std::optional<std::filesystem::path> find_claude_binary(std::string_view search_path);

// The first "<entry>/<name>" of the ":"-separated `search_path` (empty entries skipped) that is
// a regular file, links followed; with `executable`, only one that someone may execute.
std::optional<std::filesystem::path> find_program_file(std::string_view search_path,
                                                       std::string_view name, bool executable);

// ---- Environment ----

// "NAME=value" entries (a null-terminated array, as `environ`) as a map. A value that is not
// valid UTF-8 is kept with U+FFFD in place of its bad bytes, so that a key variable with odd
// bytes still counts; an entry whose name is not valid UTF-8, or that has no "=", is skipped.
// The first of two entries with one name wins, as for getenv.
std::map<std::string, std::string> environment_map(const char* const* entries);
// This process's environment, read whole.
std::map<std::string, std::string> read_process_environment();

// True when `environment` holds kApiKeyVariable or kAuthTokenVariable (exact names), whatever
// the value.
bool detect_api_key_shadowing(const std::map<std::string, std::string>& environment);

// ---- Versions ----

// One number per "."-separated piece (empty pieces too): the piece's leading run of ASCII
// digits, 0 when there is none or when it does not fit in 64 bits. "2.1.224-beta" gives
// 2, 1, 224.
std::vector<uint64_t> parse_version_numbers(std::string_view version);

// Whether `installed` comes before `minimum`: the numbers compared from the left up to the
// longer list, a missing one counting as 0; equal lists are not older.
bool version_older(std::string_view installed, std::string_view minimum);

// ---- Readiness ----

// How the program would sign in.
enum class CredentialSource { Subscription, ApiKeyShadowing, None };
// "subscription", "api_key_shadowing", "none".
std::string_view credential_source_name(CredentialSource source);

// The findings the readiness rule reads.
struct HarnessProbe {
  bool program_found = false;
  // The installed version, when the caller learnt it.
  std::optional<std::string> version{};
  // The oldest version accepted.
  std::string min_version{};
  CredentialSource credential = CredentialSource::Subscription;
  // Rate-limited until this moment (seconds since the Unix epoch); carried unchanged into the
  // readiness.
  std::optional<int64_t> resets_at{};
};

namespace readiness {
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct NoBinary {
  bool operator==(const NoBinary&) const = default;
};
struct Outdated {
  std::string found{};  // the installed version
  std::string min{};    // the oldest accepted
  bool operator==(const Outdated&) const = default;
};
struct NotAuthenticated {
  bool operator==(const NotAuthenticated&) const = default;
};
struct ApiKeyShadowing {
  bool operator==(const ApiKeyShadowing&) const = default;
};
struct RateLimited {
  int64_t resets_at = 0;
  bool operator==(const RateLimited&) const = default;
};
}  // namespace readiness

using HarnessReadiness =
    std::variant<readiness::Ready, readiness::NoBinary, readiness::Outdated,
                 readiness::NotAuthenticated, readiness::ApiKeyShadowing, readiness::RateLimited>;

// The text a status record carries: "ready", "no_binary", "outdated", "not_authenticated",
// "api_key_shadowing", "rate_limited".
std::string_view readiness_discriminant(const HarnessReadiness& readiness);

// The form log lines show: the variant's name, followed for the two with data by their fields
// in braces, texts quoted (`Outdated { found: "2.1.3", min: "2.1.224" }`,
// `RateLimited { resets_at: 1700000000 }`).
std::string debug_form(const HarnessReadiness& readiness);

// The first that applies: no program; an installed version older than the minimum; an API key
// shadowing the sign-in; no credential; a rate limit; else ready.
HarnessReadiness harness_readiness(const HarnessProbe& probe);

}  // namespace vellumio::harness
