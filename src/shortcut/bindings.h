// The backend-neutral layer of the global shortcuts: the stored bindings, validation for the
// active backend, registering and unregistering one binding with the backend that the stored
// `keyboard_implementation` names, changing a binding's combination, and the one entry point
// both backends call when a registered shortcut is pressed or released.
//
// Nothing here is cached: every call reads the settings store afresh. Errors are texts (the
// outermost message of the Error) that the commands pass on unchanged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::shortcut {

using settings::ShortcutBinding;

// Never registered at start-up or by a backend switch; dictation registers it while it records.
inline constexpr std::string_view kCancelBindingId = "cancel";

// The answer of change_binding: {"success":…,"binding":<binding or null>,"error":<text or
// null>}, in this order, the binding in its front-end form.
struct BindingResponse {
  bool success = false;
  std::optional<ShortcutBinding> binding;
  std::optional<std::string> error;
  std::string to_json() const;
};

// The `bindings` map of the current settings.
settings::BindingMap read_bindings(app::App& app);

// The shell plugin's rules: "Shortcut cannot be empty", "The 'fn' key is not supported by
// Deskshell global shortcuts", "Deskshell shortcuts must include a main key (letter, number,
// F-key, etc.) in addition to modifiers". Any part that is not a modifier word counts as the
// main key here (an empty one too); the plugin's parser judges it later.
Status validate_shortcut(std::string_view text);
// With `is_key_listener`: "Shortcut cannot be empty" for a blank text, else the key hook's
// parser decides ("Invalid shortcut for KeyListener: <parser's message>"). Without it:
// validate_shortcut.
Status validate_key_listener_shortcut(std::string_view text, bool is_key_listener);

// Register or unregister `binding` with the stored backend: deskshell through the shell's
// plugin, key_listener through KeyListenerState ("KeyListenerState not initialized" before
// the key hook was started in this run). The backend's error text is passed on unchanged.
Status register_binding(app::App& app, const ShortcutBinding& binding);
Status unregister_binding(app::App& app, const ShortcutBinding& binding);

// What a backend registers when it starts: every default binding except "cancel", in the
// defaults' order, as stored when stored (read with load_or_create_settings, which adds missing
// defaults first). An unbound one is logged "Shortcut <id> is unbound; nothing to register" at
// debug level and skipped; `fn` gets the others.
void for_each_startup_binding(const std::function<void(const ShortcutBinding&)>& fn);

namespace change_binding {
// Gives binding `id` the combination `text` (kept as passed, not trimmed): unregisters the old
// one, validates and registers the new one, stores it. Errors: "Binding cannot be empty" and
// the validator's message. An id unknown to the settings and the defaults, or a refused
// registration, answer success false with the message.
Result<BindingResponse> body(app::App& app, std::string_view id, std::string_view text);
}  // namespace change_binding

// Where a fired shortcut goes once the press filter let it through: the dictation coordinator
// takes this over (managed state). Called on the backend's event thread.
struct ShortcutEventHook {
  std::function<void(app::App& app, const std::string& binding_id, const std::string& shortcut,
                     bool pressed)>
      on_event;
};

// Called by both backends for every press and release of a registered shortcut. A press within
// 49 ms of the previous press of any binding is dropped ("Debounced key-repeat for '<id>' in
// handler"); releases are never dropped. What passes goes to the managed ShortcutEventHook.
void handle_shortcut_event(app::App& app, std::string_view binding_id, std::string_view shortcut,
                           bool pressed);

}  // namespace vellumio::shortcut
