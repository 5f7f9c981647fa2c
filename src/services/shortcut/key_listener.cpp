/*
 * Runs global shortcuts over the key hook with two kinds of thread. A manager thread owns the
 * hotkey manager, passes hotkey events to handle_shortcut_event and serves commands from a
 * channel; callers queue a command and block on its one-shot reply. A capture thread polls a
 * keyboard listener and emits what it reads to the front-end while a new combination is recorded.
 * KeyListenerState ties them together: it holds the command sender, the capture flags, the
 * listener slot and the threads to join. Start-up brings up the manager thread, registers the
 * bindings through it and then hands the state to the App.
 */
#include "shortcut/key_listener.h"

#include <boost/pfr.hpp>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "platform/key_hook/key_hook.h"
#include "settings/store.h"
#include "shortcut/log_target.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::shortcut {
namespace {

using namespace std::chrono_literals;
using Kind = KeyListenerCommand::Kind;

// Paces both loops: the manager thread waits this long for a command before it looks for hotkey
// events again, so an event arriving just after a look is forwarded about 10 ms later at worst,
// plus the time of any command served in between.
constexpr auto kPoll = 10ms;

std::string state_text(bool pressed) { return pressed ? "Pressed" : "Released"; }

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(KeyListenerEvent);

void key_listener_manager_thread(app::App& app, Receiver<KeyListenerCommand> commands,
                                 std::unique_ptr<platform::HotkeyManager> manager) {
  // Both maps are locals of this thread and need no lock. The first finds the hotkey to drop for
  // an Unregister; the second finds the binding for an event, which carries only the hotkey's id,
  // and keeps the text to pass on with it.
  std::map<std::string, std::uint32_t> binding_to_hotkey;
  std::map<std::uint32_t, std::pair<std::string, std::string>> hotkey_to_binding;
  while (true) {
    // Drains the queued events before taking one command, so a burst of key presses is not spread
    // over several 10 ms waits.
    while (auto event = manager->try_next_event()) {
      auto it = hotkey_to_binding.find(event->id);
      // An id without an entry belongs to no current binding, for example an event still queued
      // when its hotkey was unregistered.
      if (it == hotkey_to_binding.end()) continue;
      const auto& [id, text] = it->second;
      log::debug(kShortcutLog, "key-listener event: binding={}, hotkey={}, state={}", id, text,
                 state_text(event->pressed));
      // Runs the shortcut's handling on this thread. Nothing called from here may wait for a
      // register or unregister request, since this same thread would have to answer it; the cancel
      // shortcut is switched from the worker pool instead.
      handle_shortcut_event(app, id, text, event->pressed);
    }
    auto command = commands.recv_for(kPoll);
    // No command means either a plain timeout or a channel without senders; only the second ends
    // the loop.
    if (!command) {
      if (commands.senders_gone()) {
        log::info(kShortcutLog, "Command channel disconnected, shutting down");
        break;
      }
      continue;
    }
    // Shutdown gets no reply, because its sender joins the thread instead of waiting for an
    // answer.
    if (command->kind == Kind::Shutdown) {
      log::info(kShortcutLog, "key-listener manager thread shutting down");
      break;
    }
    if (command->kind == Kind::Register) {
      auto hotkey = platform::parse_hotkey(command->shortcut);
      if (!hotkey) {
        // A refusal leaves both maps untouched, so an earlier registration of the binding keeps
        // working.
        command->reply.send(
            fail("Failed to parse hotkey '{}': {}", command->shortcut, hotkey.error().message()));
        continue;
      }
      auto id = manager->register_hotkey(*hotkey);
      if (!id) {
        command->reply.send(fail("Failed to register hotkey: {}", id.error().message()));
        continue;
      }
      // An earlier hotkey of the same binding stays registered and keeps firing it.
      binding_to_hotkey[command->binding_id] = *id;
      // If one binding is registered twice and gets ids 7 and 8, binding_to_hotkey holds just 8
      // while this map holds both, and an Unregister then removes 8. Changing a combination
      // therefore means unregistering first.
      hotkey_to_binding[*id] = {command->binding_id, command->shortcut};
      log::debug(kShortcutLog, "Registered key-listener shortcut: {} -> {}", command->binding_id,
                 command->shortcut);
      command->reply.send(Status{});
      continue;
    }
    auto found = binding_to_hotkey.find(command->binding_id);
    if (found == binding_to_hotkey.end()) {
      // Success lets a caller unregister without knowing whether the binding was ever registered,
      // as cancelling does.
      command->reply.send(Status{});
      continue;
    }
    // Copied out first, because the erase invalidates `found`.
    const std::uint32_t id = found->second;
    binding_to_hotkey.erase(found);
    if (auto r = manager->unregister_hotkey(id); !r) {
      command->reply.send(fail("Failed to unregister hotkey: {}", r.error().message()));
      continue;
    }
    // Dropped only after the manager has released the hotkey; after a refusal the entry stays, so
    // events of that hotkey still find their binding.
    hotkey_to_binding.erase(id);
    log::debug(kShortcutLog, "Unregistered key-listener shortcut: {}", command->binding_id);
    command->reply.send(Status{});
  }
  log::info(kShortcutLog, "key-listener manager thread stopped");
}

namespace {

// Sends one command and blocks, without a timeout, until the manager thread answers. Must not be
// called on the manager thread itself.
Status request(KeyListenerState& state, KeyListenerCommand command, std::string_view send_error,
               std::string_view receive_error) {
  auto [reply, answer] = OneShot<Status>::make();
  command.reply = std::move(reply);
  {
    // The lock covers the send alone. Held over the wait below, it would keep other callers, and
    // shutdown, from queueing anything until the answer came.
    std::lock_guard lock(state.command_sender_mutex);
    if (!state.command_sender.send(std::move(command))) return fail(Error(std::string(send_error)));
  }
  auto result = answer.wait();
  // An empty result means that the reply end went away unanswered, for instance with a command
  // left in the queue when the thread ended.
  if (!result) return fail(Error(std::string(receive_error)));
  return std::move(*result);
}

// Stops the listener in the slot, if any. REQUIRES: recording_listener_mutex held.
void stop_slot(std::unique_ptr<platform::KeyboardListener>& slot) {
  if (slot) slot->stop();
  slot.reset();
}

Status require_key_listener(app::App& app, std::shared_ptr<KeyListenerState>& state) {
  // The state outlives a switch to the other backend, so finding one does not show that this
  // backend is active; the stored setting has to be checked as well.
  if (settings::get_settings().keyboard_implementation !=
      settings::KeyboardImplementation::kKeyListener)
    return fail("key-listener is not the active keyboard implementation");
  state = app.try_get<KeyListenerState>();
  if (!state) return fail("KeyListenerState not initialized");
  return {};
}

}  // namespace

KeyListenerState::KeyListenerState(Sender<KeyListenerCommand> sender, std::thread manager,
                                   std::shared_ptr<platform::KeyHook> key_hook)
    : command_sender(std::move(sender)),
      hook(std::move(key_hook)),
      manager_thread_(std::move(manager)) {}

// Destroying a std::thread that is still joinable terminates the program, so the joins must happen
// here if nobody called shutdown before.
KeyListenerState::~KeyListenerState() { shutdown(); }

void KeyListenerState::shutdown() {
  // The flags are cleared first, so that capture threads wind down while the manager thread is
  // being joined.
  capture_running->store(false);
  recording_active.store(false);
  {
    std::lock_guard lock(command_sender_mutex);
    KeyListenerCommand stop;
    stop.kind = Kind::Shutdown;
    (void)command_sender.send(std::move(stop));
  }
  {
    std::lock_guard lock(manager_thread_mutex_);
    // The mutex and the joinable check let shutdown run twice, at exit and again in the
    // destructor. It must not run on the manager thread, which cannot join itself.
    if (manager_thread_.joinable()) manager_thread_.join();
  }
  {
    std::lock_guard lock(command_sender_mutex);
    command_sender = Sender<KeyListenerCommand>();
  }
  // Called without recording_listener_mutex: a capture thread takes that mutex in its pass, and
  // joining it with the mutex held could wait forever.
  join_capture_threads();
  {
    std::lock_guard lock(recording_listener_mutex);
    stop_slot(recording_listener);
  }
  std::lock_guard lock(recording_binding_id_mutex);
  recording_binding_id.reset();
}

void KeyListenerState::join_capture_threads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(capture_threads_mutex_);
    // Takes the threads out under the lock and joins them after releasing it, so the mutex is not
    // held during the wait.
    threads.swap(capture_threads_);
  }
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // The last reference to the state may be dropped on a capture thread itself.
    if (t.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself, and leaving it joinable would terminate the program when the
      // vector is destroyed.
      t.detach();
    } else {
      t.join();
    }
  }
}

