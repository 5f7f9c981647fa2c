// One step of a routine run's trace: the agent's step with the accounting the run log needs
// around it. Stored as a JSON array of objects
//   {"at":…,"ms":…,"tokens_in":…,"tokens_out":…,"access":…,"step":{…agent step…}}
// Traces written before step records existed, and the step lists of agent conversations, are
// arrays of bare agent steps; the list reader takes both.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "llm/agent/step.h"
#include "routines/claim.h"

namespace vellumio::routines {

struct RunStep {
  std::optional<int64_t> at;          // Unix seconds when the step happened
  std::optional<uint32_t> ms;         // wall-clock the step took (tool calls only)
  std::optional<uint32_t> tokens_in;  // tokens of the turn this step closed
  std::optional<uint32_t> tokens_out;
  std::optional<ToolAccess> access;  // tool steps only
  llm::agent::AgentStep step;

  // Never fails. First as an array of run steps ("step" required; the other keys absent when
  // missing or null; unknown keys ignored; a key given twice refused); failing that, as an
  // array of bare agent steps, each a run step with only `step` set; failing that, empty.
  static std::vector<RunStep> deserialize_list(std::string_view text);

  bool operator==(const RunStep&) const = default;
};

}  // namespace vellumio::routines
