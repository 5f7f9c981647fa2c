// The key hook behind the "key_listener" shortcut backend: keyboard listeners that queue every
// key event of the system until they are stopped, and hotkey managers that report the presses
// and releases of registered hotkeys.
//
// Implementations: X11 (key_hook_x11.cpp: the RECORD extension on a thread of its own) and the
// fake (key_hook_fake.h: events fed by tests or by the headless shell's "key" lines).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/hotkey.h"
#include "util/error.h"

namespace vellumio::platform {

// One key going down or up. `modifiers` are those held once the event has happened (a modifier
// key going down is among them, one going up is not), the left and right keys apart. `key` is
// the main key's name, none for a modifier key.
struct KeyEvent {
  ModifierFlags modifiers = 0;
  std::optional<std::string> key;
  bool down = true;
  bool operator==(const KeyEvent&) const = default;
};

// Queues every key event from its creation until stop(). Thread-safe.
class KeyboardListener {
 public:
  virtual ~KeyboardListener() = default;
  // The oldest queued event, without waiting; none when the queue is empty.
  virtual std::optional<KeyEvent> try_next() = 0;
  // Removes the hook and waits for the listener's own thread; later events are not queued.
  // Idempotent.
  virtual void stop() = 0;
};

struct HotkeyEvent {
  std::uint32_t id = 0;
  bool pressed = true;
};

// Registered hotkeys and their presses and releases. Used by one thread at a time.
class HotkeyManager {
 public:
  virtual ~HotkeyManager() = default;
  // A new identifier; refused when the same hotkey is registered already.
  virtual Result<std::uint32_t> register_hotkey(const Hotkey& hotkey) = 0;
  virtual Status unregister_hotkey(std::uint32_t id) = 0;
  // The next press or release of a registered hotkey, without waiting.
  virtual std::optional<HotkeyEvent> try_next_event() = 0;
};

// What `event` does to a hotkey whose press is `held`: true for its press (its key going down
// with exactly its modifiers held, see modifiers_match; for modifiers alone, the last of them
// going down; auto-repeat of a held hotkey is not pressed again), false for its release (its
// key going up, or a modifier key going up so that one of its modifiers is no longer held),
// none otherwise. Updates `held`.
std::optional<bool> hotkey_transition(const Hotkey& hotkey, bool& held, const KeyEvent& event);

// Observes registrations (the headless shell shows them as lines): "register" / "unregister".
using HotkeyObserver = std::function<void(std::string_view op, const Hotkey& hotkey)>;

// A hotkey manager over a keyboard listener, matching its events with hotkey_transition.
class MatchingHotkeyManager final : public HotkeyManager {
 public:
  explicit MatchingHotkeyManager(std::unique_ptr<KeyboardListener> listener,
                                 HotkeyObserver observer = {});
  ~MatchingHotkeyManager() override;

  Result<std::uint32_t> register_hotkey(const Hotkey& hotkey) override;
  Status unregister_hotkey(std::uint32_t id) override;
  std::optional<HotkeyEvent> try_next_event() override;

 private:
  void match(const KeyEvent& event);

  std::unique_ptr<KeyboardListener> listener_;
  HotkeyObserver observer_;
  std::map<std::uint32_t, Hotkey> hotkeys_;
  std::map<std::uint32_t, bool> held_;  // hotkeys whose press has not been released yet
  std::deque<HotkeyEvent> pending_;
  std::uint32_t next_id_ = 1;
};

class KeyHook {
 public:
  virtual ~KeyHook() = default;
  // "Failed to ..." texts are the caller's; these errors say what the system refused.
  virtual Result<std::unique_ptr<KeyboardListener>> create_listener() = 0;
  virtual Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager() = 0;
};

}  // namespace vellumio::platform
