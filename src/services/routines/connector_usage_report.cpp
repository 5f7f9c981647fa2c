/*
 * Counts connector calls while walking the traces, keeping the tallies in ordered maps, then
 * flattens those maps into the report's vectors. Map order supplies the day order and the order of
 * ties, and the stable sort by count is laid over it. Steps that are not tool calls, and calls
 * whose name belongs to no toolkit, add nothing.
 */
#include "routines/connector_usage_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <variant>

#include "connectors/catalog.h"
#include "routines/claim.h"

namespace vellumio::routines {
namespace {

using connectors::ToolAccess;
using llm::agent::AgentStep;

// Floors instead of truncating, so a time before 1970 keeps its own date: 86399 gives 1970-01-01
// and -1 gives 1969-12-31. Zero padding makes text order equal date order for four-digit years,
// which `per_day` relies on.
std::string utc_day(int64_t unix_seconds) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(sys_seconds{seconds{unix_seconds}})};
  return fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()));
}

struct ToolEntry {
  ToolAccess access;
  uint32_t calls = 0;
};

struct ConnectorEntry {
  uint32_t calls = 0;
  uint32_t rejected = 0;
  std::map<std::string, uint32_t> by_routine;
  std::map<std::string, ToolEntry> by_tool;
};

// Heaviest first; the stable sort keeps the key order of equal counts.
template <class T>
void heaviest_first(std::vector<T>& rows) {
  std::ranges::stable_sort(rows, [](const T& a, const T& b) { return a.calls > b.calls; });
}

}  // namespace

ConnectorUsageReport build_connector_usage_report(std::span<const UsageTrace> traces) {
  ConnectorUsageReport report;
  std::map<std::string, uint32_t> days;
  std::map<std::string, ConnectorEntry> connectors;

  for (const UsageTrace& trace : traces) {
    // Filled before any call is counted, since a result can come after its call in the steps. A
    // new map per trace keeps equal ids in two traces apart.
    std::map<std::string, bool> rejected_ids;  // the last result of an id decides
    for (const RunStep& s : trace.steps)
      if (const auto* result = std::get_if<AgentStep::ToolResult>(&s.step.kind))
        rejected_ids[result->id] = !result->ok;

    for (const RunStep& s : trace.steps) {
      const auto* call = std::get_if<AgentStep::ToolCall>(&s.step.kind);
      if (call == nullptr) continue;
      const connectors::ToolkitDef* toolkit = connectors::toolkit_for_tool_slug(call->name);
      if (toolkit == nullptr) continue;

      const ToolAccess access = s.access.value_or(classify_tool_access(call->name));
      ++report.total_calls;
      ++(access == ToolAccess::kWrite ? report.writes : report.reads);
      // A call without a recorded result counts as not rejected.
      auto outcome = rejected_ids.find(call->id);
      const bool rejected = outcome != rejected_ids.end() && outcome->second;
      if (rejected) ++report.rejected;
      if (s.at) ++days[utc_day(*s.at)];

      ConnectorEntry& entry = connectors[std::string(toolkit->slug)];
      ++entry.calls;
      if (rejected) ++entry.rejected;
      ++entry.by_routine[trace.caller];
      // An existing entry is left alone, so a read followed by a write of one tool adds one to
      // each total, yet the tool's row says read with 2 calls.
      auto [tool, added] = entry.by_tool.try_emplace(call->name, ToolEntry{access});
      ++tool->second.calls;
    }
  }

  for (const auto& [day, calls] : days) report.per_day.push_back({day, calls});
  for (const auto& [slug, entry] : connectors) {
    ConnectorCalls out{.toolkit = slug,
                       .display_name = slug,
                       .calls = entry.calls,
                       .rejected = entry.rejected,
                       .by_routine = {},
                       .by_tool = {}};
    if (const connectors::ToolkitDef* def = connectors::toolkit_catalog(slug))
      out.display_name = std::string(def->display_name);
    for (const auto& [caller, calls] : entry.by_routine) out.by_routine.push_back({caller, calls});
    for (const auto& [name, tool] : entry.by_tool)
      out.by_tool.push_back({name, tool.access, tool.calls});
    heaviest_first(out.by_routine);
    heaviest_first(out.by_tool);
    report.by_connector.push_back(std::move(out));
  }
  heaviest_first(report.by_connector);
  return report;
}

}  // namespace vellumio::routines
