// The connector detail panel and the connector usage report:
//   connector_detail (toolkit, async): one account's capabilities with their tools, what is never
//     asked for, its limits, the routines that depend on it and the parked approvals a disconnect
//     would discard. "Unknown connector: <toolkit>"; "<display name> is not available." while the
//     connection states were never listed or do not name it.
//   connector_usage_report (days?, sync): connector calls of routine runs and chat over the last
//     `days` days (all when absent), by day, connector, caller and tool; a database failure is
//     the database's message.
#pragma once

#include <cstdint>
#include <optional>

#include "db/meeting_database.h"
#include "routines/connector_usage_report.h"
#include "util/error.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::connectors {

// The traces of the report: routine runs queued at or after `since` that recorded steps, newest
// first, then the steps the agent stored with its chat answers (messages created before `since`
// left out, unreadable conversations skipped).
Result<std::vector<vellumio::routines::UsageTrace>> connector_usage_traces(
    const db::MeetingDatabase& db, std::optional<int64_t> since);

void register_connector_detail_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::connectors
