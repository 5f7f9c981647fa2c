// The front-end commands that read the settings record or change one setting: the plain
// setters (one table of descriptors), the provider setters, the model, token-estimate and
// vocabulary commands, the whole record in its front-end form, and the log level.
//
// Every change goes through settings::update, so concurrent commands never lose each other's
// change.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}
namespace vellumio::platform {
class WindowList;
struct RunningApp;
}  // namespace vellumio::platform

namespace vellumio::commands {

// The answer of a switch of the keyboard backend.
struct ImplementationChangeResult {
  bool success = true;
  std::vector<std::string> reset_bindings;
};
VELLUMIO_WIRE_RECORD(ImplementationChangeResult, success, reset_bindings)
VELLUMIO_WIRE_NOTES(ImplementationChangeResult,
                    {"reset_bindings",
                     " List of binding IDs that were reset to defaults due to incompatibility"})

// The front-end view of the six routing fields of app-aware dictation.
struct DictationRoutingSettings {
  bool enabled = false;
  std::map<std::string, std::string> surface_routes;
  std::map<std::string, std::string> app_surface_overrides;
  std::map<std::string, std::string> domain_surface_overrides;
  std::map<std::string, std::string> surface_themes;
  std::map<std::string, std::string> app_themes;
};
VELLUMIO_WIRE_RECORD(DictationRoutingSettings, enabled, surface_routes, app_surface_overrides,
                     domain_surface_overrides, surface_themes, app_themes)

// Registers every command of this family.
void register_settings_commands(app::CommandRegistry& registry);

void register_plain_setting_commands(app::CommandRegistry& registry);
void register_provider_setting_commands(app::CommandRegistry& registry);
void register_model_setting_commands(app::CommandRegistry& registry);
void register_harness_and_model_commands(app::CommandRegistry& registry);
void register_shortcut_commands(app::CommandRegistry& registry);
void register_side_effect_setting_commands(app::CommandRegistry& registry);
void register_dictation_routing_commands(app::CommandRegistry& registry);
// The telemetry mode, front-end error reports and product events.
void register_telemetry_commands(app::CommandRegistry& registry);

// Tokens one call to the managed cloud is expected to use. "llm" (exactly): the characters
// divided by four, rounded up (0 without a count). Anything else is speech to text: the
// duration in minutes × 150 × 1.3 in 64-bit floating point, rounded up and saturated at the
// largest unsigned 64-bit value; 0 without a positive duration.
std::uint64_t estimate_cloud_tokens(std::string_view operation,
                                    std::optional<std::uint64_t> input_chars,
                                    std::optional<double> duration_secs);

// The applications with a window open: the first window of each executable file name, sorted
// by the full lower-case form of their names (stable).
std::vector<platform::RunningApp> running_apps(platform::WindowList& windows);

}  // namespace vellumio::commands
