// The front-end's question about outside agent programs: for each backend that has a probe,
// whether its program is installed, new enough and not overridden by an API key in the
// environment. Only looks: starts the probe programs, writes nothing, reads no settings.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/environment.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::harness {

// The lowest version of "claude" the agent runtime supports.
inline constexpr std::string_view kClaudeMinVersion = "2.1.224";

// One backend's state, in the record's member order; harness_status answers one for each
// backend that has a probe.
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
VELLUMIO_WIRE_RECORD(HarnessStatus, backend_id, binary, path, version, min_version, readiness,
                     credential_source)
VELLUMIO_WIRE_NOTES(
    HarnessStatus, {"binary", " Executable name we look for."},
    {"path", " Absolute path, when found on the login-shell `PATH`."},
    {"readiness",
     " A machine-readable readiness value, one of \"ready\", \"no_binary\", \"outdated\", "
     "\"not_authenticated\", \"api_key_shadowing\" and \"rate_limited\"."},
    {"credential_source",
     " One of \"subscription\", \"api_key_shadowing\" and \"none\"; reported on its own because a "
     "user whose key is shadowing needs to see that, not just a generic failure."})

// The version that `program --version` reports: the first white-space-separated piece of its
// output that holds a "." and starts with an ASCII digit. None when it cannot be started, does
// not end within `limit`, or prints no such piece.
std::optional<std::string> read_program_version(const std::filesystem::path& program,
                                                std::chrono::milliseconds limit);
// The version token of a program's output, as above.
std::optional<std::string> version_token(std::string_view output);

// One record per backend with a probe, in the backend list's order ("claude_code"; "codex" has
// none). Never fails.
std::vector<HarnessStatus> harness_status(const vellumio::harness::ProbeInputs& inputs);

// harness_status.
void register_harness_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::harness
