// The fake key hook: a keyboard whose events the test (or the headless shell's "key" input
// lines) feeds. Every listener created and not yet stopped queues every fed event; every hotkey
// manager matches them. Failure injection for listener and manager creation.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_hook/key_hook.h"

namespace vellumio::platform {

class FakeKeyboard final : public KeyHook {
 public:
  // Queues `event` in every live listener (hotkey managers included).
  void feed(const KeyEvent& event);

  // Creation fails with `message` from now on (none: succeeds again).
  void fail_listeners(std::optional<std::string> message);
  void fail_hotkey_managers(std::optional<std::string> message);
  // Called for every registration of every hotkey manager made from now on.
  void set_observer(HotkeyObserver observer);

  // Listeners created and not yet stopped (hotkey managers' own listeners not counted).
  int live_listeners() const;

  Result<std::unique_ptr<KeyboardListener>> create_listener() override;
  Result<std::unique_ptr<HotkeyManager>> create_hotkey_manager() override;

  struct Queue;

 private:
  std::shared_ptr<Queue> add_queue(bool counted);

  mutable std::mutex m_;
  std::vector<std::weak_ptr<Queue>> queues_;  // guarded by m_
  std::optional<std::string> listener_failure_;
  std::optional<std::string> manager_failure_;
  HotkeyObserver observer_;
};

}  // namespace vellumio::platform
