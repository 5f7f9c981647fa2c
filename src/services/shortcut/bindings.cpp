/*
 * Checks shortcut combinations, registers them with one of two keyboard backends and routes their
 * key events. Registering and unregistering both pick the backend from the settings at the time of
 * the call. A changed binding is checked for conflicts, its old combination is let go, and the new
 * one is saved only after it has been registered. Key events first pass a repeat filter that all
 * bindings share through one LastPressStamp held by the app, then go to the transcription
 * coordinator or to the BindingActions table.
 */
#include "shortcut/bindings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "managers/audio.h"
#include "platform/hotkey.h"
#include "settings/store.h"
#include "shortcut/deskshell.h"
#include "shortcut/key_listener.h"
#include "shortcut/log_target.h"
#include "transcription_coordinator/coordinator.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::shortcut {
namespace {

using settings::KeyboardImplementation;

// The modifier words of the shell plugin's rules.
constexpr std::array<std::string_view, 11> kDeskshellModifiers{
    "alt",   "cmd",     "win",     "ctrl",    "meta",   "shift",
    "super", "control", "command", "windows", "option",
};

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// Events of these ids go to the transcription coordinator and never reach the BindingActions
// table.
constexpr std::array<std::string_view, 4> kDictationBindings{
    "transcribe", "transcribe_with_post_process", "action_dictation", "quick_ask_dictate"};

// Presses closer than this to the previous one are key repeat.
constexpr std::uint64_t kRepeatWindowMs = 49;

std::shared_ptr<LastPressStamp> last_press_stamp(app::App& app) {
  if (auto stamp = app.try_get<LastPressStamp>()) return stamp;
  // Two first presses at once: one stamp is kept and both use it.
  app.manage(std::make_shared<LastPressStamp>());
  // Read back instead of returning the new object, since the app may have kept the stamp of
  // another thread.
  return app.try_get<LastPressStamp>();
}

// Without a recording manager this is false, so a cancel press then does nothing.
bool dictation_recording(app::App& app) {
  auto recording = app.try_get<managers::AudioRecordingManager>();
  return recording && recording->is_recording();
}

}  // namespace

bool is_dictation_binding(std::string_view binding_id) {
  return std::ranges::find(kDictationBindings, binding_id) != kDictationBindings.end();
}