void KeyListenerState::start_capture_thread(app::App& app) {
  std::lock_guard lock(capture_threads_mutex_);
  // The thread gets a shared copy of the flag and no pointer to this state, so it can still read
  // the flag after the state is gone. `app` is held by reference and must outlive it. A failed
  // thread start throws std::system_error to the caller.
  capture_threads_.emplace_back([&app, flag = capture_running] { key_capture_loop(app, flag); });
}

Status register_key_listener_shortcut(KeyListenerState& state, const ShortcutBinding& binding) {
  KeyListenerCommand c;
  c.kind = Kind::Register;
  c.binding_id = binding.id;
  c.shortcut = binding.current_binding;
  return request(state, std::move(c), "Failed to send register command",
                 "Failed to receive register response");
}

// The id is enough here, unlike in the deskshell backend: the manager thread remembers which
// hotkey it belongs to, so a combination changed in the settings meanwhile does not matter.
Status unregister_key_listener_shortcut(KeyListenerState& state, std::string_view binding_id) {
  KeyListenerCommand c;
  c.kind = Kind::Unregister;
  c.binding_id = std::string(binding_id);
  return request(state, std::move(c), "Failed to send unregister command",
                 "Failed to receive unregister response");
}

Status register_key_listener_shortcuts(app::App& app) {
  auto hook = app.try_get<platform::KeyHook>();
  if (!hook) return fail("no key hook is available");
  auto [sender, receiver] = unbounded_channel<KeyListenerCommand>();
  // The manager thread creates its hotkey manager first and reports whether it could: without
  // one the backend would answer every registration with an error while start-up reported it
  // working, and no fallback to the shell's plugin would happen.
  auto [ready, started] = OneShot<Status>::make();
  std::thread manager;
  try {
    manager = std::thread([&app, hook, rx = std::move(receiver),
                           ready = std::move(ready)]() mutable {
      log::info(kShortcutLog, "key-listener manager thread started");
      // Created on the thread that will use it, not on the caller's; the function that runs the
      // loop takes ownership of it.
      auto created = hook->create_hotkey_manager();
      if (!created) {
        log::error(kShortcutLog, "Failed to create HotkeyManager: {}", created.error().message());
        ready.send(fail("Failed to create HotkeyManager: {}", created.error().message()));
        return;
      }
      ready.send(Status{});
      key_listener_manager_thread(app, std::move(rx), std::move(*created));
    });
  } catch (const std::system_error& e) {
    return fail("Failed to start the key-listener manager thread: {}", e.what());
  }
  // Blocks start-up until the thread has reported, so a caller learns of a failure in time to
  // choose the other backend.
  auto outcome = started.wait();
  if (!outcome || !*outcome) {
    // The thread has given up by now and is returning; it must be joined before `manager` is
    // destroyed, since a joinable std::thread would terminate the program.
    manager.join();
    if (!outcome) return fail("Failed to create HotkeyManager");
    return fail(Error(outcome->error().message()));
  }
  auto state = std::make_shared<KeyListenerState>(std::move(sender), std::move(manager), hook);

  // Uses the local state directly, as the App does not manage it yet. One refused binding is
  // logged and the rest are still tried.
  for_each_startup_binding([&](const ShortcutBinding& binding) {
    if (auto r = register_key_listener_shortcut(*state, binding); !r)
      log::warn(kShortcutLog, "Failed to register key-listener shortcut {} during init: {}",
                binding.id, r.error().message());
  });

  if (app.manage(state)) {
    // The exit callback holds a weak reference, so it does not keep the state alive by itself and
    // does nothing if the state is gone.
    std::weak_ptr<KeyListenerState> weak = state;
    app.on_exit([weak] {
      if (auto s = weak.lock()) s->shutdown();
    });
  } else {
    state->shutdown();
  }
  log::info(kShortcutLog, "key-listener shortcuts initialized");
  return {};
}

