#include "commands/harness/harness_status.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/command.h"
#include "util/process.h"
#include "util/text.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::commands::harness {
namespace detect = vellumio::harness;

namespace {

// The agent runtime's backends, in listing order; only the first has a probe.
constexpr std::array<std::string_view, 2> kBackends = {"claude_code", "codex"};

std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

HarnessStatus probe_claude_code(const std::string& search_path, bool key_shadows,
                                std::chrono::milliseconds limit) {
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
    status.path = vault::lossy_path_text(*binary);
    status.version = read_program_version(*binary, limit);
  }
  auto readiness = detect::harness_readiness({.program_found = binary.has_value(),
                                              .version = status.version,
                                              .min_version = std::string(kClaudeMinVersion),
                                              .credential = credential});
  status.readiness = std::string(detect::readiness_discriminant(readiness));
  return status;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const HarnessStatus& s) {
  auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  out = nlohmann::ordered_json{{"backend_id", s.backend_id},
                               {"binary", s.binary},
                               {"path", optional(s.path)},
                               {"version", optional(s.version)},
                               {"min_version", s.min_version},
                               {"readiness", s.readiness},
                               {"credential_source", s.credential_source}};
}

ProbeInputs probe_inputs_from_environment() {
  ProbeInputs inputs;
  inputs.shell = detect::login_shell_variable();
  inputs.own_path = text_variable("PATH");
  inputs.environment = detect::read_process_environment();
  return inputs;
}

std::optional<std::string> version_token(std::string_view output) {
  std::string decoded = text::repair_utf8(output);
  for (std::string_view piece : text::split_white_space(decoded)) {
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
  if (!ran || ran->timed_out) return std::nullopt;
  return version_token(ran->stdout_bytes);
}

std::vector<HarnessStatus> harness_status(const ProbeInputs& inputs) {
  const std::string search_path =
      detect::program_search_path(inputs.shell, inputs.own_path, inputs.time_limit);
  bool key_shadows = detect::detect_api_key_shadowing(inputs.environment);
  std::vector<HarnessStatus> out;
  for (std::string_view backend : kBackends) {
    if (backend == "claude_code")
      out.push_back(probe_claude_code(search_path, key_shadows, inputs.time_limit));
  }
  return out;
}

detect::HarnessReadiness harness_environment(std::string_view backend_id,
                                             const ProbeInputs& inputs) {
  if (backend_id != "claude_code") return detect::readiness::NoBinary{};
  const std::string search_path =
      detect::program_search_path(inputs.shell, inputs.own_path, inputs.time_limit);
  const bool found = detect::find_claude_binary(search_path).has_value();
  const detect::CredentialSource credential = detect::detect_api_key_shadowing(inputs.environment)
                                                  ? detect::CredentialSource::ApiKeyShadowing
                                                  : detect::CredentialSource::Subscription;
  return detect::harness_readiness({.program_found = found, .credential = credential});
}

detect::HarnessReadiness harness_environment(std::string_view backend_id) {
  if (backend_id != "claude_code") return detect::readiness::NoBinary{};
  return harness_environment(backend_id, probe_inputs_from_environment());
}

std::string harness_unavailable_message(const detect::HarnessReadiness& readiness) {
  namespace r = detect::readiness;
  std::string reason = std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, r::NoBinary>) {
          return "no coding agent was found on this Mac. Install one, or point Vellumio at it in "
                 "Settings \u2192 Models.";
        } else if constexpr (std::is_same_v<T, r::Outdated>) {
          return fmt::format(
              "the installed agent is v{}; Vellumio needs v{} or newer to stream results. Update "
              "it and press Recheck in Settings \u2192 Models.",
              v.found, v.min);
        } else if constexpr (std::is_same_v<T, r::NotAuthenticated>) {
          return "the agent is installed but signed out. Sign in to it once in a terminal, then "
                 "press Recheck in Settings \u2192 Models.";
        } else if constexpr (std::is_same_v<T, r::ApiKeyShadowing>) {
          return "ANTHROPIC_API_KEY is set in your environment. It takes priority over your "
                 "subscription, so runs would bill your API account instead. Unset it and "
                 "restart Vellumio.";
        } else if constexpr (std::is_same_v<T, r::RateLimited>) {
          return "your agent's usage window is exhausted. It resumes when the window resets, or "
                 "you can switch runtime in Settings \u2192 Models.";
        } else {
          return "the agent became unavailable mid-run.";
        }
      },
      readiness);
  return "This run didn't start because " + reason;
}

void register_harness_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("harness_status", {}, []() -> Result<std::vector<HarnessStatus>> {
    return harness_status(probe_inputs_from_environment());
  }));
}

}  // namespace vellumio::commands::harness
