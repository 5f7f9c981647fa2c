// The front-end's question about outside agent programs: for each backend that has a probe,
// whether its program is installed, new enough and not overridden by an API key in the
// environment. Only looks: starts the probe programs, writes nothing, reads no settings.
#pragma once

#include <chrono>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/detect.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::harness {

// The lowest version of "claude" the agent runtime supports.
inline constexpr std::string_view kClaudeMinVersion = "2.1.224";

// One backend's state, in the record's member order.
struct HarnessStatus {
  std::string backend_id{};
  std::string binary{};
  std::optional<std::string> path{};
  std::optional<std::string> version{};
  std::string min_version{};
  std::string readiness{};
  std::string credential_source{};

  bool operator==(const HarnessStatus&) const = default;
};
void to_json(nlohmann::ordered_json& out, const HarnessStatus& status);

// What the probe reads of this process: the login shell, its own search path and its
// environment. Built from the process by `probe_inputs_from_environment`; tests fill their own.
struct ProbeInputs {
  std::optional<std::string> shell{};     // "SHELL" as text; none when unset or not text
  std::optional<std::string> own_path{};  // "PATH" as text; none when unset or not text
  std::map<std::string, std::string> environment{};
  std::chrono::milliseconds time_limit = vellumio::harness::kProbeTimeLimit;  // per program
};
ProbeInputs probe_inputs_from_environment();

// The version that `program --version` reports: the first white-space-separated piece of its
// output that holds a "." and starts with an ASCII digit. None when it cannot be started, does
// not end within `limit`, or prints no such piece.
std::optional<std::string> read_program_version(const std::filesystem::path& program,
                                                std::chrono::milliseconds limit);
// The version token of a program's output, as above.
std::optional<std::string> version_token(std::string_view output);

// One record per backend with a probe, in the backend list's order ("claude_code"; "codex" has
// none). Never fails.
std::vector<HarnessStatus> harness_status(const ProbeInputs& inputs);

// Whether the outside agent program of `backend_id` could take a routine or agent run, without
// starting it: only "claude_code" is looked at (any other id is NoBinary); the program is
// looked for on the login shell's search path, else this process's PATH, else nowhere
// (NoBinary when absent); an API key variable in the environment, whatever its value, is
// ApiKeyShadowing; else Ready. Reads no version and no usage window.
vellumio::harness::HarnessReadiness harness_environment(std::string_view backend_id,
                                                        const ProbeInputs& inputs);
// The same for this process.
vellumio::harness::HarnessReadiness harness_environment(std::string_view backend_id);

// Why a run for a ready local agent still ends at once: this build has no runner for an
// outside agent program.
inline constexpr std::string_view kLocalAgentUnavailableHere =
    "The local agent harness is not available on this platform";

// "This run didn't start because <reason>", the reason telling the user what to do.
std::string harness_unavailable_message(const vellumio::harness::HarnessReadiness& readiness);

// harness_status.
void register_harness_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::harness
