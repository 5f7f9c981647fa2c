// The shortcut commands of the settings screen: changing, resetting, suspending and resuming one
// binding, starting the stored backend once per run, switching the keyboard backend, recording
// a combination with the key hook, and cancelling the dictation in progress.
#include <boost/pfr.hpp>

#include "app/command.h"
#include "commands/settings/settings_commands.h"
#include "settings/store.h"
#include "shortcut/bindings.h"
#include "shortcut/cancel.h"
#include "shortcut/deskshell.h"
#include "shortcut/key_listener.h"
#include "shortcut/log_target.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ImplementationChangeResult);

namespace {

using settings::KeyboardImplementation;
using shortcut::kShortcutLog;
using shortcut::ShortcutBinding;

// Put into the managed state by the first initialize_shortcuts of a run; never removed.
struct ShortcutsInitialized {};

// The name used in log lines only; the stored and transmitted names are different texts, such as
// "key_listener".
std::string_view log_form(KeyboardImplementation k) {
  return k == KeyboardImplementation::kKeyListener ? "KeyListener" : "Deskshell";
}

// Passes a success through and rebuilds a failure from message() alone, so the front end receives
// just that text.
Result<shortcut::BindingResponse> answer(Result<shortcut::BindingResponse> r) {
  if (!r) return fail(Error(r.error().message()));
  return std::move(*r);
}

// Registers the shortcuts of the stored backend on the first call of a run; later calls find the
// ShortcutsInitialized marker and return. Nothing is returned to the caller: a key listener that
// cannot start is logged and replaced by Deskshell.
void initialize_shortcuts(app::App& app) {
  if (app.try_get<ShortcutsInitialized>()) {
    log::debug(kShortcutLog, "Shortcuts already initialized");
    return;
  }
  settings::AppSettings s = settings::load_or_create_settings();
  if (s.keyboard_implementation == KeyboardImplementation::kKeyListener) {
    if (auto r = shortcut::register_key_listener_shortcuts(app); !r) {
      log::error(kShortcutLog, "Failed to initialize key-listener shortcuts: {}",
                 r.error().message());
      log::warn(kShortcutLog,
                "Falling back to Deskshell global shortcut implementation and saving fallback to "
                "settings");
      // The fallback is saved so that the stored choice names the backend really in use, and the
      // next start goes straight to Deskshell instead of failing again.
      settings::update([](settings::AppSettings& current) {
        current.keyboard_implementation = KeyboardImplementation::kDeskshell;
      });
      shortcut::register_deskshell_shortcuts(app);
    }
  } else {
    shortcut::register_deskshell_shortcuts(app);
  }
  // Set last and on both paths, the fallback included, so a repeated call does not register the
  // same shortcuts twice.
  app.manage(std::make_shared<ShortcutsInitialized>());
  log::info(kShortcutLog, "Shortcuts initialized successfully");
}

// Suspend and resume: one binding off or back on the active backend; the settings stay.
Status toggle_binding(app::App& app, const std::string& id, bool resume) {
  settings::BindingMap bindings = shortcut::read_bindings(app);
  auto it = bindings.find(id);
  // An unknown id counts as success with nothing done, unlike reset_binding, which refuses it.
  if (it == bindings.end()) return {};
  ShortcutBinding binding = it->second;
  Status r = resume ? shortcut::register_binding(app, binding)
                    : shortcut::unregister_binding(app, binding);
  if (!r) {
    log::error(kShortcutLog, "{} error for id '{}': {}",
               resume ? "resume_binding" : "suspend_binding", id, r.error().message());
    return fail(Error(r.error().message()));
  }
  return {};
}

// Moves the shortcuts from one backend to the other in four steps: unregister from the old, store
// the choice, start the key hook if it has not run yet, then check and register each binding.
// Failures of single bindings are logged and do not stop the switch; only a key hook that fails to
// start makes the command answer an error. The result lists the ids whose combination was put back
// to its default.
Result<ImplementationChangeResult> change_keyboard_implementation(
    app::App& app, const std::string& implementation) {
  // Read before anything is stored, because the first step needs to know which backend holds the
  // shortcuts now.
  const KeyboardImplementation old = settings::get_settings().keyboard_implementation;
  KeyboardImplementation next = KeyboardImplementation::kDeskshell;
  if (implementation == "key_listener") {
    next = KeyboardImplementation::kKeyListener;
  } else if (implementation != "deskshell") {
    log::warn(kShortcutLog, "Invalid keyboard implementation '{}', defaulting to deskshell",
              implementation);
  }
  // With no change of backend nothing is unregistered, stored or announced, and the answer is a
  // success with an empty reset list.
  if (next == old) return ImplementationChangeResult{};
  log::info(kShortcutLog, "Switching keyboard implementation from {} to {}", log_form(old),
            log_form(next));

  // 1. Everything off the old backend.
  for (const auto& [key, binding] : shortcut::read_bindings(app)) {
    // The cancel binding is skipped both here and in the loop over the defaults, so neither loop
    // unregisters, checks or resets it.
    if (key == shortcut::kCancelBindingId) continue;
    Status r;
    // The backend is picked by `old`, not by the stored setting. Deskshell takes the whole
    // binding, the key listener only its id. The listener's state can be absent if it was never
    // started in this run; that becomes a logged warning like any other failure.
    if (old == KeyboardImplementation::kDeskshell) {
      r = shortcut::unregister_deskshell_shortcut(app, binding);
    } else if (auto state = app.try_get<shortcut::KeyListenerState>()) {
      r = shortcut::unregister_key_listener_shortcut(*state, binding.id);
    } else {
      r = fail("KeyListenerState not initialized");
    }
    if (!r)
      log::warn(kShortcutLog, "Failed to unregister shortcut '{}' during switch: {}", key,
                r.error().message());
  }

  // 2. The choice is stored before the new backend is known to work.
  settings::update([&](settings::AppSettings& s) { s.keyboard_implementation = next; });

  // 3. A key hook started for the first time registers the bindings itself.
  if (next == KeyboardImplementation::kKeyListener && !app.try_get<shortcut::KeyListenerState>()) {
    // This call registers the bindings itself, so on success the loop of step 4 must not run as
    // well, and the answer has an empty reset list.
    auto started = shortcut::register_key_listener_shortcuts(app);
    if (started) return ImplementationChangeResult{};
    log::error(kShortcutLog, "Failed to initialize KeyListener: {}", started.error().message());
    // Undoes step 2. Since step 1 already took the shortcuts off Deskshell, they have to be
    // registered there again, or the user would be left with none. The error is still returned, so
    // the caller learns that the switch did not happen.
    settings::update([](settings::AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::kDeskshell;
    });
    shortcut::register_deskshell_shortcuts(app);
    return fail("Failed to initialize KeyListener: {}. Reverted to Deskshell.",
                started.error().message());
  }

  // 4. Every default binding checked against the new backend, reset where refused, registered.
  const bool key_listener = next == KeyboardImplementation::kKeyListener;
  settings::BindingMap defaults = settings::get_default_settings().bindings;
  // A snapshot taken after the new choice was stored. The loop reads it but never writes it back;
  // the resets are collected apart.
  settings::AppSettings s = settings::get_settings();
  ImplementationChangeResult result;
  std::map<std::string, ShortcutBinding> resets;
  for (const auto& [id, default_binding] : defaults) {
    if (id == shortcut::kCancelBindingId) continue;
    auto stored = s.bindings.find(id);
    // A default binding that the settings do not hold yet is used as it stands, so it gets
    // registered too.
    ShortcutBinding working = stored != s.bindings.end() ? stored->second : default_binding;
    // A blank combination means there is nothing to register: it is neither validated nor reset to
    // the default.
    if (text::trim(working.current_binding).empty()) continue;
    // The two backends may accept different combinations, so one that worked before can be refused
    // now. Only the combination is replaced; the other fields of the stored binding are kept. The
    // corrected copy is what gets registered below and later saved.
    if (auto v = shortcut::validate_shortcut_for_backend(working.current_binding, key_listener);
        !v) {
      log::info(kShortcutLog, "Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id,
                working.current_binding, log_form(next), v.error().message());
      working.current_binding = default_binding.current_binding;
      resets[id] = working;
      result.reset_bindings.push_back(id);
    }
    Status r;
    if (!key_listener) {
      r = shortcut::register_deskshell_shortcut(app, working);
    } else if (auto state = app.try_get<shortcut::KeyListenerState>()) {
      r = shortcut::register_key_listener_shortcut(*state, working);
    } else {
      r = fail("KeyListenerState not initialized");
    }
    // A refused registration is logged and the loop goes on, so one bad shortcut does not keep the
    // others from working. A reset made above still stands.
    if (!r)
      log::error(kShortcutLog, "Failed to register shortcut '{}' for {}: {}", id, log_form(next),
                 r.error().message());
  }
  // All resets are written in one update, and only their ids are assigned in the current record.
  // Writing back the snapshot `s` instead would lose changes that other commands made in the
  // meantime.
  if (!resets.empty())
    settings::update([&](settings::AppSettings& current) {
      for (auto& [id, binding] : resets) current.bindings[id] = binding;
    });

  json::OrderedJson payload;
  payload["setting"] = "keyboard_implementation";
  payload["value"] = implementation;
  payload["reset_bindings"] = result.reset_bindings;
  // Sent after the resets are stored, so a listener that reads the settings again finds the new
  // bindings.
  app.emit("settings-changed", payload);
  log::info(kShortcutLog, "Keyboard implementation switched to {}", log_form(next));
  return result;
}

}  // namespace

