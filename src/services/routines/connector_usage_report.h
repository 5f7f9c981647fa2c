// How much the connectors were used, and by whom, counted from recorded step traces: the traces
// of routine runs and the steps stored with the agent's answers in chat. Every connector call is
// already in such a trace with its name, access and outcome, so the report agrees with the run
// log the user can read beside it. Nothing here asks the cloud or reads a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "connectors/tool_access.h"
#include "routines/trace.h"
#include "util/wire_record.h"

namespace vellumio::routines {

// One trace to count: a routine id (or kChatTraceSource) and its steps.
struct UsageTrace {
  std::string caller;
  std::vector<RunStep> steps;
};

struct DayCount {
  std::string day;  // "YYYY-MM-DD", the UTC date of the step's time
  uint32_t calls = 0;
  bool operator==(const DayCount&) const = default;
};
VELLUMIO_WIRE_RECORD(DayCount, day, calls)
VELLUMIO_WIRE_NOTES(DayCount, {"day", " `YYYY-MM-DD`, local to whoever renders it."})

struct CallerCalls {
  std::string routine_id;  // or "__chat__"
  uint32_t calls = 0;
  bool operator==(const CallerCalls&) const = default;
};
VELLUMIO_WIRE_RECORD(CallerCalls, routine_id, calls)

struct ToolCalls {
  std::string tool;
  connectors::ToolAccess access = connectors::ToolAccess::kRead;  // of the tool's first call
  uint32_t calls = 0;
  bool operator==(const ToolCalls&) const = default;
};
VELLUMIO_WIRE_RECORD(ToolCalls, tool, access, calls)

struct ConnectorCalls {
  std::string toolkit;
  std::string display_name;
  uint32_t calls = 0;
  uint32_t rejected = 0;
  std::vector<CallerCalls> by_routine;  // heaviest first, ties by id
  std::vector<ToolCalls> by_tool;       // heaviest first, ties by slug
  bool operator==(const ConnectorCalls&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorCalls, toolkit, display_name, calls, rejected, by_routine, by_tool)
VELLUMIO_WIRE_NOTES(ConnectorCalls, {"by_routine", " Callers, heaviest first."},
                    {"by_tool", " Tools, heaviest first."})

struct ConnectorUsageReport {
  uint32_t total_calls = 0;  // reads + writes
  uint32_t reads = 0;
  uint32_t writes = 0;
  uint32_t rejected = 0;                     // calls whose result came back not ok
  std::vector<DayCount> per_day;             // oldest first; calls without a time have no day
  std::vector<ConnectorCalls> by_connector;  // heaviest first, ties by slug
  bool operator==(const ConnectorUsageReport&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorUsageReport, total_calls, reads, writes, rejected, per_day,
                     by_connector)
VELLUMIO_WIRE_NOTES(
    ConnectorUsageReport,
    {"rejected",
     " Calls whose result came back not-ok: a rate limit, a revoked token, a denied approval. "
     "Worth its own number because it is the one that explains a routine behaving strangely."},
    {"per_day", " Calls per day, oldest first, for the shape of the month."})

// Counts the tool calls of connector tools (names beginning with a catalogue slug and "_",
// letter case kept) in `traces`. A call is rejected when the trace's last result with its id
// came back not ok; its access is the step's own, else that of its name.
ConnectorUsageReport build_connector_usage_report(std::span<const UsageTrace> traces);

}  // namespace vellumio::routines
