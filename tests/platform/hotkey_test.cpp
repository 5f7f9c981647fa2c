// Our hotkey grammar, and the two fakes that stand in for the shortcut backends' platform layers.
#include "platform/hotkey.h"

#include <gtest/gtest.h>

#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/key_hook/key_hook_fake.h"

namespace vellumio::platform {
namespace {

// Success and failure share one expected string, so a single table can hold both.
struct ParseCase {
  std::string text;
  std::string result;  // the text form, or "error: <message>"
};

// Works for both dialects, as each parser yields a Result of Hotkey. The prefix keeps an error
// message from passing for a text form.
std::string outcome(const Result<Hotkey>& parsed) {
  return parsed ? format_hotkey(*parsed) : "error: " + parsed.error().message();
}

// The key hook's dialect: sides, aliases, modifiers alone, and the writer's round trip.
TEST(Hotkey, KeyHookDialect) {
  // Parts are trimmed, compared without regard to case, and skipped when empty, so "ctrl++arrowup"
  // gives ctrl+up. Output order is fixed as ctrl, alt, shift, super, fn, then the key: " Shift +
  // CONTROL + A " becomes ctrl+shift+a. Naming a side adds that side's flag, and once both are set
  // the plain name is written. Error texts quote the part as typed, hence 'B'.
  const ParseCase cases[] = {
      {"ctrl+shift+space", "ctrl+shift+space"},
      {" Shift + CONTROL + A ", "ctrl+shift+a"},
      {"CTRL+A", "ctrl+a"},
      {"ctrl_left+a", "ctrl_left+a"},
      {"lcontrol+a", "ctrl_left+a"},
      {"rcontrol+ctrlleft+a", "ctrl+a"},  // both sides named one by one: the plain name
      {"cmd+space", "super+space"},
      {"cmd_left+win_right+k", "super+k"},
      {"ctrl+shift", "ctrl+shift"},
      {"shift_right", "shift_right"},
      {" + a", "a"},
      {"ctrl++arrowup", "ctrl+up"},
      {"option+opt+alt+x", "alt+x"},
      {"OptRight+x", "alt_right+x"},
      {"lwin+meta_left+windowsleft+commandleft+e", "super_left+e"},
      {"function+alt+F24", "alt+fn+f24"},
      {"ralt+lshift+rctrl+rsuper+fn+9", "ctrl_right+alt_right+shift_left+super_right+fn+9"},
      {"ctrl_left+ctrl", "ctrl"},
      {"esc", "escape"},
      {"return+ctrl", "ctrl+enter"},
      // The names the settings page records keys by.
      {"ctrl+alt+page up", "ctrl+alt+pageup"},
      {"shift+Page Down", "shift+pagedown"},
      {"ctrl+;", "ctrl+semicolon"},
      {"ctrl+=", "ctrl+equal"},
      {"ctrl+,", "ctrl+comma"},
      {"ctrl+alt+-", "ctrl+alt+minus"},
      {"ctrl+.", "ctrl+period"},
      {"ctrl+/", "ctrl+slash"},
      {"ctrl+`", "ctrl+backquote"},
      {"ctrl+[", "ctrl+bracketleft"},
      {"ctrl+\\", "ctrl+backslash"},
      {"ctrl+]", "ctrl+bracketright"},
      {"ctrl+'", "ctrl+quote"},
      {"ctrl+pageup up", "error: unknown key 'pageup up'"},
      {"ctrl+f25", "error: unknown key 'f25'"},
      {"ctrl+hyper+a", "error: unknown key 'hyper'"},
      {"ctrl+a+B", "error: Multiple keys specified: already have a key, found 'B'"},
      {"   ", "error: Hotkey cannot be empty (must have at least a key or modifiers)"},
      {"+ +", "error: Hotkey cannot be empty (must have at least a key or modifiers)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_hotkey(c.text);
    EXPECT_EQ(outcome(parsed), c.result) << c.text;
    // The written form must parse back to an equal hotkey, whatever alias the text used.
    if (parsed) EXPECT_EQ(parse_hotkey(format_hotkey(*parsed)), parsed) << c.text;
  }
  EXPECT_EQ(format_hotkey({kCtrl, std::nullopt}), "ctrl");
  EXPECT_EQ(format_hotkey({kSuperRight | kAltLeft | kFn, "f1"}), "alt_left+super_right+fn+f1");
  // An empty hotkey can be written but not read back, since the parser refuses empty text.
  EXPECT_EQ(format_hotkey({}), "");
  // Only a modifier with all its flags is named.
  EXPECT_EQ(modifier_names(kFn | kShift | kCtrl | kSuper | kAlt),
            (std::vector<std::string>{"ctrl", "alt", "shift", "super", "fn"}));
  // Unlike format_hotkey, which writes ctrl_left, this drops a modifier with just one side set, so
  // alt alone remains.
  EXPECT_EQ(modifier_names(kCtrlLeft | kShiftRight | kAlt), (std::vector<std::string>{"alt"}));
}

// The shell plugin's dialect: plain modifiers only, one key required.
TEST(Hotkey, ShellPluginDialect) {
  // Stricter than the key hook: sides and fn are unknown keys, and modifiers alone lack a main
  // key. The aliases meta, cmd, super and windows name one modifier and collapse into super.
  const ParseCase cases[] = {
      {" Shift + CONTROL + A ", "ctrl+shift+a"},
      {"meta+cmd+super+windows+f12", "super+f12"},
      {"option+k", "alt+k"},
      {"ctrl+a+b", "error: more than one main key"},
      {"ctrl+shift", "error: no main key"},
      {"ctrl+", "error: no main key"},
      {"fn+f5", "error: unknown key 'fn'"},
      {"ctrl_left+a", "error: unknown key 'ctrl_left'"},
      {"ctrl+alt+page up", "ctrl+alt+pageup"},
      {"ctrl+alt+-", "ctrl+alt+minus"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(GlobalShortcuts::parse(c.text)), c.result) << c.text;
  // The text form has its own order and spelling, shift first and "control" in full, so it cannot
  // be swapped with format_hotkey's output.
  EXPECT_EQ(GlobalShortcuts::text_form(*parse_hotkey("super+alt+ctrl+shift+k")),
            "shift+control+alt+super+k");
}

// A plain modifier is held by either key; a one-side modifier by its own key alone.
TEST(Hotkey, ModifierMatching) {
  // The first answer asks for exactly the wanted modifiers, as a press needs; the second asks
  // whether the wanted ones are still down and allows extra ones, as a release needs.
  struct Case {
    ModifierFlags wanted;
    ModifierFlags held;
    bool match;
    bool still_held;
  };
  // The rows where the answers differ matter most. With ctrl_right wanted and both ctrl keys down,
  // the left one is an extra: a press is refused, yet a hotkey already held stays held. A hotkey
  // without modifiers behaves the same when alt is added.
  const Case cases[] = {
      {kCtrl, kCtrlLeft, true, true},
      {kCtrl, kCtrlRight, true, true},
      {kCtrl, kCtrl, true, true},
      {kCtrl, 0, false, false},
      {kCtrlRight, kCtrlRight, true, true},
      {kCtrlRight, kCtrlLeft, false, false},
      {kCtrlRight, kCtrl, false, true},
      {kCtrl, kCtrlLeft | kShiftLeft, false, true},
      {kCtrl | kFn, kCtrlLeft, false, false},
      {0, 0, true, true},
      {0, kAltRight, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modifiers_match(c.wanted, c.held), c.match) << c.wanted << " " << c.held;
    EXPECT_EQ(modifiers_held(c.wanted, c.held), c.still_held) << c.wanted << " " << c.held;
  }
}

// The flags are the modifiers down once the event has happened; an empty key means that a modifier
// itself was pressed.
KeyEvent down(ModifierFlags mods, std::optional<std::string> key) { return {mods, key, true}; }
// On a modifier's release the flags no longer contain it, so up(0, nullopt) means that the last
// one was let go.
KeyEvent up(ModifierFlags mods, std::optional<std::string> key) { return {mods, key, false}; }

// One hotkey against a script of key events: what each event does to it.
TEST(Hotkey, TransitionsWithSidesAndModifiersAlone) {
  // The result is true for a press, false for a release and empty when the event changes nothing
  // for the hotkey.
  struct Step {
    KeyEvent event;
    std::optional<bool> result;
  };
  struct Case {
    std::string hotkey;
    std::vector<Step> steps;
  };
  // In the first case the wrong side, and then both sides together, must not fire. In the last,
  // swapping the left ctrl for the right one keeps ctrl+shift held, and letting go of shift ends
  // it.
  const Case cases[] = {
      {"ctrl_right+f5",
       {{down(kCtrlLeft, "f5"), std::nullopt},
        {up(kCtrlLeft, "f5"), std::nullopt},
        {down(kCtrl, "f5"), std::nullopt},
        {up(kCtrl, "f5"), std::nullopt},
        {down(kCtrlRight, "f5"), true},
        {down(kCtrlRight, "f5"), std::nullopt},  // auto-repeat
        {up(kCtrlRight, "f5"), false}}},
      {"ctrl+a",
       {{down(kCtrlRight, "a"), true},
        {up(kCtrlRight, "a"), false},
        {down(kCtrl, "a"), true},
        {up(kCtrlRight, std::nullopt), std::nullopt},  // the left key still holds ctrl
        {up(0, std::nullopt), false}}},
      {"ctrl+shift",
       {{down(kCtrlLeft, std::nullopt), std::nullopt},
        {down(kCtrlLeft | kShiftRight, std::nullopt), true},  // its last modifier went down
        {down(kCtrl | kShiftRight, std::nullopt), std::nullopt},
        {up(kCtrlRight | kShiftRight, std::nullopt), std::nullopt},
        {up(kCtrlRight, std::nullopt), false}}},
  };
  for (const auto& c : cases) {
    const Hotkey hotkey = *parse_hotkey(c.hotkey);
    // Carried from step to step and updated by hotkey_transition, which is how a repeated press is
    // told from a first one. Steps therefore depend on their order, and each case starts released.
    bool held = false;
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(hotkey_transition(hotkey, held, c.steps[i].event), c.steps[i].result)
          << c.hotkey << " step " << i;
  }
}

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
  // The parts come in another order but parse to the same hotkey, which is already taken.
  EXPECT_FALSE((*manager)->register_hotkey(*parse_hotkey("shift+ctrl+k")));
  auto listener = keyboard->create_listener();
  ASSERT_TRUE(listener);
  EXPECT_EQ(keyboard->live_listeners(), 1);

  // Step by step for ctrl+shift+k: two modifier presses do nothing, k presses, its repeat is
  // ignored, k releases, k presses again, letting go of shift releases, and the last press fails
  // to match because alt is down too.
  const KeyEvent script[] = {
      down(kCtrl, std::nullopt), down(kCtrl | kShift, std::nullopt),
      down(kCtrl | kShift, "k"), down(kCtrl | kShift, "k"),  // auto-repeat
      up(kCtrl | kShift, "k"),   down(kCtrl | kShift, "k"),
      up(kCtrl, std::nullopt),   down(kCtrl | kShift | kAlt, "k"),
  };
  for (const auto& e : script) keyboard->feed(e);
  std::vector<std::pair<std::uint32_t, bool>> got;
  while (auto e = (*manager)->try_next_event()) got.emplace_back(e->id, e->pressed);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint32_t, bool>>{
                     {*id, true}, {*id, false}, {*id, true}, {*id, false}}));
  // The listener gets the raw events, modifier presses and the repeat included, in the order fed,
  // where the manager reported four.
  for (const auto& e : script) EXPECT_EQ((*listener)->try_next(), e);
  EXPECT_FALSE((*listener)->try_next());

