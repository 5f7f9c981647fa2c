// How much each tool of an agent run may read: per tool, ceilings on count arguments, flags
// forced to a value, and flags allowed only while a count stays small. The guards apply a
// run's rules to every call (llm/agent/guards); an unattended routine run plans its rules
// within routine_scope_ceiling.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace vellumio::llm {

struct ToolScopeRule {
  // argument name -> largest value allowed (an absent, negative or non-integer argument is set
  // to it)
  std::map<std::string, uint64_t> ceilings;
  // argument name -> the boolean it must have
  std::map<std::string, bool> forced_flags;
  // boolean flag -> (count argument, largest count at which the flag may stay true)
  std::map<std::string, std::pair<std::string, uint64_t>> conditional_flags;

  bool operator==(const ToolScopeRule&) const = default;
};

// Tool name -> rule. Ordered maps, so the changes the guards report come in a fixed order.
using ToolScope = std::map<std::string, ToolScopeRule>;

// The widest scope a routine run may have: GMAIL_FETCH_EMAILS (max_results 25; include_payload
// only while max_results is at most 3), upcoming_meetings (hours 24), open_commitments
// (max_age_days 90, limit 25), list_action_items (limit 50). Tools without an entry have no
// ceiling. A fresh value every call.
ToolScope routine_scope_ceiling();

}  // namespace vellumio::llm