// Gives the milliseconds since the previous call, or 0 when the clock stood still or went back.
// Every call stores its time, even for a press that is then dropped, so a held key repeating every
// 30 ms keeps measuring 30 and stays filtered however long it is held.
std::uint64_t LastPressStamp::exchange_now() {
  auto since = clock_.wall_now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const std::uint64_t now = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  const std::uint64_t previous = last_ms_.exchange(now);
  return now > previous ? now - previous : 0;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(BindingResponse);

settings::BindingMap read_bindings(app::App&) { return settings::get_settings().bindings; }

// Splits at "+" and needs at least one part outside the modifier list: "Ctrl + Shift" fails,
// "ctrl+shift+d" passes because of "d".
Status validate_shortcut(std::string_view text) {
  if (is_blank(text)) return fail("Shortcut cannot be empty");
  bool only_modifiers = true;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string part = text::ascii_lower(text::trim(text.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    // After the last part `start` goes one past the size, which ends the loop. Stopping at the
    // size itself would run it once more with an empty part, and that would count as a main key
    // and let "ctrl+shift" through.
    start = plus == std::string_view::npos ? text.size() + 1 : plus + 1;
    // Refused wherever it stands, even beside a main key, and before the modifier rule is applied.
    if (part == "fn" || part == "function")
      return fail("The 'fn' key is not supported by Deskshell global shortcuts");
    if (std::ranges::find(kDeskshellModifiers, part) == kDeskshellModifiers.end())
      only_modifiers = false;
  }
  if (only_modifiers)
    return fail(
        "Deskshell shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
        "modifiers");
  return {};
}

// The KeyListener side has no modifier or "fn" rule here; its hotkey parser alone decides what is
// valid.
Status validate_shortcut_for_backend(std::string_view text, bool is_key_listener) {
  if (!is_key_listener) return validate_shortcut(text);
  if (is_blank(text)) return fail("Shortcut cannot be empty");
  if (auto parsed = platform::parse_hotkey(text); !parsed)
    return fail("Invalid shortcut for KeyListener: {}", parsed.error().message());
  return {};
}

// The backend is read from the settings on each call, so a binding must be unregistered while the
// setting still names the backend that registered it.
Status register_binding(app::App& app, const ShortcutBinding& binding) {
  if (settings::get_settings().keyboard_implementation == KeyboardImplementation::kKeyListener) {
    auto state = app.try_get<KeyListenerState>();
    if (!state) return fail("KeyListenerState not initialized");
    return register_key_listener_shortcut(*state, binding);
  }
  return register_deskshell_shortcut(app, binding);
}

// KeyListener finds the shortcut by id alone, while Deskshell gets the whole binding, so callers
// must pass the one holding the old combination.
Status unregister_binding(app::App& app, const ShortcutBinding& binding) {
  if (settings::get_settings().keyboard_implementation == KeyboardImplementation::kKeyListener) {
    auto state = app.try_get<KeyListenerState>();
    if (!state) return fail("KeyListenerState not initialized");
    return unregister_key_listener_shortcut(*state, binding.id);
  }
  return unregister_deskshell_shortcut(app, binding);
}

// Walks the default ids, so a stored binding whose id has no default is not visited, and a default
// missing from the settings is used as it is. Both maps are local copies, which keeps the
// reference given to `fn` valid even if `fn` changes the settings.
void for_each_startup_binding(const std::function<void(const ShortcutBinding&)>& fn) {
  settings::BindingMap defaults = settings::get_default_settings().bindings;
  settings::AppSettings s = settings::load_or_create_settings();
  for (const auto& [id, default_binding] : defaults) {
    // Cancel is left out because it is not meant to hold its combination while nothing records.
    if (id == kCancelBindingId) continue;
    auto stored = s.bindings.find(id);
    const ShortcutBinding& binding = stored != s.bindings.end() ? stored->second : default_binding;
    if (is_blank(binding.current_binding)) {
      log::debug(kShortcutLog, "Shortcut {} is unbound; nothing to register", id);
      continue;
    }
    fn(binding);
  }
}

namespace change_binding {
namespace {

// The keys of a combination as a set: letter case, spaces and the order of the keys do not
// change which keys it takes ("Alt + Ctrl+N" is "ctrl+alt+n").
std::vector<std::string> combination_keys(std::string_view text) {
  std::vector<std::string> keys;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c == '+') {
      keys.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next key is
      // collected.
      current.clear();
      continue;
    }
    current.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
  }
  keys.push_back(std::move(current));
  // Sorting makes the order irrelevant: "Alt + Ctrl+N" and "ctrl+alt+n" both become "alt", "ctrl",
  // "n".
  std::ranges::sort(keys);
  return keys;
}

bool same_combination(std::string_view a, std::string_view b) {
  return combination_keys(a) == combination_keys(b);
}

}  // namespace

// Blank text, a conflict or an invalid combination comes back as an error; an unknown id or a
// failed registration comes back as a response with success false and a message.
Result<BindingResponse> body(app::App& app, std::string_view id, std::string_view text) {
  if (is_blank(text)) return fail("Binding cannot be empty");
  settings::AppSettings s = settings::get_settings();
  const std::string key(id);
  ShortcutBinding binding;
  if (auto it = s.bindings.find(key); it != s.bindings.end()) {
    binding = it->second;
  } else {
    settings::BindingMap defaults = settings::get_default_settings().bindings;
    auto d = defaults.find(key);
    if (d == defaults.end()) {
      std::string message = fmt::format("Binding with id '{}' not found in defaults", id);
      log::warn(kShortcutLog, "change_binding error: {}", message);
      return BindingResponse{false, std::nullopt, message};
    }
    log::warn(kShortcutLog, "Binding '{}' not found in settings, creating from defaults", id);
    binding = d->second;
  }

  // One combination starts one action: a combination another binding holds is refused, naming
  // that binding, before the old one is let go.
  for (const auto& [other_id, other] : s.bindings) {
    // The binding itself is skipped, so entering its present combination again is no conflict.
    // Unbound entries hold no keys and cannot conflict.
    if (other_id == key || is_blank(other.current_binding)) continue;
    if (same_combination(other.current_binding, text))
      return fail("{} is already the shortcut of {}; choose another one or change that one first",
                  text, other.name.empty() ? other_id : other.name);
  }

  // The cancel binding lives only while a dictation records: store the text, register nothing.
  if (id == kCancelBindingId && s.bindings.contains(key)) {
    ShortcutBinding updated;
    settings::update([&](settings::AppSettings& current) {
      auto& stored = current.bindings[key];
      // The lookup creates an empty entry if the binding has vanished since the snapshot was read;
      // the empty id shows this, and the entry is then filled from the snapshot's binding.
      if (stored.id.empty()) stored = binding;
      stored.current_binding = std::string(text);
      updated = stored;
    });
    return BindingResponse{true, updated, std::nullopt};
  }

  // Uses `binding`, which still carries the old combination. A failure is only logged, so a
  // binding that was never registered, such as an unbound one, can still be given a combination.
  if (auto s_un = unregister_binding(app, binding); !s_un)
    log::error(kShortcutLog, "change_binding error: {}",
               fmt::format("Failed to unregister shortcut: {}", s_un.error().message()));

  const bool key_listener = s.keyboard_implementation == KeyboardImplementation::kKeyListener;
  if (auto v = validate_shortcut_for_backend(text, key_listener); !v) {
    log::warn(kShortcutLog, "change_binding validation error: {}", v.error().message());
    return fail(Error(v.error().message()));
  }

  ShortcutBinding updated = binding;
  updated.current_binding = std::string(text);
  // A failure returns before the update below, so a combination that could not be registered is
  // not stored.
  if (auto r = register_binding(app, updated); !r) {
    std::string message = fmt::format("Failed to register shortcut: {}", r.error().message());
    log::error(kShortcutLog, "change_binding error: {}", message);
    return BindingResponse{false, std::nullopt, message};
  }
  // Writes this one entry into the settings as they are now; saving the snapshot `s` would undo
  // changes made since it was read.
  settings::update([&](settings::AppSettings& current) { current.bindings[key] = updated; });
  return BindingResponse{true, updated, std::nullopt};
}

}  // namespace change_binding

