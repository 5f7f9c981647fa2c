// The setting commands that do more than store a decoded value: enumerations given as free text
// (an unknown text is refused with the list of wire names), and the settings whose change
// acts on the running program (autostart entry, overlay position, post-process shortcut,
// consent notice and tray language, interface zoom).
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "commands/settings/setting_checks.h"
#include "commands/settings/settings_commands.h"
#include "platform/autostart.h"
#include "settings/store.h"
#include "shortcut/bindings.h"
#include "shortcut/log_target.h"
#include "tray/tray.h"
#include "util/log.h"
#include "util/text.h"
#include "window/window_events.h"

namespace vellumio::commands {
namespace {

using settings::AppSettings;

using shortcut::kShortcutLog;
constexpr std::string_view kPostProcessBinding = "transcribe_with_post_process";

// An enumeration given as text takes exactly one of its wire names; any other text is refused
// with the list, so that a typo never turns silently into the default.
template <class E>
void add_text_setting(app::CommandRegistry& registry, std::string_view command,
                      std::string_view arg_key, std::string_view what, E AppSettings::*field,
                      void (*extra)(app::App&) = nullptr) {
  registry.add(app::sync_command(std::string(command), {std::string(arg_key)},
                                 [what, field, extra](app::App& app, std::string text) -> Status {
                                   const E value = VL_TRY(checks::enum_value<E>(what, text));
                                   settings::update([&](AppSettings& s) { s.*field = value; });
                                   if (extra) extra(app);
                                   return {};
                                 }));
}

// The notice is a default one when, trimmed, it is one of the default texts byte for byte.
bool is_default_notice(std::string_view notice) {
  const std::string_view trimmed = text::trim(notice);
  for (std::string_view code : settings::kConsentNoticeLanguages)
    if (trimmed == settings::consent_notice_for_language(code)) return true;
  return false;
}

}  // namespace

void register_side_effect_setting_commands(app::CommandRegistry& registry) {
  using namespace settings;
  add_text_setting(registry, "change_sound_theme_setting", "theme", "sound_theme",
                   &AppSettings::sound_theme);
  add_text_setting(registry, "change_paste_method_setting", "method", "paste_method",
                   &AppSettings::paste_method);
  add_text_setting(registry, "change_typing_tool_setting", "tool", "typing_tool",
                   &AppSettings::typing_tool);
  add_text_setting(registry, "change_clipboard_handling_setting", "handling", "clipboard_handling",
                   &AppSettings::clipboard_handling);
  add_text_setting(registry, "change_auto_submit_key_setting", "key", "auto_submit_key",
                   &AppSettings::auto_submit_key);
  add_text_setting(registry, "change_overlay_position_setting", "position", "overlay_position",
                   &AppSettings::overlay_position,
                   [](app::App& app) { tray::position_recording_overlay(app); });

  registry.add(app::sync_command(
      "change_autostart_setting", {"enabled"}, [](app::App& app, bool enabled) -> Status {
        // The system entry first: a switch left on while no entry was written would promise a
        // start at login that never comes. The stored choice changes only with the entry.
        if (auto autostart = app.try_get<platform::Autostart>()) {
          if (auto r = autostart->set_enabled(enabled); !r) {
            auto entry = platform::autostart_entry_path();
            std::string folder = entry ? entry->parent_path().string() : std::string("autostart");
            log::warn(kShortcutLog, "[settings] autostart entry not {}: {}",
                      enabled ? "written" : "removed", r.error().full_message());
            return fail(
                "Failed to turn {} Launch on Startup: {}. Make sure {} can be written, then "
                "try again.",
                enabled ? "on" : "off", r.error().full_message(), folder);
          }
        }
        settings::update([&](AppSettings& s) { s.autostart_enabled = enabled; });
        json::OrderedJson payload;
        payload["setting"] = "autostart_enabled";
        payload["value"] = enabled;
        app.emit("settings-changed", payload);
        return {};
      }));

  // The flag is stored before the shortcut is (un)registered: a refused registration answers
  // the backend's error with the flag left on.
  registry.add(app::sync_command(
      "change_post_process_enabled_setting", {"enabled"},
      [](app::App& app, bool enabled) -> Status {
        std::optional<shortcut::ShortcutBinding> binding;
        settings::update([&](AppSettings& s) {
          if (auto it = s.bindings.find(std::string(kPostProcessBinding)); it != s.bindings.end())
            binding = it->second;
          s.post_process_enabled = enabled;
        });
        if (!binding) return {};
        if (enabled) {
          if (auto r = shortcut::register_binding(app, *binding); !r) {
            log::error(kShortcutLog, "Failed to register post-process shortcut on enable: {}",
                       r.error().message());
            return fail(Error(r.error().message()));
          }
        } else if (auto r = shortcut::unregister_binding(app, *binding); !r) {
          log::warn(kShortcutLog, "Failed to unregister post-process shortcut on disable: {}",
                    r.error().message());
        }
        return {};
      }));

  registry.add(app::sync_command("change_app_language_setting", {"language"},
                                 [](app::App& app, std::string language) -> Status {
                                   VL_TRY(checks::interface_language("app_language", language));
                                   settings::update([&](AppSettings& s) {
                                     s.app_language = language;
                                     // A notice the user wrote is never replaced.
                                     if (is_default_notice(s.consent_notice_message))
                                       s.consent_notice_message =
                                           settings::consent_notice_for_language(language);
                                   });
                                   tray::refresh_tray_menu(app, language);
                                   return {};
                                 }));

  registry.add(app::sync_command("change_ui_zoom_setting", {"zoom"},
                                 [](app::App& app, double zoom) -> Status {
                                   const double z = window::normalise_zoom(zoom);
                                   settings::update([&](AppSettings& s) { s.ui_zoom = z; });
                                   window::apply_ui_zoom(app);
                                   return {};
                                 }));
}

}  // namespace vellumio::commands
