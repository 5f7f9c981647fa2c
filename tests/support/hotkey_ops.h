// What the fake shortcut backends were asked to do, as "<backend> <op> <hotkey>" lines
// ("deskshell register ctrl+alt+r", "key_listener unregister ctrl+space").
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/key_hook/key_hook_fake.h"

namespace vellumio::testing {

class HotkeyOps {
 public:
  // REQUIRES: this outlives the fakes' use.
  void watch(platform::FakeGlobalShortcuts& plugin, platform::FakeKeyboard& keyboard) {
    plugin.set_observer(
        [this](std::string_view op, const platform::Hotkey& h) { add("deskshell", op, h); });
    keyboard.set_observer(
        [this](std::string_view op, const platform::Hotkey& h) { add("key_listener", op, h); });
  }

  // The lines since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(m_);
    return std::exchange(ops_, {});
  }

 private:
  void add(std::string_view backend, std::string_view op, const platform::Hotkey& h) {
    std::lock_guard lock(m_);
    ops_.push_back(std::string(backend) + " " + std::string(op) + " " + platform::format_hotkey(h));
  }

  std::mutex m_;
  std::vector<std::string> ops_;
};

}  // namespace vellumio::testing