// Only presses touch the stamp, so a release is never dropped and does not shorten the next gap. A
// gap of 49 ms is dropped and one of 50 passes, also between two different bindings, since they
// share the stamp.
void handle_shortcut_event(app::App& app, std::string_view binding_id, std::string_view shortcut,
                           bool pressed) {
  // Before anything else: auto-repeat is dropped without reading the settings.
  if (pressed && last_press_stamp(app)->exchange_now() <= kRepeatWindowMs) {
    log::debug(kShortcutLog, "Debounced key-repeat for '{}' in handler", binding_id);
    return;
  }
  const settings::AppSettings s = settings::get_settings();

  if (is_dictation_binding(binding_id)) {
    auto coordinator = app.try_get<transcription_coordinator::TranscriptionCoordinator>();
    if (!coordinator) {
      log::warn(kShortcutLog, "TranscriptionCoordinator is not initialized");
      return;
    }
    // Presses and releases are both passed on with the push-to-talk setting, as the release
    // matters when the key is held to talk.
    coordinator->send_input(binding_id, shortcut, pressed, s.push_to_talk);
    return;
  }

  auto actions = app.try_get<BindingActions>();
  // The order matters: `contains` is checked for being set before it is called.
  if (!actions || !actions->contains || !actions->run || !actions->contains(binding_id)) {
    log::warn(kShortcutLog,
              "No action defined in ACTION_MAP for shortcut ID '{}'. Shortcut: '{}', Pressed: {}",
              binding_id, shortcut, pressed ? "true" : "false");
    return;
  }
  if (binding_id == kCancelBindingId) {
    // Only a press while dictating cancels; its release never does anything.
    if (pressed && dictation_recording(app)) actions->run(app, binding_id, shortcut, true);
    return;
  }
  // Other actions run on press and on release alike and must look at `pressed` to tell them apart.
  actions->run(app, binding_id, shortcut, pressed);
}

}  // namespace vellumio::shortcut
