// The "key_listener" shortcut backend over the key hook (platform::KeyHook, managed state): a
// manager thread that owns the hotkey manager and every registration, reached only through a
// command channel, and the capture of key events for recording a new combination.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shortcut/bindings.h"
#include "util/channel.h"
#include "util/oneshot.h"
#include "util/wire_record.h"

namespace vellumio::platform {
class HotkeyManager;
class KeyboardListener;
class KeyHook;
}  // namespace vellumio::platform

namespace vellumio::shortcut {

struct KeyListenerCommand {
  enum class Kind { Register, Unregister, Shutdown };
  Kind kind = Kind::Shutdown;
  std::string binding_id;
  std::string shortcut;  // Register only
  OneShot<Status>::Sender reply;
};

// Managed state of the backend: created by register_key_listener_shortcuts and kept until the
// program ends (a switch to deskshell does not remove it). Not copyable.
class KeyListenerState {
 public:
  KeyListenerState(Sender<KeyListenerCommand> sender, std::thread manager,
                   std::shared_ptr<platform::KeyHook> hook);
  ~KeyListenerState();
  KeyListenerState(const KeyListenerState&) = delete;
  KeyListenerState& operator=(const KeyListenerState&) = delete;

  // Stops a capture in progress, sends Shutdown, joins the manager thread and the capture
  // threads. Idempotent; the program calls it at exit.
  void shutdown();

  // Set while a capture thread should run; shared with it.
  std::shared_ptr<std::atomic<bool>> capture_running = std::make_shared<std::atomic<bool>>(false);
  // A capture is in progress (guards a second start).
  std::atomic<bool> recording_active{false};

  std::mutex command_sender_mutex;
  Sender<KeyListenerCommand> command_sender;  // guarded by command_sender_mutex

  // The capture thread holds this only while it takes one event, never while it emits or
  // sleeps; a listener in the slot is stopped only under it.
  std::mutex recording_listener_mutex;
  std::unique_ptr<platform::KeyboardListener> recording_listener;  // guarded by it

  std::mutex recording_binding_id_mutex;
  std::optional<std::string> recording_binding_id;  // guarded by it

  std::shared_ptr<platform::KeyHook> hook;

  // Capture threads started by this state, joined before the next one starts and at shutdown
  // (a capture thread sees a cleared flag within one pass).
  void start_capture_thread(app::App& app);
  void join_capture_threads();

 private:
  std::mutex manager_thread_mutex_;
  std::thread manager_thread_;  // guarded by manager_thread_mutex_
  std::mutex capture_threads_mutex_;
  std::vector<std::thread> capture_threads_;  // guarded by capture_threads_mutex_
};

// The manager thread's loop over a hotkey manager created on this thread: forwards every pending
// hotkey event to handle_shortcut_event with its binding id and registered text, then waits up
// to 10 ms for a command and serves it (Register, Unregister, Shutdown). Owns the hotkey manager
// and the maps binding id -> hotkey id and hotkey id -> (binding id, text); a second Register for
// one binding id replaces its map entry while the first hotkey stays registered and firing. Ends
// on Shutdown or when every sender is gone ("Command channel disconnected, shutting down"),
// logging "key-listener manager thread stopped".
void key_listener_manager_thread(app::App& app, Receiver<KeyListenerCommand> commands,
                                 std::unique_ptr<platform::HotkeyManager> manager);

// Sends Register for the binding's id and combination and waits for the manager thread's
// answer: "Failed to send register command", "Failed to receive register response", or the
// thread's refusal ("Failed to parse hotkey '…': …", "Failed to register hotkey: …").
Status register_key_listener_shortcut(KeyListenerState& state, const ShortcutBinding& binding);
// The same with Unregister ("Failed to send unregister command", "Failed to receive unregister
// response", "Failed to unregister hotkey: …"). An id that is not registered is a success.
Status unregister_key_listener_shortcut(KeyListenerState& state, std::string_view binding_id);

// Starts the manager thread and registers every default binding except "cancel" (stored
// combinations where stored; unbound ones skipped), then manages the state (a state managed
// already stays and the new one is shut down). An error when the hotkey manager cannot be
// created: the backend cannot work, and callers fall back to the shell's plugin.
Status register_key_listener_shortcuts(app::App& app);

// Body of the capture thread: while `capture_running` is set, takes one key event from the
// recording listener (under its lock) and emits "key-listener-event" to every window, or sleeps
// 10 ms when none is queued. The payload: {"modifiers":[plain names of the modifiers whose
// flags are all held, in the order ctrl, alt, shift, super, fn],"key":<name or null>,
// "is_key_down":<bool>,"hotkey_string":<text form, side names included>}. Ends when the flag is
// cleared or the state is gone, logging "Recording loop ended" at debug level.
void key_capture_loop(app::App& app, std::shared_ptr<std::atomic<bool>> capture_running);
// That payload.
struct KeyListenerEvent {
  std::vector<std::string> modifiers;
  std::optional<std::string> key;
  bool is_key_down = false;
  std::string hotkey_string;
};
VELLUMIO_WIRE_RECORD(KeyListenerEvent, modifiers, key, is_key_down, hotkey_string)

// The two recording commands' bodies; the errors are their answers.
Status start_key_listener_recording(app::App& app, const std::string& binding_id);
Status stop_key_listener_recording(app::App& app);

namespace key_listener {
// While a dictation records (the dictation actions run these as tasks when "key_listener" is
// stored): the stored "cancel" binding on or off the running key hook. Nothing without a
// "cancel" binding or without a KeyListenerState; a failed registration is logged "Failed to
// register cancel shortcut: <error>", a failed unregistration is dropped.
void register_cancel_shortcut(app::App& app);
void unregister_cancel_shortcut(app::App& app);
}  // namespace key_listener

}  // namespace vellumio::shortcut
