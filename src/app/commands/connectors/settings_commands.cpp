/*
 * Keeps the user's per-toolkit choices in the settings record and works out which routines lean on
 * which toolkit. Both setters check their arguments against the catalogue first, then change the
 * record inside update_settings and copy the result out of the callback, so the answer shows what
 * that very update produced. Dependants are derived from the tools each routine lists and the
 * toolkits now connected. The helpers that load routines, list limits and find dependants also
 * serve the connector detail panel.
 */
#include "commands/connectors/settings_commands.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "connectors/catalog.h"
#include "connectors/service.h"
#include "portable/portable.h"
#include "routines/toolset.h"
#include "settings/store.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands::connectors {
namespace {

using vellumio::connectors::ConnectorsService;
using vellumio::connectors::ConnectorUsage;
using vellumio::connectors::ToolkitDef;

// The toolkit slug of a tool, empty for a tool of no toolkit.
std::string_view toolkit_of(std::string_view tool_slug) {
  const ToolkitDef* t = vellumio::connectors::toolkit_for_tool_slug(tool_slug);
  return t ? t->slug : std::string_view();
}

std::vector<ConnectorDependants> connector_dependants(app::App& app) {
  // Without the service or its list nothing counts as connected, and each dependant is then
  // reported as pausing.
  std::vector<std::string> connected;
  if (auto service = app.try_get<ConnectorsService>())
    connected = service->active_connector_toolkits().value_or(std::vector<std::string>{});
  const auto routines = scope_routines();
  std::vector<ConnectorDependants> out;
  // A toolkit without dependants still gets an entry, with an empty list. The routines and the
  // connected toolkits are read once, before the loop, so the entries all rest on the same data.
  for (const ToolkitDef& toolkit : vellumio::connectors::toolkit_catalog())
    out.push_back({.toolkit = std::string(toolkit.slug),
                   .dependants = dependants_for_toolkit(routines, toolkit.slug, connected)});
  return out;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorLimit);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Dependant);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorDependants);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConnectorUsage);

std::vector<routines::Routine> scope_routines() {
  auto scope = portable::user_scope_dir();
  // Callers cannot tell this from a vault without routines.
  if (!scope) return {};
  return routines::load_routines(*scope / "vault");
}

std::vector<ConnectorLimit> connector_limits(const ToolkitDef& toolkit,
                                             std::span<const std::string> in_force) {
  std::vector<ConnectorLimit> out;
  // Keys are compared exactly, letter case included, and a key in `in_force` that the toolkit does
  // not define is ignored.
  for (const auto& l : toolkit.limits)
    out.push_back({.key = std::string(l.key),
                   .label = std::string(l.label),
                   .description = std::string(l.description),
                   .enabled = std::ranges::find(in_force, l.key) != in_force.end()});
  return out;
}

std::vector<Dependant> dependants_for_toolkit(std::span<const routines::Routine> routines,
                                              std::string_view toolkit,
                                              std::span<const std::string> connected) {
  std::vector<Dependant> out;
  for (const routines::Routine& routine : routines) {
    const auto& fm = routine.frontmatter;
    const std::vector<std::string> required = vellumio::routines::required_toolkits(fm.tools);
    auto is_this = [&](std::string_view slug) { return text::equals_ascii_ci(slug, toolkit); };
    // Selection looks only at what the routine's tools need: a disabled routine is listed too,
    // with its `enabled` flag passed on.
    if (std::ranges::none_of(required, is_this)) continue;

    // Another toolkit the routine needs counts only while it is connected.
    const bool degrades = std::ranges::any_of(required, [&](std::string_view slug) {
      return !is_this(slug) && std::ranges::any_of(connected, [&](const std::string& c) {
        return text::equals_ascii_ci(slug, c);
      });
    });
    Dependant d{.routine_id = fm.id,
                .routine_name = fm.display_name,
                .enabled = fm.enabled,
                .effect = degrades ? DependencyEffect::kDegrades : DependencyEffect::kPauses,
                .tools = {}};
    // A tool that belongs to no toolkit gives an empty slug and is left out.
    for (const auto& tool : fm.tools)
      if (auto slug = toolkit_of(tool); !slug.empty() && is_this(slug)) d.tools.push_back(tool);
    out.push_back(std::move(d));
  }
  return out;
}

