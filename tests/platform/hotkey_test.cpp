// Our hotkey grammar, and the two fakes that stand in for the shortcut backends' platform layers.
#include "platform/hotkey.h"

#include <gtest/gtest.h>

#include "platform/global_shortcuts_fake.h"
#include "platform/key_hook_fake.h"

namespace vellumio::platform {
namespace {

struct ParseCase {
  std::string text;
  std::string result;  // the text form, or "error: <message>"
};

TEST(Hotkey, ParsesAndFormatsOurGrammar) {
  const ParseCase cases[] = {
      {"ctrl+shift+space", "ctrl+shift+space"},
      {" Shift + CONTROL + A ", "ctrl+shift+a"},
      {"meta+cmd+super+f12", "super+f12"},
      {"fn+alt+F24", "alt+fn+f24"},
      {"esc", "escape"},
      {"return+ctrl", "ctrl+enter"},
      {"ctrl++arrowup", "ctrl+up"},
      {"alt+bracketleft", "alt+bracketleft"},
      {"9", "9"},
      {"ctrl+f25", "error: unknown key 'f25'"},
      {"ctrl+hyper+a", "error: unknown key 'hyper'"},
      {"ctrl+a+b", "error: more than one main key"},
      {"ctrl+shift", "error: no main key"},
      {"ctrl+", "error: no main key"},
      {"   ", "error: no main key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    std::string got = parsed ? format_hotkey(*parsed) : "error: " + parsed.error().message();
    EXPECT_EQ(got, c.result) << c.text;
    if (parsed) EXPECT_EQ(parse_hotkey(format_hotkey(*parsed)), parsed) << c.text;
  }
  // The shell's plugin cannot grab fn.
  auto plugin = GlobalShortcuts::parse("fn+f5");
  ASSERT_FALSE(plugin);
  EXPECT_EQ(plugin.error().message(), "unknown key 'fn'");
  EXPECT_EQ(GlobalShortcuts::text_form(*parse_hotkey("super+alt+ctrl+shift+k")),
            "shift+control+alt+super+k");
  EXPECT_EQ(modifier_names(kFn | kShift | kCtrl | kSuper | kAlt),
            (std::vector<std::string>{"ctrl", "alt", "shift", "super", "fn"}));
  EXPECT_EQ(format_hotkey({kCtrl, std::nullopt}), "ctrl");
  EXPECT_EQ(format_hotkey({}), "");
}

KeyEvent down(std::uint8_t mods, std::optional<std::string> key) { return {mods, key, true}; }
KeyEvent up(std::uint8_t mods, std::optional<std::string> key) { return {mods, key, false}; }

// The key hook's hotkey manager and the fake plugin match the same way: a press with exactly the
// hotkey's modifiers, no second press while held (auto-repeat), a release by the main key or by
// letting go of one of its modifiers.
TEST(FakeKeyboard, HotkeysAndListenersSeeTheFedEvents) {
  auto keyboard = std::make_shared<FakeKeyboard>();
  std::vector<std::string> ops;
  keyboard->set_observer([&](std::string_view op, const Hotkey& h) {
    ops.push_back(std::string(op) + " " + format_hotkey(h));
  });
  auto manager = keyboard->create_hotkey_manager();
  ASSERT_TRUE(manager);
  auto id = (*manager)->register_hotkey(*parse_hotkey("ctrl+shift+k"));
  ASSERT_TRUE(id);
  EXPECT_FALSE((*manager)->register_hotkey(*parse_hotkey("shift+ctrl+k")));
  auto listener = keyboard->create_listener();
  ASSERT_TRUE(listener);
  EXPECT_EQ(keyboard->live_listeners(), 1);

  const KeyEvent script[] = {
      down(kCtrl, std::nullopt),        down(kCtrl | kShift, std::nullopt),
      down(kCtrl | kShift, "k"),        down(kCtrl | kShift, "k"),  // auto-repeat
      up(kCtrl | kShift, "k"),          down(kCtrl | kShift, "k"),
      up(kCtrl, std::nullopt),          down(kCtrl | kShift | kAlt, "k"),
  };
  for (const auto& e : script) keyboard->feed(e);
  std::vector<std::pair<std::uint32_t, bool>> got;
  while (auto e = (*manager)->try_next_event()) got.emplace_back(e->id, e->pressed);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, bool>>{
                     {*id, true}, {*id, false}, {*id, true}, {*id, false}}));
  for (const auto& e : script) EXPECT_EQ((*listener)->try_next(), e);
  EXPECT_FALSE((*listener)->try_next());

  (*listener)->stop();
  keyboard->feed(down(0, "a"));
  EXPECT_FALSE((*listener)->try_next());
  EXPECT_EQ(keyboard->live_listeners(), 0);
  EXPECT_TRUE((*manager)->unregister_hotkey(*id));
  EXPECT_EQ(ops, (std::vector<std::string>{"register ctrl+shift+k", "unregister ctrl+shift+k"}));

  keyboard->fail_listeners("no keyboard");
  keyboard->fail_hotkey_managers("no hook");
  EXPECT_EQ(keyboard->create_listener().error().message(), "no keyboard");
  EXPECT_EQ(keyboard->create_hotkey_manager().error().message(), "no hook");
}

TEST(FakeGlobalShortcuts, RegistersDeliversAndRefuses) {
  FakeGlobalShortcuts plugin;
  std::vector<std::pair<std::string, bool>> fired;
  const Hotkey h = *parse_hotkey("ctrl+alt+m");
  ASSERT_TRUE(plugin.register_shortcut(h, [&](const Hotkey& s, bool pressed) {
    fired.emplace_back(format_hotkey(s), pressed);
  }));
  EXPECT_TRUE(plugin.is_registered(h));
  EXPECT_EQ(plugin.register_shortcut(h, {}).error().message(),
            "shortcut 'ctrl+alt+m' is already in use");
  plugin.deliver(down(kCtrl | kAlt, "m"));
  plugin.deliver(up(kCtrl | kAlt, "m"));
  plugin.deliver(down(kCtrl, "m"));
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, bool>>{{"ctrl+alt+m", true},
                                                               {"ctrl+alt+m", false}}));
  ASSERT_TRUE(plugin.unregister_shortcut(h));
  // Unregistering what is not registered changes nothing and succeeds.
  EXPECT_TRUE(plugin.unregister_shortcut(h));
  EXPECT_TRUE(plugin.registered().empty());
  plugin.fail_registrations("grabbed elsewhere");
  EXPECT_EQ(plugin.register_shortcut(h, {}).error().message(), "grabbed elsewhere");
}

}  // namespace
}  // namespace vellumio::platform
