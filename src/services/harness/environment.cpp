/*
 * Gathers what the readiness check needs from this process, runs the check for one backend id, and
 * words the outcome for the user. The inputs are read in one step and passed on as a plain struct,
 * so the check itself depends on that struct, the file system and the login shell it starts. The
 * message function is separate and accepts any readiness value, including kinds that the check
 * here does not produce.
 */
#include "harness/environment.h"

#include <fmt/format.h>

#include <cstdlib>
#include <type_traits>
#include <variant>

#include "util/text.h"

namespace vellumio::harness {

namespace {

// A variable that is set but empty gives empty text, not nothing.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

ProbeInputs probe_inputs_from_environment() {
  ProbeInputs inputs;
  inputs.shell = login_shell_variable();
  inputs.own_path = text_variable("PATH");
  inputs.environment = read_process_environment();
  return inputs;
}

HarnessReadiness harness_environment(std::string_view backend_id, const ProbeInputs& inputs) {
  // Tested before the search path is asked for, so an unknown id costs no shell start.
  if (backend_id != "claude_code") return readiness::NoBinary{};
  const std::string search_path =
      program_search_path(inputs.shell, inputs.own_path, inputs.time_limit);
  const bool found = find_claude_binary(search_path).has_value();
  // The absence of a key variable is taken as a subscription; the sign-in itself is not looked at,
  // so NotAuthenticated cannot come from here.
  const CredentialSource credential = detect_api_key_shadowing(inputs.environment)
                                          ? CredentialSource::ApiKeyShadowing
                                          : CredentialSource::Subscription;
  // The version and reset time stay empty, which makes the rule pass over Outdated and
  // RateLimited. A missing program outranks a key variable: with both, the answer is NoBinary.
  return harness_readiness({.program_found = found, .credential = credential});
}

HarnessReadiness harness_environment(std::string_view backend_id) {
  // The same test as in the other overload, made earlier so that an unknown id does not even copy
  // the environment.
  if (backend_id != "claude_code") return readiness::NoBinary{};
  return harness_environment(backend_id, probe_inputs_from_environment());
}

std::string harness_unavailable_message(const HarnessReadiness& state) {
  namespace r = readiness;
  // Each reason starts in lower case because it continues the sentence begun in the return below.
  // The spelled-out return type gives every alternative the same result type, as std::visit
  // requires.
  std::string reason = std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, r::NoBinary>) {
          return "no coding agent was found on this computer. Install one and press Recheck in "
                 "Settings \u2192 Advanced, or switch the local agent runtime off there to use "
                 "the chosen language model.";
        } else if constexpr (std::is_same_v<T, r::Outdated>) {
          // The "v" is added here, so the stored versions are expected without one: "2.1.3" reads
          // as "v2.1.3".
          return fmt::format(
              "the installed agent is v{}; Vellumio needs v{} or newer to stream results. Update "
              "it and press Recheck in Settings \u2192 Advanced.",
              v.found, v.min);
        } else if constexpr (std::is_same_v<T, r::NotAuthenticated>) {
          return "the agent is installed but signed out. Sign in to it once in a terminal, then "
                 "press Recheck in Settings \u2192 Advanced.";
        } else if constexpr (std::is_same_v<T, r::ApiKeyShadowing>) {
          return "ANTHROPIC_API_KEY is set in your environment. It takes priority over your "
                 "subscription, so runs would bill your API account instead. Unset it and "
                 "restart Vellumio.";
        } else if constexpr (std::is_same_v<T, r::RateLimited>) {
          return "your agent's usage window is exhausted. It resumes when the window resets, or "
                 "you can switch runtime in Settings \u2192 Advanced.";
        } else {
          // Ready is what remains here. A new alternative would also land in this branch without a
          // compile error, so give it its own text above.
          return "the agent became unavailable mid-run.";
        }
      },
      state);
  return "This run didn't start because " + reason;
}

}  // namespace vellumio::harness
