/*
 * Lets the front end list, connect and disconnect connectors and look up a toolkit's tools. Each
 * command first needs the connectors service held by the app, and those that take a toolkit name
 * check it against the catalog before going further. A listing asks for fresh statuses and falls
 * back to the cached ones when that fails. A disconnect triggers another fetch so that later
 * listings start from newer data.
 */
#include "commands/connectors/connection_commands.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "auth/account.h"
#include "connectors/catalog.h"
#include "connectors/service.h"
#include "connectors/tool_cache.h"
#include "portable/portable.h"
#include "telemetry/analytics.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::connectors {
namespace {

using vellumio::connectors::ConnectorsService;

constexpr log::Target kTarget{"vellumio_app_lib::commands::connectors"};

Result<std::shared_ptr<ConnectorsService>> service_of(app::App& app) {
  // The service is returned as a shared pointer, so it stays alive for as long as the command uses
  // it.
  auto service = app.try_get<ConnectorsService>();
  if (!service) return fail("{}", kConnectorsUnavailable);
  return service;
}

// Checking the name up front gives a misspelt toolkit the plain "Unknown connector: ..." text,
// before any connection is started or tool list fetched.
Status check_toolkit(std::string_view toolkit) {
  if (!vellumio::connectors::toolkit_catalog(toolkit))
    return fail("Unknown connector: {}", toolkit);
  return {};
}

// The command texts show the operation's own message, never its causes.
std::unexpected<Error> with_phrase(std::string_view phrase, const Error& e) {
  // The phrase brings its own colon and space: "Could not disconnect: " with the message "timed
  // out" gives "Could not disconnect: timed out".
  return fail("{}{}", phrase, e.message());
}

}  // namespace

Result<std::string> list_connectors(app::App& app) {
  auto service = VL_TRY(service_of(app));
  // The account may be absent; the service is then handed a null pointer, and the command does not
  // fail at this point.
  auto account = app.try_get<auth::Account>();
  auto fetched = service->fetch_connector_statuses(account.get());
  if (!fetched) {
    log::warn(kTarget, "[connectors] list failed: {}", fetched.error().message());
    auto cached = service->cached_statuses();
    // An empty cache is not used as a fallback, because an empty list would look like a successful
    // answer and hide the failed fetch.
    if (cached && !cached->empty()) return vellumio::connectors::connector_statuses_json(*cached);
    return with_phrase("Could not reach Vellumio: ", fetched.error());
  }
  // A fetch can succeed and still yield false. The answer is then an empty list without a look at
  // the cache, so statuses kept from earlier do not appear.
  if (!*fetched) return std::string("[]");
  return vellumio::connectors::connector_statuses_json(
      service->cached_statuses().value_or(std::vector<vellumio::connectors::ConnectorStatus>{}));
}

Result<std::optional<std::string>> connect_connector(app::App& app, const std::string& toolkit,
                                                     const std::optional<std::string>& api_key) {
  auto service = VL_TRY(service_of(app));
  VL_TRY(check_toolkit(toolkit));
  auto account = app.try_get<auth::Account>();
  auto redirect = service->connect(account.get(), toolkit, api_key);
  if (!redirect) return with_phrase("Could not start connection: ", redirect.error());
  // Only whether a key was given is recorded, not the key itself. The event follows any successful
  // start, including one that returned a redirect still to be followed.
  telemetry::track_app_event(app, "connector_connected",
                             {{"toolkit", toolkit}, {"used_api_key", api_key.has_value()}});
  return redirect;
}

Status disconnect_connector(app::App& app, const std::string& connected_account_id) {
  auto service = VL_TRY(service_of(app));
  auto account = app.try_get<auth::Account>();
  // The id names a connected account and not a toolkit, so there is no catalog check here.
  if (auto done = service->disconnect(account.get(), connected_account_id); !done)
    return with_phrase("Could not disconnect: ", done.error());
  telemetry::track_app_event(app, "connector_disconnected", nlohmann::json::object());
  // The disconnect stands whatever the refresh gives; the next listing tries again.
  (void)service->fetch_connector_statuses(account.get());
  return {};
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorToolInfo);

Result<std::vector<ConnectorToolInfo>> connector_tools(app::App& app, const std::string& toolkit,
                                                       bool force_refresh) {
  // Only the check matters and the service itself is dropped: without it the command ends with the
  // same text as the others, even if a tool list might be cached.
  VL_TRY(service_of(app));
  VL_TRY(check_toolkit(toolkit));
  auto scope = portable::user_scope_dir();
  if (!scope) return fail("{}", scope.error().message());
  // The tool cache lives in the "cache" folder of the user's scope, which is why the scope has to
  // resolve before any tools can be fetched.
  auto tools =
      vellumio::connectors::fetch_toolkit_tools(app, toolkit, *scope / "cache", force_refresh);
  if (!tools) return fail("Could not load tools for {}: {}", toolkit, tools.error().message());
  std::vector<ConnectorToolInfo> out;
  for (const auto& t : *tools) {
    // A slug of no toolkit, or one its toolkit does not list as a read tool, is a write.
    auto access = vellumio::connectors::connector_tool_access(t.slug).value_or(
        vellumio::connectors::ToolAccess::kWrite);
    out.push_back({.slug = t.slug, .name = t.name, .description = t.description, .access = access});
  }
  return out;
}

void register_connection_commands(app::CommandRegistry& registry) {
  // The listing is already JSON text. RawJson marks it as such, where a plain std::string result
  // would stand for a string value.
  registry.add(app::async_command("list_connectors", {}, [](app::App& app) -> Result<app::RawJson> {
    return app::RawJson{VL_TRY(list_connectors(app))};
  }));
  registry.add(app::async_command(
      "connect_connector", {"toolkit", "apiKey"},
      [](app::App& app, std::string toolkit, std::optional<std::string> api_key) {
        return connect_connector(app, toolkit, api_key);
      }));
  registry.add(app::async_command(
      "disconnect_connector", {"connectedAccountId"},
      [](app::App& app, std::string id) { return disconnect_connector(app, id); }));
  registry.add(app::async_command("connector_tools", {"toolkit", "forceRefresh"},
                                  [](app::App& app, std::string toolkit, bool force_refresh) {
                                    return connector_tools(app, toolkit, force_refresh);
                                  }));
}

}  // namespace vellumio::commands::connectors
