#include "startup/platform_layers.h"

#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "autorecord/card.h"
#include "clipboard/paste.h"
#include "managers/meeting_session/autorecord_calls.h"
#include "platform/autostart.h"
#include "platform/clipboard/clipboard_fake.h"
#include "platform/deep_link.h"
#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/key_hook/key_hook_fake.h"
#include "platform/key_simulator/key_simulator_fake.h"
#include "platform/window_list.h"
#include "platform/x11/input_x11.h"
#include "platform/x11/keyboard_x11.h"
#include "platform/x11/window_list_x11.h"
#include "util/json.h"

namespace vellumio::startup {
namespace {

using json::Json;

// {"modifiers":[names…],"key":<name or null>,"down":<bool>}; the names are the key hook's
// ("ctrl", "ctrl_left", "shift_right", "cmd" …).
Result<platform::KeyEvent> read_key_line(std::string_view value_json) {
  auto parsed = json::parse(value_json);
  if (!parsed) return fail(Error(parsed.error().message()));
  const Json& v = *parsed;
  if (!v.is_object()) return fail("`key` must be an object");
  platform::KeyEvent event;
  if (v.contains("modifiers")) {
    if (!v["modifiers"].is_array()) return fail("`modifiers` must be an array");
    for (const auto& m : v["modifiers"]) {
      // A plain name ("ctrl") holds both keys of the modifier, a side name ("ctrl_left") one.
      const std::string name = m.is_string() ? m.get<std::string>() : std::string();
      const platform::ModifierFlags flag = name.empty() ? 0 : platform::modifier_flag(name);
      if (flag == 0) return fail("unknown modifier {}", json::dump(m));
      event.modifiers |= flag;
    }
  }
  if (v.contains("key") && !v["key"].is_null()) {
    if (!v["key"].is_string()) return fail("`key.key` must be a string or null");
    auto name = platform::canonical_key_name(v["key"].get<std::string>());
    if (!name) return fail("unknown key '{}'", v["key"].get<std::string>());
    event.key = std::move(*name);
  }
  if (!v.contains("down") || !v["down"].is_boolean()) return fail("`down` must be a boolean");
  event.down = v["down"].get<bool>();
  return event;
}

platform::HotkeyObserver line_writer(app::HeadlessShell* shell, std::string backend) {
  if (shell == nullptr) return {};
  return [shell, backend](std::string_view op, const platform::Hotkey& hotkey) {
    json::OrderedJson line{{"shell", "shortcut"},
                           {"backend", backend},
                           {"op", op},
                           {"shortcut", platform::format_hotkey(hotkey)}};
    shell->write_line(json::dump(line));
  };
}

// The XDG entry, each successful change also told to the shell.
class ReportedAutostart final : public platform::Autostart {
 public:
  ReportedAutostart(app::App& app, std::shared_ptr<platform::Autostart> entry)
      : app_(app), entry_(std::move(entry)) {}
  Status set_enabled(bool enabled) override {
    VL_TRY(entry_->set_enabled(enabled));
    return app_.shell().set_autostart(enabled);
  }
  bool is_enabled() const override { return entry_->is_enabled(); }

 private:
  app::App& app_;
  std::shared_ptr<platform::Autostart> entry_;
};

// The XDG URL handler, each registered scheme also told to the shell.
class ReportedSchemeRegistrar final : public platform::SchemeRegistrar {
 public:
  ReportedSchemeRegistrar(app::App& app, std::shared_ptr<platform::SchemeRegistrar> entry)
      : app_(app), entry_(std::move(entry)) {}
  Status register_scheme(std::string_view scheme) override {
    VL_TRY(entry_->register_scheme(scheme));
    return app_.shell().register_scheme(scheme);
  }