  (*listener)->stop();
  keyboard->feed(down(0, "a"));
  EXPECT_FALSE((*listener)->try_next());
  // Stopping is enough to lower the count; the listener object itself still exists here.
  EXPECT_EQ(keyboard->live_listeners(), 0);
  EXPECT_TRUE((*manager)->unregister_hotkey(*id));
  // The refused second registration left no trace: the observer saw one register and one
  // unregister.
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
  ASSERT_TRUE(plugin.register_shortcut(
      h, [&](const Hotkey& s, bool pressed) { fired.emplace_back(format_hotkey(s), pressed); }));
  EXPECT_TRUE(plugin.is_registered(h));
  // The refusal names the hotkey in format_hotkey's form, not in text_form's.
  EXPECT_EQ(plugin.register_shortcut(h, {}).error().message(),
            "shortcut 'ctrl+alt+m' is already in use");
  plugin.deliver(down(kCtrl | kAlt, "m"));
  plugin.deliver(up(kCtrl | kAlt, "m"));
  // Lacks alt, so it must not fire, and the list below ends after one press and one release.
  plugin.deliver(down(kCtrl, "m"));
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, bool>>{{"ctrl+alt+m", true},
                                                              {"ctrl+alt+m", false}}));
  ASSERT_TRUE(plugin.unregister_shortcut(h));
  // Unregistering what is not registered changes nothing and succeeds.
  EXPECT_TRUE(plugin.unregister_shortcut(h));
  EXPECT_TRUE(plugin.registered().empty());
  // The shortcut is free again at this point, so the refusal that follows comes from this setting
  // and not from a duplicate.
  plugin.fail_registrations("grabbed elsewhere");
  EXPECT_EQ(plugin.register_shortcut(h, {}).error().message(), "grabbed elsewhere");
}

}  // namespace
}  // namespace vellumio::platform
