// The telemetry mode, the front-end's error reports and its product events. Each answers at
// once: nothing here waits for the network.
#include "commands/settings/telemetry_commands.h"

#include "app/command.h"
#include "commands/settings/arg_codecs.h"
#include "commands/settings/settings_commands.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "telemetry/analytics.h"

namespace vellumio::commands {
namespace {

uint8_t mode_value(settings::TelemetryMode mode) {
  switch (mode) {
    case settings::TelemetryMode::kOff:
      return telemetry::kTelemetryOff;
    case settings::TelemetryMode::kErrorsOnly:
      return telemetry::kTelemetryErrorsOnly;
    case settings::TelemetryMode::kFull:
      return telemetry::kTelemetryFull;
  }
  return telemetry::kTelemetryErrorsOnly;
}

}  // namespace

FrontendErrorReport frontend_error_report(std::string_view source, std::string_view message,
                                          const std::optional<std::string>& stack,
                                          const std::optional<std::string>& url) {
  FrontendErrorReport r{"frontend." + std::string(source), std::string(message)};
  if (url && stack)
    r.text += "\n  at " + *url + "\n" + *stack;
  else if (url)
    r.text += " (at " + *url + ")";
  else if (stack)
    r.text += "\n" + *stack;
  return r;
}

nlohmann::json product_event_attributes(const std::optional<std::string>& attributes_json) {
  if (!attributes_json || attributes_json->empty()) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*attributes_json, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return nlohmann::json::object();
  return parsed;
}

void register_telemetry_commands(app::CommandRegistry& registry) {
  // The running state first, so that events queued from now on already see the new mode; the
  // stored mode is written even when telemetry was never set up.
  registry.add(app::sync_command(
      "set_telemetry_mode", {"mode"}, [](app::App& app, settings::TelemetryMode mode) -> Status {
        if (auto state = app.try_get<telemetry::TelemetryState>())
          state->set_mode(mode_value(mode));
        settings::update([&](settings::AppSettings& s) { s.telemetry_mode = mode; });
        return {};
      }));
  registry.add(app::sync_command("get_telemetry_mode", {}, []() -> Result<std::string> {
    return std::string(settings::wire_name(settings::get_settings().telemetry_mode));
  }));
  // No crash-report client is bound in this program: the report is formed and goes nowhere,
  // and never into the log file (the front-end's texts may hold paths and addresses).
  registry.add(app::sync_command(
      "report_frontend_error", {"source", "message", "stack", "url"},
      [](app::App& app, std::string source, std::string message, std::optional<std::string> stack,
         std::optional<std::string> url) -> Status {
        auto state = app.try_get<telemetry::TelemetryState>();
        if (!state) return {};
        // Formed as a bound client would be handed it; with none bound it goes nowhere.
        (void)frontend_error_report(source, message, stack, url);
        return {};
      }));
  // Whether the event leaves the machine is the analytics switch's business, not this
  // command's.
  registry.add(app::sync_command(
      "track_product_event", {"name", "attributesJson"},
      [](app::App& app, std::string name, std::optional<std::string> attributes_json) -> Status {
        auto state = app.try_get<telemetry::TelemetryState>();
        if (!state) return {};
        telemetry::track_event(*state, name, product_event_attributes(attributes_json));
        return {};
      }));
}

}  // namespace vellumio::commands
