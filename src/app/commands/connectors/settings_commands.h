// The front-end's connector settings commands: which toolkits the chat agent may use, the
// quota the cloud reported last, which routines depend on each connector, and the per-toolkit
// limits. None of them asks the cloud anything; the settings record is changed only through
// its locked read-change-write.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/toolkits.h"
#include "connectors/usage.h"
#include "routines/definition.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::connectors {

// A toolkit limit and whether it is in force.
struct ConnectorLimit {
  std::string key;
  std::string label;
  std::string description;
  bool enabled = false;
  bool operator==(const ConnectorLimit&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorLimit, key, label, description, enabled)

// How a routine fares if the connector goes away: "pauses" when it reaches no other connected
// account, "degrades" when it still reaches another one.
enum class DependencyEffect { kPauses, kDegrades };
VELLUMIO_WIRE_WORDS(DependencyEffect, "pauses", "degrades")
VELLUMIO_WIRE_NOTES(DependencyEffect,
                    {"pauses",
                     " The connector was the routine's only connected account: with nothing left "
                     "to reach it stops, rather than running and failing every time."},
                    {"degrades",
                     " The routine reaches other accounts too; it still runs, without what the "
                     "connector did for it."})
constexpr std::string_view dependency_effect_name(DependencyEffect effect) {
  return wire::word_of(effect);
}

// A routine that uses a connector.
struct Dependant {
  std::string routine_id;
  std::string routine_name;
  bool enabled = true;
  DependencyEffect effect = DependencyEffect::kPauses;
  // The routine's tool slugs of this connector, in the routine's order, repeats kept.
  std::vector<std::string> tools;
  bool operator==(const Dependant&) const = default;
};
VELLUMIO_WIRE_RECORD(Dependant, routine_id, routine_name, enabled, effect, tools)
VELLUMIO_WIRE_NOTES(Dependant, {"tools", " Which of this routine's tools come from the connector."})

// One toolkit's dependants, for the index of every catalogue toolkit.
struct ConnectorDependants {
  std::string toolkit;
  std::vector<Dependant> dependants;
  bool operator==(const ConnectorDependants&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorDependants, toolkit, dependants)

// The routines (in their given order) whose tools need `toolkit`, compared without ASCII
// letter case; `connected` names the toolkits currently connected.
std::vector<Dependant> dependants_for_toolkit(std::span<const routines::Routine> routines,
                                              std::string_view toolkit,
                                              std::span<const std::string> connected);

// One ConnectorLimit per limit of `toolkit`, in table order, on when its key is `in_force`.
std::vector<ConnectorLimit> connector_limits(const vellumio::connectors::ToolkitDef& toolkit,
                                             std::span<const std::string> in_force);
// The routines of the signed-in user's vault; none when the scope cannot be resolved.
std::vector<routines::Routine> scope_routines();

// "Unknown connector: <toolkit>" unless `toolkit` is a catalogue slug exactly. Removes every
// entry equal to it without ASCII case and, when `enabled`, appends it: the new list.
Result<std::vector<std::string>> set_connector_chat_enabled(const std::string& toolkit,
                                                            bool enabled);
// The limits of `toolkit` (any letter case) after storing `enabled` for `key` as a deviation
// from the limit's default. "Unknown connector: <toolkit>"; "<display name> has no limit
// called <key>".
Result<std::vector<ConnectorLimit>> set_connector_limit(const std::string& toolkit,
                                                        const std::string& key, bool enabled);
// The quota the connectors service recorded last; none before the first reporting tool call.
std::optional<vellumio::connectors::ConnectorUsage> connector_usage(app::App& app);

// set_connector_chat_enabled, connectors_enabled_in_chat, connector_usage, connector_dependants,
// set_connector_limit (all synchronous).
void register_connector_settings_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::connectors
