/*
 * Registers and unregisters single bindings with the global-shortcut plugin and turns its
 * callbacks into calls of handle_shortcut_event. No record of registrations is kept here: the
 * plugin holds them, keyed by the parsed combination, and the binding's text is parsed again for
 * unregistering. A caller must therefore unregister with the text it registered, before a new one
 * takes its place. The start-up loop and the cancel pair both go through the same two functions,
 * so checks, log lines and error texts are the same on each path.
 */
#include "shortcut/deskshell.h"

#include "app_handle/app.h"
#include "platform/global_shortcuts/global_shortcuts.h"
#include "settings/store.h"
#include "shortcut/log_target.h"

namespace vellumio::shortcut {
namespace {

// Start-up always manages a plugin (X11 or the fake); an App without one refuses like a plugin
// that cannot register anything.
Result<std::shared_ptr<platform::GlobalShortcuts>> plugin(app::App& app) {
  auto p = app.try_get<platform::GlobalShortcuts>();
  if (!p) return fail("the global-shortcut plugin is not available");
  return p;
}

// `log_form` needs one `{}` for the message; it arrives as a run-time value, hence fmt::runtime.
// The message is logged before it is moved into the returned error.
Status logged(std::string message, std::string_view log_form, bool as_warning = false) {
  if (as_warning) {
    log::warn(kShortcutLog, fmt::runtime(log_form), message);
  } else {
    log::error(kShortcutLog, fmt::runtime(log_form), message);
  }
  return fail(Error(std::move(message)));
}

}  // namespace

Status register_deskshell_shortcut(app::App& app, const ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  if (auto v = validate_shortcut(text); !v) {
    log::warn(kShortcutLog, "register_deskshell_shortcut validation error for binding '{}': {}",
              text, v.error().message());
    return fail(Error(v.error().message()));
  }
  // The validator lets an empty part pass as a main key, so this parse is what finally decides
  // whether the text names a real combination.
  auto parsed = platform::GlobalShortcuts::parse(text);
  if (!parsed)
    return logged(fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error().message()),
                  "register_deskshell_shortcut parse error: {}");
  auto shortcuts = plugin(app);
  if (!shortcuts)
    return logged(
        fmt::format("Couldn't register shortcut '{}': {}", text, shortcuts.error().message()),
        "register_deskshell_shortcut registration error: {}");
  // Compares parsed combinations, not texts or ids: two bindings that parse to equal hotkeys
  // collide, and so does registering one binding twice without unregistering it in between.
  if ((*shortcuts)->is_registered(*parsed))
    return logged(fmt::format("Shortcut '{}' is already in use", text),
                  "register_deskshell_shortcut duplicate error: {}", true);
  // The handler owns copies of the id and the shortcut it was registered for.
  auto handler = [&app, id = binding.id, registered = *parsed](const platform::Hotkey& shortcut,
                                                               bool pressed) {
    if (shortcut != registered) return;
    // Passes on the plugin's own text form of the hotkey, which may be spelled differently from
    // the stored `current_binding`. The handler holds `app` by reference, so the App must outlive
    // the registration.
    handle_shortcut_event(app, id, platform::GlobalShortcuts::text_form(shortcut), pressed);
  };
  if (auto r = (*shortcuts)->register_shortcut(*parsed, handler); !r)
    return logged(fmt::format("Couldn't register shortcut '{}': {}", text, r.error().message()),
                  "register_deskshell_shortcut registration error: {}");
  return {};
}

Status unregister_deskshell_shortcut(app::App& app, const ShortcutBinding& binding) {
  const std::string& text = binding.current_binding;
  auto parsed = platform::GlobalShortcuts::parse(text);
  if (!parsed)
    return logged(fmt::format("Failed to parse shortcut '{}' for unregistration: {}", text,
                              parsed.error().message()),
                  "unregister_deskshell_shortcut parse error: {}");
  auto shortcuts = plugin(app);
  // A missing plugin is folded into the same Status as a refusal by the plugin, so both end in the
  // one log line and error text below.
  Status r =
      shortcuts ? (*shortcuts)->unregister_shortcut(*parsed) : Status(fail(shortcuts.error()));
  if (!r)
    return logged(fmt::format("Failed to unregister shortcut '{}': {}", text, r.error().message()),
                  "unregister_deskshell_shortcut error: {}");
  return {};
}

void register_deskshell_shortcuts(app::App& app) {
  for_each_startup_binding([&](const ShortcutBinding& binding) {
    // A refused binding does not stop the ones after it. The refusal has been logged with its text
    // already; this line adds the binding id.
    if (auto r = register_deskshell_shortcut(app, binding); !r)
      log::warn(kShortcutLog, "Failed to register shortcut {} during init: {}", binding.id,
                r.error().message());
  });
}

namespace deskshell {

void register_cancel_shortcut(app::App& app) {
  // The map is kept in a local so that the iterator found in it stays valid until the registration
  // is done.
  settings::BindingMap bindings = settings::get_settings().bindings;
  auto cancel = bindings.find(std::string(kCancelBindingId));
  if (cancel == bindings.end()) return;
  if (auto r = register_deskshell_shortcut(app, cancel->second); !r)
    log::error(kShortcutLog, "Failed to register cancel shortcut: {}", r.error().message());
}

void unregister_cancel_shortcut(app::App& app) {
  settings::BindingMap bindings = settings::get_settings().bindings;
  auto cancel = bindings.find(std::string(kCancelBindingId));
  if (cancel == bindings.end()) return;
  (void)unregister_deskshell_shortcut(app, cancel->second);
}

}  // namespace deskshell

}  // namespace vellumio::shortcut
