#include "platform/global_shortcuts/global_shortcuts_fake.h"

namespace vellumio::platform {

bool FakeGlobalShortcuts::is_registered(const Hotkey& shortcut) const {
  std::lock_guard lock(m_);
  return entries_.contains(format_hotkey(shortcut));
}

Status FakeGlobalShortcuts::register_shortcut(const Hotkey& shortcut, ShortcutHandler handler) {
  HotkeyObserver observer;
  {
    std::lock_guard lock(m_);
    if (register_failure_) return fail(Error(*register_failure_));
    std::string key = format_hotkey(shortcut);
    if (entries_.contains(key)) return fail("shortcut '{}' is already in use", key);
    entries_.emplace(key, Entry{std::move(handler)});
    hotkeys_.emplace(key, shortcut);
    observer = observer_;
  }
  if (observer) observer("register", shortcut);
  return {};
}

Status FakeGlobalShortcuts::unregister_shortcut(const Hotkey& shortcut) {
  HotkeyObserver observer;
  {
    std::lock_guard lock(m_);
    if (unregister_failure_) return fail(Error(*unregister_failure_));
    std::string key = format_hotkey(shortcut);
    // Like the system's own release of a grab: nothing registered is nothing to remove.
    if (entries_.erase(key) == 0) return {};
    hotkeys_.erase(key);
    observer = observer_;
  }
  if (observer) observer("unregister", shortcut);
  return {};
}

void FakeGlobalShortcuts::deliver(const KeyEvent& event) {
  // Handlers are called without the lock: they may register or unregister shortcuts.
  std::vector<std::pair<Hotkey, ShortcutHandler>> calls;
  std::vector<bool> states;
  {
    std::lock_guard lock(m_);
    for (auto& [key, entry] : entries_) {
      const Hotkey& h = hotkeys_.at(key);
      if (auto pressed = hotkey_transition(h, entry.held, event)) {
        calls.emplace_back(h, entry.handler);
        states.push_back(*pressed);
      }
    }
  }
  for (size_t i = 0; i < calls.size(); ++i) calls[i].second(calls[i].first, states[i]);
}

bool FakeGlobalShortcuts::fire(const Hotkey& shortcut, bool pressed) {
  ShortcutHandler handler;
  {
    std::lock_guard lock(m_);
    auto it = entries_.find(format_hotkey(shortcut));
    if (it == entries_.end()) return false;
    handler = it->second.handler;
  }
  handler(shortcut, pressed);
  return true;
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
  std::lock_guard lock(m_);
  std::vector<std::string> out;
  for (const auto& [key, e] : entries_) out.push_back(key);
  return out;
}

void FakeGlobalShortcuts::fail_registrations(std::optional<std::string> message) {
  std::lock_guard lock(m_);
  register_failure_ = std::move(message);
}

void FakeGlobalShortcuts::fail_unregistrations(std::optional<std::string> message) {
  std::lock_guard lock(m_);
  unregister_failure_ = std::move(message);
}

void FakeGlobalShortcuts::set_observer(HotkeyObserver observer) {
  std::lock_guard lock(m_);
  observer_ = std::move(observer);
}

}  // namespace vellumio::platform