// Adds the commands to the registry; the names in braces are the argument keys, in the order of
// the lambda's parameters after the app. Most lambdas only forward to the functions above or to
// the shortcut module.
void register_shortcut_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "change_binding", {"id", "binding"},
      [](app::App& app, std::string id, std::string binding) -> Result<shortcut::BindingResponse> {
        return answer(shortcut::change_binding::body(app, id, binding));
      }));
  registry.add(
      app::sync_command("reset_binding", {"id"},
                        [](app::App& app, std::string id) -> Result<shortcut::BindingResponse> {
                          settings::BindingMap bindings = shortcut::read_bindings(app);
                          auto it = bindings.find(id);
                          if (it == bindings.end())
                            return fail("Binding '{}' not found in settings", id);
                          // The default comes from the stored binding's own default_binding field,
                          // whereas a backend switch takes it from the default settings. From here
                          // on the reset follows the same path as change_binding, with the default
                          // as the new combination.
                          std::string default_binding = it->second.default_binding;
                          return answer(shortcut::change_binding::body(app, id, default_binding));
                        }));
  registry.add(app::sync_command(
      "suspend_binding", {"id"},
      [](app::App& app, std::string id) -> Status { return toggle_binding(app, id, false); }));
  registry.add(app::sync_command(
      "resume_binding", {"id"},
      [](app::App& app, std::string id) -> Status { return toggle_binding(app, id, true); }));
  // Answers success in every case, because initialize_shortcuts handles a failed key listener
  // itself; the log tells what happened.
  registry.add(app::sync_command("initialize_shortcuts", {}, [](app::App& app) -> Status {
    initialize_shortcuts(app);
    return {};
  }));
  registry.add(app::sync_command(
      "change_keyboard_implementation_setting", {"implementation"},
      [](app::App& app, std::string implementation) -> Result<ImplementationChangeResult> {
        return change_keyboard_implementation(app, implementation);
      }));
  // Reads the stored choice, so after a fallback or a reverted switch it names Deskshell.
  registry.add(app::sync_command("get_keyboard_implementation", {}, []() -> Result<std::string> {
    return std::string(settings::wire_name(settings::get_settings().keyboard_implementation));
  }));
  registry.add(app::sync_command("start_key_listener_recording", {"bindingId"},
                                 [](app::App& app, std::string binding_id) -> Status {
                                   return shortcut::start_key_listener_recording(app, binding_id);
                                 }));
  registry.add(app::sync_command("stop_key_listener_recording", {}, [](app::App& app) -> Status {
    return shortcut::stop_key_listener_recording(app);
  }));
  registry.add(app::sync_command("cancel_operation", {},
                                 [](app::App& app) { shortcut::cancel_active_operation(app); }));
}

}  // namespace vellumio::commands
