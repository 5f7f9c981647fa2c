/*
 * Builds the fixed limits of a routine run; operator[] creates a tool's rule at its first mention,
 * and later lines add to that same rule.
 */
#include "llm/tool_scope.h"

namespace vellumio::llm {

ToolScope routine_scope_ceiling() {
  ToolScope scope;
  scope["GMAIL_FETCH_EMAILS"].ceilings["max_results"] = 25;
  scope["GMAIL_FETCH_EMAILS"].conditional_flags["include_payload"] = {"max_results", 3};
  scope["upcoming_meetings"].ceilings["hours"] = 24;
  scope["open_commitments"].ceilings["max_age_days"] = 90;
  scope["open_commitments"].ceilings["limit"] = 25;
  scope["list_action_items"].ceilings["limit"] = 50;
  return scope;
}

}  // namespace vellumio::llm
