// The fake global-shortcut plugin: registrations in memory, key events delivered by the test
// (or the headless shell's "key" lines), failure injection, and an observer that sees every
// registration and unregistration (the headless shell prints them).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts/global_shortcuts.h"
#include "platform/key_hook/key_hook.h"

namespace vellumio::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  bool is_registered(const Hotkey& shortcut) const override;
  Status register_shortcut(const Hotkey& shortcut, ShortcutHandler handler) override;
  Status unregister_shortcut(const Hotkey& shortcut) override;

  // A key event of the fake keyboard: the press of a registered shortcut calls its handler with
  // true, the release of its key or of one of its modifiers with false (on this thread).
  void deliver(const KeyEvent& event);
  // Calls the shortcut's handler directly; false when it is not registered.
  bool fire(const Hotkey& shortcut, bool pressed);

  // The registered shortcuts in their text form (format_hotkey), sorted.
  std::vector<std::string> registered() const;
  // Registrations fail with `message` from now on (none: succeed again); likewise unregistering.
  void fail_registrations(std::optional<std::string> message);
  void fail_unregistrations(std::optional<std::string> message);
  // Sees "register" / "unregister" with the shortcut after each successful change.
  void set_observer(HotkeyObserver observer);

 private:
  struct Entry {
    ShortcutHandler handler;
    bool held = false;
  };
  mutable std::mutex m_;
  std::map<std::string, Entry> entries_;   // by format_hotkey; guarded by m_
  std::map<std::string, Hotkey> hotkeys_;  // guarded by m_
  std::optional<std::string> register_failure_;
  std::optional<std::string> unregister_failure_;
  HotkeyObserver observer_;
};

}  // namespace vellumio::platform