Result<std::vector<std::string>> set_connector_chat_enabled(const std::string& toolkit,
                                                            bool enabled) {
  // The spelling is not folded here, unlike in set_connector_limit, and what passes is stored as
  // given.
  if (!vellumio::connectors::toolkit_catalog(toolkit))
    return fail("Unknown connector: {}", toolkit);
  std::vector<std::string> list;
  VL_TRY(settings::update_settings([&](settings::AppSettings& s) -> Status {
    auto& chat = s.connectors_enabled_in_chat;
    // Erasing before appending keeps the toolkit from being listed twice and moves a re-enabled
    // one to the end: with A, b, C stored, enabling B gives A, C, B, and disabling it gives A, C.
    std::erase_if(chat, [&](const std::string& e) { return text::equals_ascii_ci(e, toolkit); });
    if (enabled) chat.push_back(toolkit);
    list = chat;
    return {};
  }));
  return list;
}

Result<std::vector<ConnectorLimit>> set_connector_limit(const std::string& toolkit,
                                                        const std::string& key, bool enabled) {
  // The folded slug is also the key of the stored map, so calls that differ only in letter case
  // change the same entry.
  const std::string slug = text::to_upper_full(toolkit);
  const ToolkitDef* def = vellumio::connectors::toolkit_catalog(slug);
  if (!def) return fail("Unknown connector: {}", toolkit);
  auto limit = std::ranges::find(def->limits, key, &vellumio::connectors::ConnectorLimitDef::key);
  // Must come before the update, whose callback reads the default through `limit`.
  if (limit == def->limits.end()) return fail("{} has no limit called {}", def->display_name, key);

  settings::ConnectorLimits stored;
  VL_TRY(settings::update_settings([&](settings::AppSettings& s) -> Status {
    // Only a choice that differs from the default is kept, and only non-empty inner maps.
    auto& inner = s.connector_limits[slug];
    // For a limit that is on by default, switching it off stores false and switching it on again
    // removes the key, after which the limit follows its default.
    if (enabled == limit->default_enabled)
      inner.erase(key);
    else
      inner[key] = enabled;
    // The lookup above creates an empty map for a toolkit that had none, so this also cleans up
    // when there was nothing to store. `inner` refers into the erased entry and must not be used
    // afterwards.
    if (inner.empty()) s.connector_limits.erase(slug);
    stored = s.connector_limits;
    return {};
  }));

  // Computed from the copy taken during the update rather than from a second read, which could
  // already include another change.
  return connector_limits(*def, vellumio::connectors::active_connector_limits(stored, slug));
}

std::optional<ConnectorUsage> connector_usage(app::App& app) {
  auto service = app.try_get<ConnectorsService>();
  // No service gives the same answer as no quota recorded yet.
  if (!service) return std::nullopt;
  return service->last_usage();
}

void register_connector_settings_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("set_connector_chat_enabled", {"toolkit", "enabled"},
                                 [](std::string toolkit, bool enabled) {
                                   return set_connector_chat_enabled(toolkit, enabled);
                                 }));
  registry.add(
      app::sync_command("connectors_enabled_in_chat", {}, []() -> Result<std::vector<std::string>> {
        // Returned as stored, without matching the entries against the catalogue or the connected
        // toolkits.
        return settings::get_settings().connectors_enabled_in_chat;
      }));
  registry.add(app::sync_command(
      "connector_usage", {},
      [](app::App& app) -> Result<std::optional<ConnectorUsage>> { return connector_usage(app); }));
  registry.add(app::sync_command("connector_dependants", {},
                                 [](app::App& app) -> Result<std::vector<ConnectorDependants>> {
                                   return connector_dependants(app);
                                 }));
  registry.add(app::sync_command("set_connector_limit", {"toolkit", "key", "enabled"},
                                 [](std::string toolkit, std::string key, bool enabled) {
                                   return set_connector_limit(toolkit, key, enabled);
                                 }));
}

}  // namespace vellumio::commands::connectors