void key_capture_loop(app::App& app, std::shared_ptr<std::atomic<bool>> capture_running) {
  while (capture_running->load()) {
    std::optional<platform::KeyEvent> event;
    {
      // Looked up again on each pass and released with this block, so the thread does not keep the
      // state alive while it sleeps or emits. A missing state ends the loop even with the flag
      // set.
      auto state = app.try_get<KeyListenerState>();
      if (!state) break;
      std::lock_guard lock(state->recording_listener_mutex);
      if (state->recording_listener) event = state->recording_listener->try_next();
    }
    if (!event) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    // Filled by position, so the order must follow the fields of KeyListenerEvent. An event
    // without a key is sent with a null `key`.
    const KeyListenerEvent payload{platform::modifier_names(event->modifiers), event->key,
                                   event->down,
                                   platform::format_hotkey({event->modifiers, event->key})};
    // Emitted after the lock is released, so a slow receiver cannot hold up a start or stop that
    // needs the listener slot.
    app.emit("key-listener-event", wire::to_ordered_json(payload));
  }
  log::debug(kShortcutLog, "Recording loop ended");
}

Status start_key_listener_recording(app::App& app, const std::string& binding_id) {
  std::shared_ptr<KeyListenerState> state;
  VL_TRY(require_key_listener(app, state));
  if (state->recording_active.load()) return fail("Already recording");
  // Created before anything is changed, so a failure here leaves the state as it was and a later
  // start is possible.
  auto listener = state->hook->create_listener();
  if (!listener) return fail("Failed to create keyboard listener: {}", listener.error().message());
  {
    std::lock_guard lock(state->recording_listener_mutex);
    stop_slot(state->recording_listener);
    state->recording_listener = std::move(*listener);
  }
  {
    std::lock_guard lock(state->recording_binding_id_mutex);
    state->recording_binding_id = binding_id;
  }
  // A capture thread of an earlier recording ends within one pass of its cleared flag; it is
  // joined before the flag is set again, so two threads never feed the front-end at once.
  state->join_capture_threads();
  state->recording_active.store(true);
  // Set before the thread starts: a capture thread that found the flag cleared would end at once.
  state->capture_running->store(true);
  try {
    state->start_capture_thread(app);
  } catch (const std::system_error& e) {
    // Without this reset, later starts would be refused with "Already recording" although no
    // thread runs.
    state->recording_active.store(false);
    state->capture_running->store(false);
    return fail("Failed to start the key capture thread: {}", e.what());
  }
  log::debug(kShortcutLog, "Started key-listener recording mode");
  return {};
}

