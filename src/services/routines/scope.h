// A routine run's data budget. Before the agent loop of a fresh run starts, one short model call
// declares how much each of the run's tools should read; the declaration is held to the fixed
// ceilings of unattended runs and becomes the ToolScope the loop applies to every call.
// Planning never fails a run: whatever goes wrong, the ceilings apply.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "llm/tool_scope.h"
#include "settings/types.h"

namespace vellumio::routines {

// Per tool: `ceilings` are the numeric limits, `forced_flags` the pinned booleans,
// `conditional_flags` the caps that go with a boolean argument (these come only from the
// ceilings).
using ToolScope = llm::ToolScope;
using ToolScopeEntry = llm::ToolScopeRule;

inline constexpr std::string_view kScopePlannerSystemPrompt =
    "You plan the data budget for an unattended routine that is about to run. Given the "
    "routine's instruction and the tools it may call, declare how much each tool should read. "
    "Choose the smallest scope that can still answer the instruction. Prefer identifying "
    "candidates cheaply and reading detail only for the few that matter, rather than reading "
    "everything in full up front. Declare only tools the instruction actually needs.";
inline constexpr std::string_view kScopeSchemaName = "scope_declaration";
inline constexpr std::string_view kScopeUsageLabel = "tool_scope";
inline constexpr uint32_t kScopePlannerMaxTokens = 512;

// The run's chat model as the run resolved it.
struct ScopePlannerModel {
  settings::PostProcessProvider provider;
  std::string api_key;  // may be empty
  std::string model;
};

// The names of the definitions that carry a string `function.name`, in their order.
std::vector<std::string> scope_tool_names(const std::vector<nlohmann::json>& definitions);

// The planner's user message: the tool names one a line, then the trimmed instructions.
std::string scope_planner_user_message(const std::vector<std::string>& tool_names,
                                       std::string_view instructions);
// The strict "scope_declaration" schema with the tool names as the `tool` enum.
nlohmann::json scope_declaration_schema(const std::vector<std::string>& tool_names);

// The run's scope from the planner's answer text, merged onto the ceilings: a declared limit
// is held to the ceiling's value for that argument (negative, fractional and out-of-range
// numbers are ignored), a pinned boolean yields to a ceiling pin, a later element for a tool
// replaces an earlier one. Blank, unreadable or planless answers give the ceilings.
ToolScope scope_from_declaration(std::string_view answer);

// Asks the run's model for a scope declaration and reads it (scope_from_declaration). The
// ceilings, without asking, when there are no tool names; the ceilings with an info line when
// the call fails or returns no text. Blocks for the call.
ToolScope plan_tool_scope(const ScopePlannerModel& llm, const std::vector<std::string>& tool_names,
                          std::string_view instructions);

}  // namespace vellumio::routines
