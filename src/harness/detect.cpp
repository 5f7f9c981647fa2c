/*
 * Gathers facts about the command-line program and turns them into one readiness verdict. The
 * search path comes from running the login shell, and the binary lookup takes such a path as plain
 * text, so a caller can pass the result of one to the other. Failures along the way become empty
 * results, not errors. The verdict itself works only on a filled-in probe and touches neither the
 * disk nor the environment.
 */
#include "harness/detect.h"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "util/log.h"
#include "util/process.h"
#include "util/text.h"

namespace vellumio::harness {
namespace fs = std::filesystem;

namespace {

// Prints the shell's PATH with no line end, so that nothing but the path reaches the output
// (an interactive shell's greeting goes to standard error or before it).
constexpr std::string_view kPrintPathCommand = R"(printf %s "$PATH")";

// The number that the leading ASCII digits of `piece` make; 0 when there are none or when it
// does not fit in 64 bits.
uint64_t leading_number(std::string_view piece) {
  size_t n = 0;
  while (n < piece.size() && piece[n] >= '0' && piece[n] <= '9') ++n;
  uint64_t value = 0;
  if (n == 0) return 0;
  // On overflow from_chars reports an error, so a 20-digit piece such as 99999999999999999999
  // gives 0.
  auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + n, value);
  return ec == std::errc() ? value : 0;
}

// "2.1.3-beta" gives {2, 1, 3}; an empty text still gives one piece, {0}.
std::vector<uint64_t> version_numbers(std::string_view version) {
  std::vector<uint64_t> out;
  size_t start = 0;
  while (true) {
    size_t dot = version.find('.', start);
    // For the last piece `dot` is npos, and substr cuts the resulting huge count to the end of the
    // text.
    out.push_back(leading_number(version.substr(start, dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> login_shell_variable() {
  const char* shell = std::getenv("SHELL");
  // The null test must come first, since a null pointer cannot be read as text.
  if (shell == nullptr || !text::is_valid_utf8(shell)) return std::nullopt;
  return std::string(shell);
}

std::optional<std::string> detect_login_shell_path(const std::optional<std::string>& shell_var,
                                                   std::chrono::milliseconds limit) {
  const std::string shell = shell_var.value_or(std::string(kFallbackLoginShell));
  process::RunOptions options;
  options.argv = {shell, "-lic", std::string(kPrintPathCommand)};
  options.timeout = limit;
  auto ran = process::run(options);
  if (!ran) {
    log::debug("[harness] login shell {} failed: {}", shell, ran.error().message());
    return std::nullopt;
  }
  if (ran->timed_out) {
    log::debug("[harness] login shell {} failed: no answer within {} ms", shell, limit.count());
    return std::nullopt;
  }
  std::string out(text::trim(text::repair_utf8(ran->stdout_bytes)));
  // Catches an empty answer as well as one that names no directory. The shell's exit status is not
  // consulted, only its output.
  if (out.find('/') == std::string::npos) {
    log::debug("[harness] login shell {} produced no usable PATH", shell);
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> detect_login_shell_path() {
  return detect_login_shell_path(login_shell_variable());
}

std::optional<fs::path> find_claude_binary(std::string_view search_path) {
  size_t start = 0;
  // After a trailing ":" `start` equals the size; that is still a valid position for substr and
  // yields an empty entry, which is skipped.
  while (start <= search_path.size()) {
    size_t colon = search_path.find(':', start);
    std::string_view entry = search_path.substr(start, colon - start);
    if (!entry.empty()) {
      fs::path candidate = fs::path(entry) / kClaudeBinary;
      std::error_code ec;
      // The error_code form keeps an unreadable entry from throwing, so the search moves on to the
      // next one.
      if (fs::is_regular_file(fs::status(candidate, ec)) && !ec) return candidate;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

bool detect_api_key_shadowing(const std::map<std::string, std::string>& environment) {
  return environment.contains(std::string(kApiKeyVariable)) ||
         environment.contains(std::string(kAuthTokenVariable));
}

bool version_lower(std::string_view version, std::string_view minimum) {
  auto a = version_numbers(version);
  auto b = version_numbers(minimum);
  // "1.9" is lower than "1.10" because 9 < 10 as numbers, though not as text. "2.1" and "2.1.0"
  // tie on all pieces, so neither is lower.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::string_view readiness_name(HarnessReadiness::Kind kind) {
  using K = HarnessReadiness::Kind;
  switch (kind) {
    case K::Ready: return "ready";
    case K::NoBinary: return "no_binary";
    case K::Outdated: return "outdated";
    case K::NotAuthenticated: return "not_authenticated";
    case K::ApiKeyShadowing: return "api_key_shadowing";
    case K::RateLimited: return "rate_limited";
  }
  // Reached only for a value outside the enumerators.
  return "ready";
}

HarnessReadiness harness_readiness(const HarnessProbe& probe) {
  using K = HarnessReadiness::Kind;
  if (!probe.binary_found) return {.kind = K::NoBinary};
  // An unknown version skips this test instead of counting as outdated, and an empty minimum reads
  // as 0, which no version is below.
  if (probe.version && version_lower(*probe.version, probe.min_version))
    return {.kind = K::Outdated, .found_version = *probe.version, .min_version = probe.min_version};
  // Credential trouble returns before the rate-limit test, so a probe with both reports the
  // credentials.
  switch (probe.credentials) {
    case CredentialState::ApiKeyShadowing: return {.kind = K::ApiKeyShadowing};
    case CredentialState::NotAuthenticated: return {.kind = K::NotAuthenticated};
    case CredentialState::None: break;
  }
  if (probe.rate_limited) return {.kind = K::RateLimited, .rate_limit = *probe.rate_limited};
  return {.kind = K::Ready};
}

}  // namespace vellumio::harness
