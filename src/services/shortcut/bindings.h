// The backend-neutral layer of the global shortcuts: the stored bindings, validation for the
// active backend, registering and unregistering one binding with the backend that the stored
// `keyboard_implementation` names, changing a binding's combination, and the one entry point
// both backends call when a registered shortcut is pressed or released.
//
// Nothing here is cached: every call reads the settings store afresh. Errors are texts (the
// outermost message of the Error) that the commands pass on unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::shortcut {

using settings::ShortcutBinding;

// Never registered at start-up or by a backend switch; dictation registers it while it records.
inline constexpr std::string_view kCancelBindingId = "cancel";

// The bindings whose presses and releases go to the dictation coordinator.
bool is_dictation_binding(std::string_view binding_id);

// The answer of change_binding, the binding in its front-end form.
struct BindingResponse {
  bool success = false;
  std::optional<ShortcutBinding> binding;
  std::optional<std::string> error;
};
VELLUMIO_WIRE_RECORD(BindingResponse, success, binding, error)

// The `bindings` map of the current settings.
settings::BindingMap read_bindings(app::App& app);

// The shell plugin's rules: "Shortcut cannot be empty", "The 'fn' key is not supported by
// Deskshell global shortcuts", "Deskshell shortcuts must include a main key (letter, number,
// F-key, etc.) in addition to modifiers". Any part that is not a modifier word counts as the
// main key here (an empty one too); the plugin's parser judges it later.
Status validate_shortcut(std::string_view text);
// With `is_key_listener`: "Shortcut cannot be empty" for a blank text, else the key hook's
// parser decides on the untrimmed text ("Invalid shortcut for KeyListener: <parser's
// message>"). Without it: validate_shortcut.
Status validate_shortcut_for_backend(std::string_view text, bool is_key_listener);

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

// The last press of any binding of either backend, as milliseconds since the Unix epoch by the
// wall clock (0 before the first press). One per program (managed state, made on first use);
// tests manage one over a fake clock first.
class LastPressStamp {
 public:
  explicit LastPressStamp(const Clock& clock = SystemClock::instance()) : clock_(clock) {}
  // Exchanges the current time into the stamp; the milliseconds since the previous press, 0
  // when the clock reads earlier than it (or earlier than the epoch).
  std::uint64_t exchange_now();

 private:
  const Clock& clock_;
  std::atomic<std::uint64_t> last_ms_{0};
};

// The actions of the bindings that are not dictation bindings (the action table's `start` and
// `stop`). Managed state, connected at start-up; handle_shortcut_event reaches the table only
// through it, so that the actions, which register the cancel shortcut here, and this layer do
// not depend on each other.
struct BindingActions {
  // Whether the table has an action for the id.
  std::function<bool(std::string_view binding_id)> contains;
  // The action's start (a press) or stop (a release), with the binding id and the shortcut
  // text, on the calling thread.
  std::function<void(app::App& app, std::string_view binding_id, std::string_view shortcut,
                     bool start)>
      run;
};

// Called by both backends for every press and release of a registered shortcut, on their event
// thread. A press within 49 ms of the previous press of any binding is dropped ("Debounced
// key-repeat for '<id>' in handler"); releases are never dropped. The four dictation bindings
// go to the coordinator with the `push_to_talk` setting; "cancel" runs its action only on a
// press while a dictation records; every other binding runs its action's start on a press and
// stop on a release.
void handle_shortcut_event(app::App& app, std::string_view binding_id, std::string_view shortcut,
                           bool pressed);

}  // namespace vellumio::shortcut
