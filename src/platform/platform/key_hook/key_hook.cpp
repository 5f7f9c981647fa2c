#include "platform/key_hook/key_hook.h"

namespace vellumio::platform {

std::optional<bool> hotkey_transition(const Hotkey& hotkey, bool& held, const KeyEvent& event) {
  if (event.down) {
    if (held || event.key != hotkey.key || !modifiers_match(hotkey.modifiers, event.modifiers))
      return std::nullopt;
    held = true;
    return true;
  }
  if (!held) return std::nullopt;
  bool main_up = event.key && event.key == hotkey.key;
  bool modifier_up = !event.key && !modifiers_held(hotkey.modifiers, event.modifiers);
  if (!main_up && !modifier_up) return std::nullopt;
  held = false;
  return false;
}

MatchingHotkeyManager::MatchingHotkeyManager(std::unique_ptr<KeyboardListener> listener,
                                             HotkeyObserver observer)
    : listener_(std::move(listener)), observer_(std::move(observer)) {}

MatchingHotkeyManager::~MatchingHotkeyManager() {
  if (listener_) listener_->stop();
}

Result<std::uint32_t> MatchingHotkeyManager::register_hotkey(const Hotkey& hotkey) {
  for (const auto& [id, h] : hotkeys_)
    if (h == hotkey) return fail("hotkey '{}' is already registered", format_hotkey(hotkey));
  std::uint32_t id = next_id_++;
  hotkeys_.emplace(id, hotkey);
  if (observer_) observer_("register", hotkey);
  return id;
}

Status MatchingHotkeyManager::unregister_hotkey(std::uint32_t id) {
  auto it = hotkeys_.find(id);
  if (it == hotkeys_.end()) return fail("no hotkey with id {}", id);
  Hotkey h = it->second;
  hotkeys_.erase(it);
  held_.erase(id);
  if (observer_) observer_("unregister", h);
  return {};
}

void MatchingHotkeyManager::match(const KeyEvent& event) {
  for (const auto& [id, h] : hotkeys_)
    if (auto pressed = hotkey_transition(h, held_[id], event)) pending_.push_back({id, *pressed});
}

std::optional<HotkeyEvent> MatchingHotkeyManager::try_next_event() {
  while (pending_.empty()) {
    auto event = listener_->try_next();
    if (!event) return std::nullopt;
    match(*event);
  }
  HotkeyEvent e = pending_.front();
  pending_.pop_front();
  return e;
}

}  // namespace vellumio::platform
