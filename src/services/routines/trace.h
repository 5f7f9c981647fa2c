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
#include "util/wire_record.h"

namespace vellumio::routines {

// One step, with the accounting the run log needs around it.
struct RunStep {
  std::optional<int64_t> at;
  std::optional<uint32_t> ms;
  std::optional<uint32_t> tokens_in;
  std::optional<uint32_t> tokens_out;
  std::optional<ToolAccess> access;
  llm::agent::AgentStep step;

  // Never fails. First as an array of run steps ("step" required; the other keys absent when
  // missing or null; unknown keys ignored; a key given twice refused; white space around the
  // array only); failing that, as an array of bare agent steps, each a run step with only
  // `step` set and, for tool calls and tool results, the access class of the tool's name
  // (classify_tool_access without arguments); failing that, empty.
  static std::vector<RunStep> deserialize_list(std::string_view text);

  bool operator==(const RunStep&) const = default;
};
VELLUMIO_WIRE_RECORD(RunStep, at, ms, tokens_in, tokens_out, access, step)
// Always written, null when absent; the reader takes a missing key as none.
VELLUMIO_WIRE_DEFAULTED(RunStep, "at", "ms", "tokens_in", "tokens_out", "access")
VELLUMIO_WIRE_NOTES(
    RunStep,
    {"at",
     " Unix seconds when the step happened. `None` in traces recorded before steps were timed."},
    {"ms",
     " Wall-clock the step took, in milliseconds. Only tool calls have one — a message has no "
     "duration worth reporting."},
    {"tokens_in",
     " Tokens billed for the turn this step belongs to, when the provider reported any.\n"
     " The count is attributed to the step that closed the turn rather than spread across the "
     "turn's steps, so that the input count shows against the context-assembly step and the output "
     "count against the answer, where the cost landed."},
    {"access",
     " Whether this step could change anything. `None` for steps that are not tool calls."})

// The trace as stored: a JSON array of objects with all six keys in order, absent values as
// null, "[]" for none. Never fails: text that is not UTF-8 (a tool preview cut mid-character)
// is written with U+FFFD in place of the bad bytes, so the steps are kept rather than lost.
std::string run_steps_to_json(std::span<const RunStep> steps);

}  // namespace vellumio::routines
