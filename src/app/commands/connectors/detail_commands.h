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
#include <string>
#include <vector>

#include "commands/connectors/settings_commands.h"
#include "connectors/detail.h"
#include "connectors/service.h"
#include "db/meeting_database.h"
#include "routines/connector_usage_report.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::connectors {

// Everything the connector detail panel shows about one account.
struct ConnectorDetail {
  std::string toolkit;
  std::string display_name;
  vellumio::connectors::ConnectorStatus status;
  std::vector<vellumio::connectors::ResolvedCapability> capabilities;
  std::string never_granted;
  std::vector<ConnectorLimit> limits;
  std::vector<Dependant> dependants;
  uint32_t pending_approvals = 0;
  bool operator==(const ConnectorDetail&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorDetail, toolkit, display_name, status, capabilities, never_granted,
                     limits, dependants, pending_approvals)
VELLUMIO_WIRE_NOTES(ConnectorDetail,
                    {"capabilities", " What the grant amounts to, in the user's words."},
                    {"never_granted", " What Vellumio never asks this account for."},
                    {"dependants", " Routines that would notice if this were disconnected."},
                    {"pending_approvals", " Parked approvals that disconnecting would discard."})

// The traces of the report: routine runs queued at or after `since` that recorded steps, newest
// first, then the steps the agent stored with its chat answers (messages created before `since`
// left out, unreadable conversations skipped).
Result<std::vector<vellumio::routines::UsageTrace>> connector_usage_traces(
    const db::MeetingDatabase& db, std::optional<int64_t> since);

void register_connector_detail_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::connectors
