// The whole record for the front-end (current and default) and the log level, which also
// moves the log file's level at once.
#include "app/command.h"
#include "commands/settings/arg_codecs.h"
#include "commands/settings/settings_commands.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

// The record's front-end JSON, written straight into the answer's bytes.
app::RawJson frontend_form(const settings::AppSettings& s) {
  app::RawJson answer;
  answer.text.reserve(128);
  s.serialize(answer.text);
  return answer;
}

}  // namespace

void register_settings_commands(app::CommandRegistry& registry) {
  register_plain_setting_commands(registry);
  register_provider_setting_commands(registry);
  register_model_setting_commands(registry);
  register_harness_and_model_commands(registry);
  register_shortcut_commands(registry);
  register_side_effect_setting_commands(registry);
  register_dictation_routing_commands(registry);

  // API keys are answered as the record holds them: the front-end's settings pages show them.
  registry.add(app::sync_command("get_app_settings", {}, []() -> Result<app::RawJson> {
    return frontend_form(settings::get_settings());
  }));
  registry.add(app::sync_command("get_default_settings", {}, []() -> Result<app::RawJson> {
    return frontend_form(settings::get_default_settings());
  }));

  // The running level first, so the very next record is filtered by it; then the stored one.
  registry.add(
      app::sync_command("set_log_level", {"level"}, [](settings::LogLevel level) -> Status {
        // The file's level: trace (ordinal 0) gives 5 ... error (4) gives 1.
        log::FILE_LOG_LEVEL.store(static_cast<std::uint8_t>(5 - static_cast<int>(level)));
        settings::update([&](settings::AppSettings& s) { s.log_level = level; });
        return {};
      }));
  register_telemetry_commands(registry);
}

}  // namespace vellumio::commands