 private:
  app::App& app_;
  std::shared_ptr<platform::SchemeRegistrar> entry_;
};

// The fakes of pasting under the headless shell: each key and clipboard write becomes a line
// ({"shell":"keys",…}, {"shell":"clipboard","op":"write",…}); {"clipboard":<text or null>} sets
// what another application put on the clipboard, {"foreground":"self"|"other"} who owns the
// focused window.
void install_fake_paste_layers(app::App& app, app::HeadlessShell* shell) {
  auto log = std::make_shared<platform::CallLog>();
  auto clip = std::make_shared<platform::FakeClipboard>(log);
  auto foreground = std::make_shared<platform::FakeForegroundProbe>();
  foreground->set_pid(0);
  clipboard::PasteLayers layers;
  layers.clipboard = clip;
  layers.foreground = foreground;
  app.manage<platform::Clipboard>(clip);  // also the tray's copy of the last dictation
  if (shell == nullptr) {
    layers.make_key_simulator = [log]() -> Result<std::shared_ptr<platform::KeySimulator>> {
      return std::make_shared<platform::FakeKeySimulator>(log);
    };
    app.manage(std::make_shared<clipboard::PasteLayers>(std::move(layers)));
    return;
  }
  clip->set_observer([shell](std::string_view text) {
    shell->write_line(
        json::dump(json::OrderedJson{{"shell", "clipboard"}, {"op", "write"}, {"text", text}}));
  });
  layers.make_key_simulator = [log, shell]() -> Result<std::shared_ptr<platform::KeySimulator>> {
    auto keys = std::make_shared<platform::FakeKeySimulator>(log);
    // "key" carries the key's name, or the typed text for "type".
    keys->set_observer([shell](std::string_view op, std::string_view value) {
      shell->write_line(
          json::dump(json::OrderedJson{{"shell", "keys"}, {"op", op}, {"key", value}}));
    });
    return std::shared_ptr<platform::KeySimulator>(std::move(keys));
  };
  app.manage(std::make_shared<clipboard::PasteLayers>(std::move(layers)));
  shell->on_input("clipboard", [clip](std::string_view value_json) -> Status {
    auto v = VL_TRY(json::parse(value_json));
    if (v.is_null()) {
      clip->set_by_other(std::nullopt);
    } else if (v.is_string()) {
      clip->set_by_other(v.get<std::string>());
    } else {
      return fail("`clipboard` must be a string or null");
    }
    return {};
  });
  shell->on_input("foreground", [foreground](std::string_view value_json) -> Status {
    auto v = VL_TRY(json::parse(value_json));
    if (v == "self") {
      foreground->set_pid(static_cast<std::uint32_t>(::getpid()));
    } else if (v == "other") {
      // Any process but ours; the fake never looks it up.
      foreground->set_pid(static_cast<std::uint32_t>(::getpid()) + 1);
    } else {
      return fail("`foreground` must be \"self\" or \"other\"");
    }
    return {};
  });
}

// Reads one optional text member of a {"call":…} line: absent or null gives none.
Result<std::optional<std::string>> optional_text_member(const json::Json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail("`call.{}` must be a string or null", key);
  return std::optional<std::string>(it->get<std::string>());
}

// {"call":{"platform":<variant name>,"window_title":<text>,"calendar_event_id":<text>}} (any
// member null or absent) makes the session manager's call detector report one call.
void install_fake_call_detector(app::App& app, app::HeadlessShell* shell) {
  auto detector = std::make_shared<managers::QueuedCallDetector>();
  app.manage<managers::CallDetector>(detector);
  shell->on_input("call", [detector](std::string_view value_json) -> Status {
    auto v = VL_TRY(json::parse(value_json));
    if (!v.is_object()) return fail("`call` must be an object");
    managers::DetectedCall call;
    auto platform = VL_TRY(optional_text_member(v, "platform"));
    if (platform) {
      call.platform = autorecord::platform_from_word(*platform);
      if (!call.platform) return fail("`call.platform` is not a known platform: {}", *platform);
    }
    call.window_title = VL_TRY(optional_text_member(v, "window_title"));
    call.calendar_event_id = VL_TRY(optional_text_member(v, "calendar_event_id"));
    detector->push(std::move(call));
    return {};
  });
}

}  // namespace

void install_platform_layers(app::App& app, bool fakes, app::HeadlessShell* shell) {
  app.manage<platform::Autostart>(
      std::make_shared<ReportedAutostart>(app, platform::make_xdg_autostart()));
  app.manage<platform::SchemeRegistrar>(
      std::make_shared<ReportedSchemeRegistrar>(app, platform::make_xdg_scheme_registrar()));
  if (!fakes) {
    clipboard::PasteLayers layers;
    layers.make_key_simulator = platform::make_x11_key_simulator;
    layers.clipboard = platform::make_x11_clipboard();
    layers.foreground = platform::make_x11_foreground_probe();
    app.manage(layers.clipboard);  // also the tray's copy of the last dictation
    app.manage(std::make_shared<clipboard::PasteLayers>(std::move(layers)));
    app.manage<platform::GlobalShortcuts>(platform::make_x11_global_shortcuts());
    app.manage<platform::KeyHook>(platform::make_x11_key_hook());
    app.manage<platform::WindowList>(platform::make_x11_window_list());
    return;
  }
  app.manage<platform::WindowList>(std::make_shared<platform::FakeWindowList>());
  install_fake_paste_layers(app, shell);
  auto shortcuts = std::make_shared<platform::FakeGlobalShortcuts>();
  auto keyboard = std::make_shared<platform::FakeKeyboard>();
  shortcuts->set_observer(line_writer(shell, "deskshell"));
  keyboard->set_observer(line_writer(shell, "key_listener"));
  app.manage<platform::GlobalShortcuts>(shortcuts);
  app.manage<platform::KeyHook>(keyboard);
  if (shell == nullptr) return;
  install_fake_call_detector(app, shell);
  shell->on_input("key", [shortcuts, keyboard](std::string_view value_json) -> Status {
    auto event = VL_TRY(read_key_line(value_json));
    keyboard->feed(event);
    shortcuts->deliver(event);
    return {};
  });
}

}  // namespace vellumio::startup
