/*
 * Reports whether each probed agent program can be used. harness_status works out the search path
 * and the API key state once, then hands both to the probe of each backend that has one. The probe
 * finds the program, asks it for its version and lets harness_readiness judge the collected facts.
 * version_token is kept apart from running the program, so output can be parsed without starting a
 * process.
 */
#include "commands/harness/harness_status.h"

#include <array>
#include <boost/pfr.hpp>
#include <string_view>

#include "app/command.h"
#include "util/process.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::commands::harness {
namespace detect = vellumio::harness;

namespace {

// The agent runtime's backends, in listing order; only the first has a probe.
constexpr std::array<std::string_view, 2> kBackends = {"claude_code", "codex"};

HarnessStatus probe_claude_code(const std::string& search_path, bool key_shadows,
                                std::chrono::milliseconds limit) {
  // The key state alone decides the credential; whether a subscription is really signed in is not
  // checked here.
  const detect::CredentialSource credential = key_shadows
                                                  ? detect::CredentialSource::ApiKeyShadowing
                                                  : detect::CredentialSource::Subscription;
  HarnessStatus status{
      .backend_id = "claude_code",
      .binary = std::string(detect::kClaudeBinary),
      .min_version = std::string(kClaudeMinVersion),
      .credential_source = std::string(detect::credential_source_name(credential))};
  auto binary = detect::find_claude_binary(search_path);
  if (binary) {
    // Path and version are filled only for a program that was found; otherwise both stay empty.
    status.path = vault::lossy_path_text(*binary);
    status.version = read_program_version(*binary, limit);
  }
  // The version can be missing even when the program was found, since reading it may fail or time
  // out.
  auto readiness = detect::harness_readiness({.program_found = binary.has_value(),
                                              .version = status.version,
                                              .min_version = std::string(kClaudeMinVersion),
                                              .credential = credential});
  status.readiness = std::string(detect::readiness_discriminant(readiness));
  return status;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(HarnessStatus);

// For "claude 2.1.224 (x)" the first piece has no "." and is passed over, and "2.1.224" is
// returned. "v2.1.224" would not match, because it starts with a letter. A piece is returned
// whole, with any suffix attached.
std::optional<std::string> version_token(std::string_view output) {
  std::string decoded = text::repair_utf8(output);
  for (std::string_view piece : text::split_white_space(decoded)) {
    // The search for "." comes first and fails on an empty piece, so front() always has a
    // character to read.
    if (piece.find('.') != std::string_view::npos && piece.front() >= '0' && piece.front() <= '9')
      return std::string(piece);
  }
  return std::nullopt;
}

std::optional<std::string> read_program_version(const std::filesystem::path& program,
                                                std::chrono::milliseconds limit) {
  process::RunOptions options;
  options.argv = {program.string(), "--version"};
  options.timeout = limit;
  auto ran = process::run(options);
  // The exit code is not looked at: output from a program that ended with an error is still
  // parsed.
  if (!ran || ran->timed_out) return std::nullopt;
  return version_token(ran->stdout_bytes);
}

std::vector<HarnessStatus> harness_status(const detect::ProbeInputs& inputs) {
  // The same limit is passed here and to each version read, so a whole call can last longer than
  // one limit.
  const std::string search_path =
      detect::program_search_path(inputs.shell, inputs.own_path, inputs.time_limit);
  bool key_shadows = detect::detect_api_key_shadowing(inputs.environment);
  std::vector<HarnessStatus> out;
  for (std::string_view backend : kBackends) {
    // A backend without a branch here adds no record, so a new entry in kBackends also needs its
    // own probe call.
    if (backend == "claude_code")
      out.push_back(probe_claude_code(search_path, key_shadows, inputs.time_limit));
  }
  return out;
}

void register_harness_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("harness_status", {}, []() -> Result<std::vector<HarnessStatus>> {
    return harness_status(detect::probe_inputs_from_environment());
  }));
}

}  // namespace vellumio::commands::harness
