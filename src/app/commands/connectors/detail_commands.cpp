#include "commands/connectors/detail_commands.h"

#include <algorithm>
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
#include "vault/chat/agent_chats.h"

namespace vellumio::commands::connectors {
namespace {

namespace cn = vellumio::connectors;
namespace rt = vellumio::routines;
using vellumio::json::OrderedJson;

constexpr log::Target kTarget{"vellumio_app_lib::commands::connectors"};

OrderedJson capability_json(const cn::ResolvedCapability& c) {
  OrderedJson o;
  o["label"] = c.label;
  o["access"] = cn::tool_access_name(c.access);
  o["tools"] = c.tools;
  o["used_by"] = c.used_by;
  return o;
}

Result<OrderedJson> connector_detail(app::App& app, const std::string& toolkit) {
  const std::string slug = text::to_upper_full(toolkit);
  const cn::ToolkitDef* def = cn::toolkit_catalog(slug);
  if (def == nullptr) return fail("Unknown connector: {}", toolkit);

  auto service = app.try_get<cn::ConnectorsService>();
  std::vector<cn::ConnectorStatus> statuses;
  if (service) statuses = service->cached_statuses().value_or(std::vector<cn::ConnectorStatus>{});
  auto status = std::ranges::find_if(statuses, [&](const cn::ConnectorStatus& s) {
    return text::equals_ascii_ci(s.toolkit, slug);
  });
  if (status == statuses.end()) return fail("{} is not available.", def->display_name);

  auto scope = portable::user_scope_dir();
  if (!scope) return fail(Error(scope.error().message()));

  std::vector<std::string> tools;
  if (auto fetched = cn::fetch_toolkit_tools(app, slug, *scope / "cache", false)) {
    for (const auto& schema : *fetched) tools.push_back(schema.slug);
  } else {
    log::warn(kTarget, "[connectors] tool list for {} unavailable: {}", slug,
              fetched.error().message());
    for (std::string_view read : def->read_tools) tools.emplace_back(read);
  }

  // Read after the fetch, so that a change made meanwhile is seen.
  std::vector<rt::Routine> loaded = scope_routines();
  std::vector<std::string> connected;
  if (service)
    connected = service->active_connector_toolkits().value_or(std::vector<std::string>{});
  const auto in_force =
      cn::active_connector_limits(settings::get_settings().connector_limits, slug);
  const std::vector<Dependant> dependants = dependants_for_toolkit(loaded, slug, connected);

  uint64_t pending = 0;
  if (auto db = app.try_get<db::MeetingDatabase>()) {
    if (auto waiting = routines::list_waiting_approvals(*db)) {
      for (const auto& run : *waiting)
        if (std::ranges::any_of(dependants,
                                [&](const Dependant& d) { return d.routine_id == run.routine_id; }))
          ++pending;
    }
  }

  std::vector<cn::RoutineTools> uses;
  for (const rt::Routine& r : loaded)
    uses.push_back({r.frontmatter.display_name, r.frontmatter.tools});

  OrderedJson out;
  out["toolkit"] = slug;
  out["display_name"] = def->display_name;
  out["status"] = VL_TRY(json::parse_ordered(cn::connector_status_json(*status)));
  out["capabilities"] = OrderedJson::array();
  for (const auto& c : cn::resolve_capabilities(*def, tools, uses))
    out["capabilities"].push_back(capability_json(c));
  out["never_granted"] = def->never_granted;
  out["limits"] = OrderedJson::array();
  for (const ConnectorLimit& l : connector_limits(*def, in_force))
    out["limits"].push_back(connector_limit_json(l));
  out["dependants"] = OrderedJson::array();
  for (const Dependant& d : dependants) out["dependants"].push_back(dependant_json(d));
  out["pending_approvals"] = pending;
  return out;
}

OrderedJson report_json(const rt::ConnectorUsageReport& r) {
  OrderedJson o;
  o["total_calls"] = r.total_calls;
  o["reads"] = r.reads;
  o["writes"] = r.writes;
  o["rejected"] = r.rejected;
  o["per_day"] = OrderedJson::array();
  for (const auto& d : r.per_day) o["per_day"].push_back({{"day", d.day}, {"calls", d.calls}});
  o["by_connector"] = OrderedJson::array();
  for (const auto& c : r.by_connector) {
    OrderedJson e;
    e["toolkit"] = c.toolkit;
    e["display_name"] = c.display_name;
    e["calls"] = c.calls;
    e["rejected"] = c.rejected;
    e["by_routine"] = OrderedJson::array();
    for (const auto& b : c.by_routine)
      e["by_routine"].push_back({{"routine_id", b.routine_id}, {"calls", b.calls}});
    e["by_tool"] = OrderedJson::array();
    for (const auto& t : c.by_tool) {
      OrderedJson tool;
      tool["tool"] = t.tool;
      tool["access"] = cn::tool_access_name(t.access);
      tool["calls"] = t.calls;
      e["by_tool"].push_back(std::move(tool));
    }
    o["by_connector"].push_back(std::move(e));
  }
  return o;
}

}  // namespace

Result<std::vector<rt::UsageTrace>> connector_usage_traces(const db::MeetingDatabase& db,
                                                           std::optional<int64_t> since) {
  std::vector<rt::UsageTrace> traces;
  {
    db::Connection conn = VL_TRY(db.get_connection());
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
      [](app::App& app, std::optional<uint32_t> days) -> Result<OrderedJson> {
        std::optional<int64_t> since;
        if (days) {
          const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
          since = now - int64_t(*days) * 86'400;
        }
        auto db = app.try_get<db::MeetingDatabase>();
        if (!db) return fail("managed state `meetingDatabase` is not registered");
        auto traces = connector_usage_traces(*db, since);
        if (!traces) return fail(Error(traces.error().message()));
        return report_json(rt::build_connector_usage_report(*traces));
      }));
}

}  // namespace vellumio::commands::connectors
