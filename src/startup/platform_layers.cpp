/*
 * Installs the platform services as managed state: autostart, URL schemes, global shortcuts, key
 * hook and window list. Autostart and schemes are wrapped so that the shell hears of changes,
 * whichever layers are chosen. With fakes and a headless shell, key lines come in through one
 * handler that drives both shortcut backends, and their registrations go out as lines through the
 * observers.
 */
#include "startup/platform_layers.h"

#include <memory>

#include "app/app.h"
#include "app/headless_shell.h"
#include "platform/autostart.h"
#include "platform/deep_link.h"
#include "platform/global_shortcuts_fake.h"
#include "platform/key_hook_fake.h"
#include "platform/window_list.h"
#include "platform/x11/keyboard_x11.h"
#include "platform/x11/window_list_x11.h"
#include <nlohmann/json.hpp>

#include "util/json.h"

namespace vellumio::startup {
namespace {

using json::Json;

// {"modifiers":[names…],"key":<name or null>,"down":<bool>}
Result<platform::KeyEvent> read_key_line(std::string_view value_json) {
  auto parsed = json::parse(value_json);
  if (!parsed) return fail(Error(parsed.error().message()));
  const Json& v = *parsed;
  if (!v.is_object()) return fail("`key` must be an object");
  platform::KeyEvent event;
  if (v.contains("modifiers")) {
    if (!v["modifiers"].is_array()) return fail("`modifiers` must be an array");
    for (const auto& m : v["modifiers"]) {
      // An entry that is not a string gets flag 0 as well, so it is refused with the same message
      // as an unknown name. Repeated names are harmless, since they set the same bit again.
      std::uint8_t flag = m.is_string() ? platform::modifier_flag(m.get<std::string>()) : 0;
      if (flag == 0) return fail("unknown modifier {}", json::dump(m));
      event.modifiers |= flag;
    }
  }
  // A missing or null key leaves the event without one, which is how a line describes modifiers
  // alone: {"modifiers":[…],"down":true}.
  if (v.contains("key") && !v["key"].is_null()) {
    if (!v["key"].is_string()) return fail("`key.key` must be a string or null");
    auto name = platform::canonical_key_name(v["key"].get<std::string>());
    if (!name) return fail("unknown key '{}'", v["key"].get<std::string>());
    event.key = std::move(*name);
  }
  // Unlike the other two fields this one is required: a line must say whether it is a press or a
  // release.
  if (!v.contains("down") || !v["down"].is_boolean()) return fail("`down` must be a boolean");
  event.down = v["down"].get<bool>();
  return event;
}

platform::HotkeyObserver line_writer(app::HeadlessShell* shell, std::string backend) {
  // Without a headless shell the observer is empty, so nothing is written.
  if (shell == nullptr) return {};
  // The shell is captured as a plain pointer and must outlive the backend that holds this
  // observer.
  return [shell, backend](std::string_view op, const platform::Hotkey& hotkey) {
    // The ordered type keeps the fields as listed here, with "shell" first.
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
    // A failure of the entry returns here, before the shell is told; after that the shell's own
    // status is the caller's answer.
    VL_TRY(entry_->set_enabled(enabled));
    return app_.shell().set_autostart(enabled);
  }
  // Read from the entry alone; the shell is told of changes but never asked.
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

}  // namespace

void install_platform_layers(app::App& app, bool fakes, app::HeadlessShell* shell) {
  // Installed before the fakes are considered, so a run with fakes uses the XDG entries too.
  app.manage<platform::Autostart>(
      std::make_shared<ReportedAutostart>(app, platform::make_xdg_autostart()));
  app.manage<platform::SchemeRegistrar>(
      std::make_shared<ReportedSchemeRegistrar>(app, platform::make_xdg_scheme_registrar()));
  if (!fakes) {
    app.manage<platform::GlobalShortcuts>(platform::make_x11_global_shortcuts());
    app.manage<platform::KeyHook>(platform::make_x11_key_hook());
    app.manage<platform::WindowList>(platform::make_x11_window_list());
    return;
  }
  app.manage<platform::WindowList>(std::make_shared<platform::FakeWindowList>());
  auto shortcuts = std::make_shared<platform::FakeGlobalShortcuts>();
  auto keyboard = std::make_shared<platform::FakeKeyboard>();
  shortcuts->set_observer(line_writer(shell, "deskshell"));
  keyboard->set_observer(line_writer(shell, "key_listener"));
  app.manage<platform::GlobalShortcuts>(shortcuts);
  app.manage<platform::KeyHook>(keyboard);
  // The fakes stay installed without a headless shell; they just get no key lines from here.
  if (shell == nullptr) return;
  // The handler shares ownership of both fakes with the managed state, so they live as long as it
  // does.
  shell->on_input("key", [shortcuts, keyboard](std::string_view value_json) -> Status {
    // A line that cannot be read is refused whole: neither fake sees a part of it.
    auto event = VL_TRY(read_key_line(value_json));
    // Both fakes get the same event, the key hook's first, so one line can fire shortcuts of
    // either backend.
    keyboard->feed(event);
    shortcuts->deliver(event);
    return {};
  });
}

}  // namespace vellumio::startup
