// Detection of the outside agent command-line program ("claude"): where the user's login shell
// looks for programs, where the program file lies on such a search path, whether an API key in
// the environment overrides the program's own sign-in, and what that makes of its readiness.
// Nothing here keeps state; every call looks afresh.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::harness {

// How long one probe program (the login shell, a version check) may run. A shell that waits
// for a terminal, or a program that never ends, would otherwise keep its caller waiting for
// good; one that runs out of time counts as one that could not be started.
inline constexpr std::chrono::milliseconds kProbeTimeLimit = std::chrono::seconds(10);

// The login shell used when "SHELL" is unset or not valid text.
inline constexpr std::string_view kFallbackLoginShell = "/bin/zsh";

// The program's file name on a search path (no extension).
inline constexpr std::string_view kClaudeBinary = "claude";

// The two variables whose presence (whatever the value, an empty one too) means an API key
// takes priority over the program's own sign-in.
inline constexpr std::string_view kApiKeyVariable = "ANTHROPIC_API_KEY";
inline constexpr std::string_view kAuthTokenVariable = "ANTHROPIC_AUTH_TOKEN";

// "SHELL" from this process's environment; nothing when unset or not valid UTF-8.
std::optional<std::string> login_shell_variable();

// Runs `shell` (or kFallbackLoginShell when none is given) as a login, interactive shell
// ("-lic") with a command that prints its PATH without a line end, and gives that output
// (invalid bytes replaced, trimmed) when it holds a "/". Nothing when the shell cannot be
// started, does not end within `limit`, or prints nothing usable; both are logged at debug
// level. Never fails.
std::optional<std::string> detect_login_shell_path(
    const std::optional<std::string>& shell,
    std::chrono::milliseconds limit = kProbeTimeLimit);
// The same with this process's "SHELL".
std::optional<std::string> detect_login_shell_path();

// The first "<entry>/claude" of the ":"-separated `search_path` (empty entries skipped) that is
// a regular file, links followed; a directory of that name, or an entry whose status cannot be
// read, is passed over. Never fails.
std::optional<std::filesystem::path> find_claude_binary(std::string_view search_path);

// True when `environment` holds kApiKeyVariable or kAuthTokenVariable (exact names).
bool detect_api_key_shadowing(const std::map<std::string, std::string>& environment);

// What the environment says of the program's sign-in.
enum class CredentialState { None, ApiKeyShadowing, NotAuthenticated };

struct HarnessProbe {
  bool binary_found = false;
  std::optional<std::string> version{};
  std::string min_version{};
  CredentialState credentials = CredentialState::None;
  // A rate-limit marker, carried through into the readiness.
  std::optional<std::string> rate_limited{};
};

struct HarnessReadiness {
  enum class Kind { Ready, NoBinary, Outdated, NotAuthenticated, ApiKeyShadowing, RateLimited };
  Kind kind = Kind::Ready;
  // Outdated: the version found and the minimum.
  std::string found_version{};
  std::string min_version{};
  // RateLimited: the marker's value.
  std::string rate_limit{};

  bool operator==(const HarnessReadiness&) const = default;
};

// "ready", "no_binary", "outdated", "not_authenticated", "api_key_shadowing", "rate_limited".
std::string_view readiness_name(HarnessReadiness::Kind kind);

// The first that applies: no program; a version lower than the minimum; the credential state;
// a rate-limit marker; else ready. Never fails.
HarnessReadiness harness_readiness(const HarnessProbe& probe);

// Version order: pieces between "." compared as the numbers their leading ASCII digits make
// (0 when none, or when the number overflows 64 bits), a missing piece counting as 0.
bool version_lower(std::string_view version, std::string_view minimum);

}  // namespace vellumio::harness
