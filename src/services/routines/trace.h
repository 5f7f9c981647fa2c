// One step of a routine run's trace: the agent's step with the accounting the run log needs
// around it. Stored as a JSON array of objects
//   {"at":…,"ms":…,"tokens_in":…,"tokens_out":…,"access":…,"step":{…agent step…}}
// Traces written before step records existed, and the step lists of agent conversations, are
// arrays of bare agent steps; the list reader takes both.
//
// The trace stays small: the agent's caps bound the number of steps and every tool result
// reaches the step stream already cut to a preview.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
  // missing or null; unknown keys ignored; a key given twice refused; white space around the
  // array only); failing that, as an array of bare agent steps, each a run step with only
  // `step` set and, for tool calls and tool results, the access class of the tool's name
  // (classify_tool_access without arguments); failing that, empty.
  static std::vector<RunStep> deserialize_list(std::string_view text);

  bool operator==(const RunStep&) const = default;
};

// The trace as stored: a JSON array of objects with all six keys in order, absent values as
// null, "[]" for none. Never fails: text that is not UTF-8 (a tool preview cut mid-character)
// is written with U+FFFD in place of the bad bytes, so the steps are kept rather than lost.
std::string run_steps_to_json(std::span<const RunStep> steps);

}  // namespace vellumio::routines
