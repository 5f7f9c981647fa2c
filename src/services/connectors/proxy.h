// Runs one connector tool through the product's cloud for the agent's tool executor, after
// narrowing mail searches to the user's limits, and keeps the quota the cloud reports.
//
// A tool call never fails as an error: every outcome is a success flag and a text worded for
// the language model, several of which tell it whether to retry.
//
// Thread-safe: calls may run at once; they share only the service's client and its last-usage
// slot. The settings and the access token are read afresh on every call.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::connectors {

struct ConnectorToolResult {
  bool successful = false;
  std::string text;

  bool operator==(const ConnectorToolResult&) const = default;
};

// The search limits of a Gmail or Outlook tool applied to its arguments: the "query" field
// (else "q") of an object gets "after:<date 90 days before now, %Y/%m/%d UTC>" when
// `recent_only` is in force and "-label:Personal" when `skip_personal` is, after the text it
// already holds. Every other call's arguments stay as they are.
void apply_connector_limits(std::string_view tool_slug, nlohmann::json& arguments,
                            const settings::ConnectorLimits& limits, Clock::Wall now);

// Runs `tool_slug` with `arguments` (limits applied with the stored settings and `clock`'s
// time) as POST "/api/connectors/execute" {"tool", "arguments"} with the account's token, and
// records the usage a 2xx answer reports in the connectors service.
ConnectorToolResult execute_connector_tool(app::App& app, std::string_view tool_slug,
                                           nlohmann::json arguments,
                                           const Clock& clock = SystemClock::instance());

}  // namespace vellumio::connectors
