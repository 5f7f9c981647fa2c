/*
 * Answers two front-end commands: one connector's detail panel, and a report of connector calls
 * made by routine runs and chat. The panel starts from the catalogue entry and the cached
 * connection state, which must both exist, then adds tools, limits, dependants and waiting
 * approvals, where a failed source mostly leaves a smaller answer. Routines are loaded once and
 * serve both the dependants and the capabilities, and the dependants in turn decide which
 * approvals count. The report turns its day count into a cut-off, collects traces from the
 * database and then the vault, and hands them to the report builder.
 */
#include "commands/connectors/detail_commands.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "commands/connectors/settings_commands.h"
#include "commands/routines/run_records.h"
#include "connectors/catalog.h"
#include "connectors/detail.h"
#include "connectors/service.h"
#include "connectors/tool_cache.h"
#include "portable/portable.h"
#include "routines/chat_traces.h"
#include "settings/store.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/chat/agent_chats.h"

namespace vellumio::commands::connectors {
namespace {

namespace cn = vellumio::connectors;
namespace rt = vellumio::routines;

constexpr log::Target kTarget{"vellumio_app_lib::commands::connectors"};

Result<ConnectorDetail> connector_detail(app::App& app, const std::string& toolkit) {
  // Any letter case is accepted: the upper-case form serves each later lookup and is what the
  // answer carries, while the error quotes the caller's own spelling.
  const std::string slug = text::to_upper_full(toolkit);
  const cn::ToolkitDef* def = cn::toolkit_catalog(slug);
  if (def == nullptr) return fail("Unknown connector: {}", toolkit);

  auto service = app.try_get<cn::ConnectorsService>();
  std::vector<cn::ConnectorStatus> statuses;
  // A missing service and a cache without a value both leave the list empty, so both end in the
  // "is not available" answer below.
  if (service) statuses = service->cached_statuses().value_or(std::vector<cn::ConnectorStatus>{});
  auto status = std::ranges::find_if(statuses, [&](const cn::ConnectorStatus& s) {
    return text::equals_ascii_ci(s.toolkit, slug);
  });
  if (status == statuses.end()) return fail("{} is not available.", def->display_name);

  auto scope = portable::user_scope_dir();
  // Only the message text goes into the new error; a code or causes on the original are not passed
  // on.
  if (!scope) return fail(Error(scope.error().message()));

  std::vector<std::string> tools;
  if (auto fetched = cn::fetch_toolkit_tools(app, slug, *scope / "cache", false)) {
    for (const auto& schema : *fetched) tools.push_back(schema.slug);
  } else {
    log::warn(kTarget, "[connectors] tool list for {} unavailable: {}", slug,
              fetched.error().message());
    // The catalogue's read tools stand in for the real list, so the panel still opens, with its
    // capabilities resolved against those tools alone.
    for (std::string_view read : def->read_tools) tools.emplace_back(read);
  }

  // Read after the fetch, so that a change made meanwhile is seen.
  std::vector<rt::Routine> loaded = scope_routines();
  std::vector<std::string> connected;
  if (service)
    connected = service->active_connector_toolkits().value_or(std::vector<std::string>{});
  // The result holds the keys of the limits that are on; connector_limits below turns them into
  // one entry per limit of the toolkit.
  const auto in_force =
      cn::active_connector_limits(settings::get_settings().connector_limits, slug);
  const std::vector<Dependant> dependants = dependants_for_toolkit(loaded, slug, connected);

  // Stays 0 when the database is missing or the query fails, so 0 can also mean that the count is
  // unknown.
  uint32_t pending = 0;
  if (auto db = app.try_get<db::MeetingDatabase>()) {
    if (auto waiting = routines::list_waiting_approvals(*db)) {
      // Counts runs, not routines: two waiting runs of one dependent routine add 2, and a run of a
      // routine outside the dependants adds nothing.
      for (const auto& run : *waiting)
        if (std::ranges::any_of(dependants,
                                [&](const Dependant& d) { return d.routine_id == run.routine_id; }))
          ++pending;
    }
  }

  // Covers every loaded routine, not just the dependants.
  std::vector<cn::RoutineTools> uses;
  for (const rt::Routine& r : loaded)
    uses.push_back({r.frontmatter.display_name, r.frontmatter.tools});

  return ConnectorDetail{.toolkit = slug,
                         .display_name = std::string(def->display_name),
                         .status = *status,
                         .capabilities = cn::resolve_capabilities(*def, tools, uses),
                         .never_granted = std::string(def->never_granted),
                         .limits = connector_limits(*def, in_force),
                         .dependants = dependants,
                         .pending_approvals = pending};
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorDetail);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(cn::ResolvedCapability);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(rt::DayCount);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(rt::CallerCalls);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(rt::ToolCalls);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(rt::ConnectorCalls);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(rt::ConnectorUsageReport);

Result<std::vector<rt::UsageTrace>> connector_usage_traces(const db::MeetingDatabase& db,
                                                           std::optional<int64_t> since) {
  std::vector<rt::UsageTrace> traces;
  {
    // The inner block ends the statement and its connection before the conversations are read.
    db::Connection conn = VL_TRY(db.get_connection());
    // The filter's text is set between WHERE and AND, so it has to be a complete condition even
    // without `since`. Its values must come from this same filter.
    const routines::FilterClause filter = routines::run_log_filter_sql({std::nullopt, since});
    auto st = VL_TRY(conn.prepare("SELECT routine_id, steps FROM routine_runs WHERE " + filter.sql +
                                  " AND steps IS NOT NULL ORDER BY queued_at DESC"));
    VL_TRY(st.bind_values(filter.params));
    while (VL_TRY(st.step()))
      traces.push_back({st.column_text(0), rt::RunStep::deserialize_list(st.column_text(1))});
  }
  // The chat side never fails the report: what cannot be read is left out.
  if (auto conversations = vault::list_conversations()) {
    auto chat = rt::count_connector_calls(std::move(*conversations), since);
    while (auto item = chat.next()) traces.push_back({item->source_id, std::move(item->steps)});
  }
  return traces;
}

void register_connector_detail_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "connector_detail", {"toolkit"},
      [](app::App& app, std::string toolkit) { return connector_detail(app, toolkit); }));

  registry.add(app::sync_command(
      "connector_usage_report", {"days"},
      [](app::App& app, std::optional<uint32_t> days) -> Result<rt::ConnectorUsageReport> {
        std::optional<int64_t> since;
        if (days) {
          const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
          // A window rolling back from this moment, not from midnight: 7 days subtracts 604,800
          // seconds. Widening before the multiplication matters, as 32 bits would wrap from 49,711
          // days on.
          since = now - int64_t(*days) * 86'400;
        }
        auto db = app.try_get<db::MeetingDatabase>();
        if (!db) return fail("managed state `meetingDatabase` is not registered");
        auto traces = connector_usage_traces(*db, since);
        if (!traces) return fail(Error(traces.error().message()));
        return rt::build_connector_usage_report(*traces);
      }));
}

}  // namespace vellumio::commands::connectors