Status stop_key_listener_recording(app::App& app) {
  std::shared_ptr<KeyListenerState> state;
  VL_TRY(require_key_listener(app, state));
  state->recording_active.store(false);
  // Does not wait for the capture thread, so an event it had already taken may still be emitted
  // shortly after this returns. Its next pass sees the cleared flag.
  state->capture_running->store(false);
  {
    std::lock_guard lock(state->recording_listener_mutex);
    stop_slot(state->recording_listener);
  }
  {
    std::lock_guard lock(state->recording_binding_id_mutex);
    state->recording_binding_id.reset();
  }
  log::debug(kShortcutLog, "Stopped key-listener recording mode");
  return {};
}

namespace key_listener {

void register_cancel_shortcut(app::App& app) {
  // Takes the combination from the settings at the time of the call. The request below blocks the
  // calling worker until the manager thread has answered.
  settings::BindingMap bindings = settings::get_settings().bindings;
  auto cancel = bindings.find(std::string(kCancelBindingId));
  auto state = app.try_get<KeyListenerState>();
  if (cancel == bindings.end() || !state) return;
  if (auto r = register_key_listener_shortcut(*state, cancel->second); !r)
    log::error(kShortcutLog, "Failed to register cancel shortcut: {}", r.error().message());
}

void unregister_cancel_shortcut(app::App& app) {
  settings::BindingMap bindings = settings::get_settings().bindings;
  auto state = app.try_get<KeyListenerState>();
  // The stored binding is checked for presence only; the registration is found by its id.
  if (!bindings.contains(std::string(kCancelBindingId)) || !state) return;
  (void)unregister_key_listener_shortcut(*state, kCancelBindingId);
}

}  // namespace key_listener

}  // namespace vellumio::shortcut
