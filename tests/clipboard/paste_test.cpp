// Pasting on the fakes: the order and spacing of every clipboard, key and sleep call, the
// effective method, auto-submit, clipboard handling, key-combo failures and the restore rule.
#include "clipboard/paste.h"

#include <gtest/gtest.h>

#include <limits>

#include "clipboard/paste_fixture.h"
#include "util/log.h"

namespace vellumio::clipboard {
namespace {

using platform::CallLog;
using platform::Key;
using settings::AutoSubmitKey;
using settings::ClipboardHandling;
using settings::PasteMethod;
using Strings = std::vector<std::string>;

// Seeds the fake clipboard, sets the paste settings, calls paste_text and compares the logged
// calls with an exact list, so an extra, lost or reordered call fails the test. Where a test
// leaves the settings alone, the expected values rest on the defaults: Ctrl+V with a 60 ms delay.
// Clipboard, settings and log last for a whole test, so a loop must reset whatever its cases
// compare. The key-combo cases bypass paste_text and call send_key_combo directly.
class PasteTest : public testing::PasteFixture {};

TEST_F(PasteTest, CtrlVWritesSleepsPressesAndRestoresInOrderAndTime) {
  clip->set_by_other("old");
  ASSERT_TRUE(paste_text("hello", app));
  // A sleep is stamped with the time at which it starts, so its length shows in the next entry:
  // the 60 ms settling wait moves the press to 60, the 100 ms hold moves the release to 160, and
  // the 400 ms wait puts the restore at 560.
  const std::vector<CallLog::Entry> expected = {{0, "read"},
                                                {0, "write \"hello\""},
                                                {0, "sleep 60"},
                                                {60, "press Control"},
                                                {60, "click V"},
                                                {60, "sleep 100"},
                                                {160, "release Control"},
                                                {160, "sleep 400"},
                                                {560, "write \"old\""}};
  EXPECT_EQ(log->entries(), expected);
  EXPECT_EQ(clip->content(), "old");
}

TEST_F(PasteTest, SettleAndRestoreWaitsFollowTheDelay) {
  struct Case {
    std::uint64_t delay;
    Strings sleeps;
  };
  // The restore wait is four times the delay but at least 400 ms: 100 gives 400, 101 gives 404 and
  // 200 gives 800. With a delay of 0 the settling sleep is left out altogether rather than logged
  // as zero.
  for (const Case& c :
       {Case{0, {"sleep 100", "sleep 400"}}, Case{100, {"sleep 100", "sleep 100", "sleep 400"}},
        Case{101, {"sleep 101", "sleep 100", "sleep 404"}},
        Case{200, {"sleep 200", "sleep 100", "sleep 800"}}}) {
    log->clear();
    change([&](settings::AppSettings& s) { s.paste_delay_ms = c.delay; });
    ASSERT_TRUE(paste_text("x", app));
    Strings sleeps;
    for (const auto& t : log->texts())
      if (t.starts_with("sleep")) sleeps.push_back(t);
    EXPECT_EQ(sleeps, c.sleeps) << "delay " << c.delay;
  }
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(restore_wait_ms(0), 400u);
  // kMax / 4 is the largest delay whose fourfold still fits in 64 bits. For one more the product
  // would wrap to 0, so the wait is held at kMax instead.
  EXPECT_EQ(restore_wait_ms(kMax / 4), (kMax / 4) * 4);
  EXPECT_EQ(restore_wait_ms(kMax / 4 + 1), kMax);
  EXPECT_EQ(restore_wait_ms(kMax), kMax);
}

TEST_F(PasteTest, MethodTable) {
  // Rows name just the fields that differ from these defaults, and designated initialisers must
  // keep the declaration order.
  struct Case {
    const char* name;
    PasteMethod method;
    bool own_window = false;
    bool auto_submit = false;
    AutoSubmitKey submit = AutoSubmitKey::kEnter;
    ClipboardHandling handling = ClipboardHandling::kDontModify;
    bool trailing_space = false;
    std::optional<std::string> before = "old";
    Strings calls;
    std::optional<std::string> after;
  };
  // Ends at the wait before the restore, which is all that happens when the clipboard was empty; a
  // row with old text appends the restoring write.
  const Strings kCtrlV = {"read",    "write \"hello\"", "sleep 60",        "press Control",
                          "click V", "sleep 100",       "release Control", "sleep 400"};
  auto plus = [](Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  using M = PasteMethod;
  using H = ClipboardHandling;
  // The rows that type directly have no clipboard call and no settling sleep. An empty clipboard
  // still costs the 400 ms wait, but there is nothing to write back. Copying comes after the
  // restore: the trailing-space row writes "old" and then "hello ", and the last write is what
  // remains. Auto-submit waits 50 ms after the text, and is dropped when the method is none.
  const Case cases[] = {
      {.name = "own window turns ctrl_v into typing",
       .method = M::kCtrlV,
       .own_window = true,
       .calls = {"type hello"},
       .after = "old"},
      {.name = "own window turns shift_insert into typing",
       .method = M::kShiftInsert,
       .own_window = true,
       .calls = {"type hello"},
       .after = "old"},
      {.name = "own window keeps none",
       .method = M::kNone,
       .own_window = true,
       .calls = {},
       .after = "old"},
      {.name = "direct types", .method = M::kDirect, .calls = {"type hello"}, .after = "old"},
      {.name = "none with auto-submit sends no key",
       .method = M::kNone,
       .auto_submit = true,
       .calls = {},
       .after = "old"},
      {.name = "none with copy_to_clipboard only writes",
       .method = M::kNone,
       .handling = H::kCopyToClipboard,
       .calls = {"write \"hello\""},
       .after = "hello"},
      {.name = "empty clipboard: the text stays",
       .method = M::kCtrlV,
       .before = std::nullopt,
       .calls = kCtrlV,
       .after = "hello"},
      {.name = "ctrl_v restores the old text",
       .method = M::kCtrlV,
       .calls = plus(kCtrlV, {"write \"old\""}),
       .after = "old"},
      {.name = "shift_insert",
       .method = M::kShiftInsert,
       .before = std::nullopt,
       .calls = {"read", "write \"hello\"", "sleep 60", "press Shift", "click Insert", "sleep 100",
                 "release Shift", "sleep 400"},
       .after = "hello"},
      {.name = "ctrl_shift_v releases in reverse",
       .method = M::kCtrlShiftV,
       .before = std::nullopt,
       .calls = {"read", "write \"hello\"", "sleep 60", "press Control", "press Shift", "click V",
                 "sleep 100", "release Shift", "release Control", "sleep 400"},
       .after = "hello"},
      {.name = "enter after typing",
       .method = M::kDirect,
       .auto_submit = true,
       .submit = AutoSubmitKey::kEnter,
       .calls = {"type hello", "sleep 50", "click Return"},
       .after = "old"},
      {.name = "ctrl_enter",
       .method = M::kDirect,
       .auto_submit = true,
       .submit = AutoSubmitKey::kCtrlEnter,
       .calls = {"type hello", "sleep 50", "press Control", "click Return", "release Control"},
       .after = "old"},
      {.name = "cmd_enter holds Super around Return",
       .method = M::kDirect,
       .auto_submit = true,
       .submit = AutoSubmitKey::kCmdEnter,
       .calls = {"type hello", "sleep 50", "press Meta", "click Return", "release Meta"},
       .after = "old"},
      {.name = "trailing space also in the copied text",
       .method = M::kCtrlV,
       .handling = H::kCopyToClipboard,
       .trailing_space = true,
       .calls = {"read", "write \"hello \"", "sleep 60", "press Control", "click V", "sleep 100",
                 "release Control", "sleep 400", "write \"old\"", "write \"hello \""},
       .after = "hello "},
      {.name = "trailing space typed",
       .method = M::kDirect,
       .trailing_space = true,
       .calls = {"type hello "},
       .after = "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each setting the table varies is written for each row, because the store carries over and a
    // value left by the previous row would otherwise apply.
    change([&](settings::AppSettings& s) {
      s.paste_method = c.method;
      s.auto_submit = c.auto_submit;
      s.auto_submit_key = c.submit;
      s.clipboard_handling = c.handling;
      s.append_trailing_space = c.trailing_space;
    });
    // The test process cannot have pid 0, so 0 means that its own window is not in front.
    foreground->set_pid(c.own_window ? static_cast<std::uint32_t>(::getpid()) : 0);
    clip->set_by_other(c.before);
    log->clear();
    ASSERT_TRUE(paste_text("hello", app));
    EXPECT_EQ(log->texts(), c.calls);
    EXPECT_EQ(clip->content(), c.after);
  }
}

TEST_F(PasteTest, OwnWindowIsLoggedWithBothMethods) {
  log::CaptureSink sink;
  // The method stays at the default Ctrl+V so that there is something to switch from. The second
  // message names the method really used, and still gives the delay although typing does not wait
  // for it.
  own_window_in_front();
  ASSERT_TRUE(paste_text("hello", app));
  EXPECT_TRUE(sink.contains(log::Level::info,
                            "[paste] Vellumio is the target window; using Direct instead of "
                            "CtrlV (clipboard paste is unreliable into our own webview)"));
  EXPECT_TRUE(sink.contains(log::Level::info, "Using paste method: Direct, delay: 60ms"));
}

TEST_F(PasteTest, AnotherApplicationsClipboardIsNotOverwrittenByTheRestore) {
  clip->set_by_other("old");
  // Set after the seeding, the hook swaps the content once it sees the pasted text, that is
  // between the write and the restore. The paste has to notice that the clipboard no longer holds
  // its own text and drop the restore.
  clip->after_each_call([](platform::FakeClipboard& c) {
    if (c.content() == "hello") c.set_by_other("theirs");
  });
  ASSERT_TRUE(paste_text("hello", app));
  EXPECT_EQ(clip->content(), "theirs");
  for (const auto& t : log->texts()) EXPECT_NE(t, "write \"old\"");
}

TEST_F(PasteTest, KeyComboFailures) {
  struct Case {
    const char* name;
    std::string op;
    Key key;
    Strings calls;
    std::string error;
  };
  const Key mods[] = {Key::kControl, Key::kShift};
  // A failed operation is not logged, so the gap in each list marks where it happened. If a
  // modifier cannot be pressed, there is no click and no hold, and only the modifiers already down
  // are released. If the click fails, the hold and both releases still run, and a failed release
  // does not stop the next one.
  const Case cases[] = {
      {"second modifier cannot be pressed",
       "press",
       Key::kShift,
       {"press Control", "release Control"},
       "Failed to press key Shift: stuck"},
      {"click fails, modifiers still released",
       "click",
       Key::kV,
       {"press Control", "press Shift", "sleep 100", "release Shift", "release Control"},
       "Failed to click key V: stuck"},
      {"a release fails, the other is released",
       "release",
       Key::kShift,
       {"press Control", "press Shift", "click V", "sleep 100", "release Control"},
       "Failed to release key Shift: stuck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and simulator keep calls and planted failures from carrying over between cases.
    auto l = std::make_shared<CallLog>();
    platform::FakeKeySimulator k(l);
    k.fail(c.op, c.key, "stuck");
    auto r = send_key_combo(k, mods, Key::kV, std::chrono::milliseconds(100),
                            [l](std::chrono::milliseconds d) { l->sleep(d); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(l->texts(), c.calls);
  }
}

TEST_F(PasteTest, AFailedPasteKeyLeavesTheTextAndSkipsRestoreSubmitAndCopy) {
  keys->fail("press", Key::kControl, "no keyboard");
  // Both follow-up steps are switched on, so their absence from the log proves that the failure
  // skipped them.
  change([](settings::AppSettings& s) {
    s.auto_submit = true;
    s.clipboard_handling = ClipboardHandling::kCopyToClipboard;
  });
  clip->set_by_other("old");
  auto r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to press key Control: no keyboard");
  // The list stops before the 100 ms hold and has no write of "old", so the new text stays on the
  // clipboard.
  EXPECT_EQ(log->texts(), (Strings{"read", "write \"hello\"", "sleep 60"}));
  EXPECT_EQ(clip->content(), "hello");
}

TEST_F(PasteTest, ErrorTexts) {
  // Stays in force for the next paste too, which meets the same failure on the copy path and
  // reports it with another prefix.
  clip->fail_writes("clipboard is busy");
  auto r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to write to clipboard: clipboard is busy");

  change([](settings::AppSettings& s) {
    s.paste_method = PasteMethod::kNone;
    s.clipboard_handling = ClipboardHandling::kCopyToClipboard;
  });
  r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to copy to clipboard: clipboard is busy");

  change([](settings::AppSettings& s) {
    s.paste_method = PasteMethod::kDirect;
    s.clipboard_handling = ClipboardHandling::kDontModify;
  });
  log->clear();
  // The length is given because a plain literal would end at the NUL and leave just "a". The empty
  // log below shows that the text is refused before anything is typed.
  r = paste_text(std::string("a\0b", 3), app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to send text directly: the text holds a NUL character");
  EXPECT_TRUE(log->texts().empty());
}

TEST_F(PasteTest, TheSimulationStateIsCreatedOnDemandOnce) {
  EXPECT_EQ(app.try_get<platform::KeyboardSimulationState>(), nullptr);
  log::CaptureSink sink;
  // This method sends no key, yet the state is still created.
  change([](settings::AppSettings& s) { s.paste_method = PasteMethod::kNone; });
  ASSERT_TRUE(paste_text("hello", app));
  auto state = app.try_get<platform::KeyboardSimulationState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->simulator, keys);
  EXPECT_EQ(sink.count("initializing it now"), 1u);
  ASSERT_TRUE(paste_text("hello", app));
  EXPECT_EQ(sink.count("initializing it now"), 1u);
}

TEST_F(PasteTest, NoSimulatorFailsEveryMethod) {
  // Setting up the simulator comes before the method matters, so even none fails. The caller gets
  // the bare error, while the log line adds a prefix.
  simulator_failure = "no X display for keyboard input";
  log::CaptureSink sink;
  change([](settings::AppSettings& s) { s.paste_method = PasteMethod::kNone; });
  auto r = paste_text("hello", app);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no X display for keyboard input");
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "Failed to initialize input simulation on demand: no X display for "
                            "keyboard input"));
}

TEST_F(PasteTest, QuickAskTranscriptGoesToThePanelOnly) {
  ASSERT_TRUE(emit_quick_ask_transcript(app, "what is \"x\"?"));
  auto lines = piped.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The quotes in the text must survive the trip through the JSON line unchanged.
  EXPECT_EQ(lines[0], (nlohmann::json{{"event", "quickask://transcript"},
                                      {"to", "quick_ask_panel"},
                                      {"payload", "what is \"x\"?"}}));
}

TEST_F(PasteTest, PasteTranscriptionLogsAndNeverFails) {
  log::CaptureSink sink;
  // The call gives no result to check, so the log is where the failure shows.
  clip->fail_writes("busy");
  paste_transcription(app, "hello", SystemClock::instance().monotonic_now());
  EXPECT_TRUE(sink.contains(log::Level::error,
                            "Failed to paste transcription: Failed to write to clipboard: busy"));
  // Lifts the failure, so the same call now succeeds.
  clip->fail_writes(std::nullopt);
  paste_transcription(app, "hello", SystemClock::instance().monotonic_now());
  EXPECT_TRUE(sink.contains(log::Level::debug, "Text pasted successfully in"));
}

}  // namespace
}  // namespace vellumio::clipboard
