// Whether the outside agent program could take a routine or agent run, asked of this process's
// environment without starting the program, and the text that tells the user why a run did not
// start. Blocks (the login shell is asked for its search path); nothing fails outward.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "harness/detect.h"

namespace vellumio::harness {

// What the probe reads of this process: the login shell, its own search path and its
// environment. Built from the process by `probe_inputs_from_environment`; tests fill their own.
struct ProbeInputs {
  std::optional<std::string> shell{};     // "SHELL" as text; none when unset or not text
  std::optional<std::string> own_path{};  // "PATH" as text; none when unset or not text
  std::map<std::string, std::string> environment{};
  std::chrono::milliseconds time_limit = kProbeTimeLimit;  // per program
};
ProbeInputs probe_inputs_from_environment();

// Whether the outside agent program of `backend_id` could take a routine or agent run, without
// starting it: only "claude_code" is looked at (any other id is NoBinary); the program is
// looked for on the login shell's search path, else this process's PATH, else nowhere
// (NoBinary when absent); an API key variable in the environment, whatever its value, is
// ApiKeyShadowing; else Ready. Reads no version and no usage window.
HarnessReadiness harness_environment(std::string_view backend_id, const ProbeInputs& inputs);
// The same for this process.
HarnessReadiness harness_environment(std::string_view backend_id);

// Why a run for a ready local agent still ends at once: this build has no runner for an
// outside agent program. It says where the switch is that lets the runs go on.
inline constexpr std::string_view kLocalAgentUnavailableHere =
    "The local agent harness is not available on this platform. Switch the local agent runtime "
    "off in Settings \u2192 Advanced to use the chosen language model.";

// "This run didn't start because <reason>", the reason telling the user what to do.
std::string harness_unavailable_message(const HarnessReadiness& readiness);

}  // namespace vellumio::harness
