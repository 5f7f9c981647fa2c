// The quick-ask panel's own commands: the height clamp, opening a found item in the main
// window, and the title and body of a question kept as a note.
#include "commands/quick_ask/quick_ask_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clipboard/paste_fixture.h"
#include "dictation/quick_ask_panel.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class QuickAskCommandsTest : public testing::PasteFixture {
 protected:
  // The window records and events since the last call, as "label op" and "event payload".
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const auto& l : piped.lines()) {
      if (l.contains("event"))
        out.push_back(l["event"].get<std::string>() + " " + l["payload"].dump());
      else if (l.value("shell", "") == "window")
        out.push_back(l["label"].get<std::string>() + " " + l["op"].get<std::string>());
    }
    piped.all.clear();
    return out;
  }
  void main_window() {
    app::WindowConfig c;
    c.label = "main";
    c.visible = false;
    ASSERT_TRUE(app.shell().create_window(c));
  }
};

TEST_F(QuickAskCommandsTest, HeightIsClampedToTheMonitor) {
  const app::MonitorInfo hd{0, 0, 1920, 1080, 1.0};
  struct Case {
    const char* name;
    std::vector<app::MonitorInfo> monitors;
    double requested, applied;
  };
  const Case cases[] = {
      {"below the least", {hd}, 10, 64},
      {"above the monitor's bound", {hd}, 5000, 800},
      {"within", {hd}, 300, 300},
      {"fractional", {hd}, 64.5, 64.5},
      {"negative", {hd}, -3, 64},
      {"scaled monitor", {{0, 0, 2880, 1620, 1.5}}, 5000, 800},
      {"a monitor lower than the margins", {{0, 0, 1280, 200, 1.0}}, 300, 64},
      {"no monitor", {}, 5000, 600},
      {"no monitor, within", {}, 300, 300},
  };
  dictation::create_quick_ask_panel(app);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    piped.shell->set_monitors(c.monitors);
    log::CaptureSink sink;
    EXPECT_EQ(resize_quick_ask(app, c.requested), c.applied);
    EXPECT_TRUE(sink.contains(
        log::Level::info,
        fmt::format("[quick-ask] resize requested={} clamped={}", c.requested, c.applied)));
    auto w = app.shell().window(dictation::kQuickAskLabel);
    EXPECT_EQ(w->config.width, 620);
    EXPECT_EQ(w->config.height, c.applied);
  }
  EXPECT_EQ(quick_ask_max_height(std::nullopt), 600);
}

TEST_F(QuickAskCommandsTest, ResizeWithoutThePanelOnlyLogs) {
  piped.shell->set_monitors({{0, 0, 1920, 1080, 1.0}});
  trace();
  EXPECT_EQ(resize_quick_ask(app, 10), 64);
  EXPECT_TRUE(trace().empty());
}

TEST_F(QuickAskCommandsTest, OpenHidesThePanelThenBringsBackTheMainWindow) {
  main_window();
  dictation::show_quick_ask_panel(app, false);
  trace();
  ASSERT_TRUE(quick_ask_open(app, "note", "n1"));
  EXPECT_EQ(trace(), (std::vector<std::string>{"quick_ask_panel hide", "main show",
                                               "main unminimize", "main focus",
                                               R"(quickask://open {"id":"n1","kind":"note"})"}));
  auto w = app.shell().window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
}

TEST_F(QuickAskCommandsTest, OpenWithoutTheMainWindowFailsAfterHidingThePanel) {
  dictation::show_quick_ask_panel(app, false);
  trace();
  auto r = quick_ask_open(app, "meeting", "s1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "main window not found");
  EXPECT_EQ(trace(), std::vector<std::string>{"quick_ask_panel hide"});
}

TEST(QuickAskNoteTitleTest, TitleRule) {
  const std::string words =
      "alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike "
      "november oscar papa quebec romeo sierra ok";  // 120 characters
  ASSERT_EQ(words.size(), 120u);
  const std::string letters(120, 'x');
  struct Case {
    std::string question, title;
  };
  const Case cases[] = {
      {"\n\n  What was decided about pricing??\nmore", "What was decided about pricing"},
      {"  ?!. ", "Quick ask"},
      {" \r\n\t\n ", "Quick ask"},
      {"", "Quick ask"},
      {"Why?\r\nBecause.", "Why"},
      {"Is it ok ?!", "Is it ok"},
      // U+3000 is white space too.
      {"\u3000Wie geht's?\u3000", "Wie geht's"},
      {words, words.substr(0, 77) + "\u2026"},
      {letters, std::string(80, 'x') + "\u2026"},
      // The only spaces lie at or before byte 40: no cut.
      {std::string(40, 'a') + " " + std::string(79, 'b'),
       std::string(40, 'a') + " " + std::string(39, 'b') + "\u2026"},
      // Characters, not bytes: 80 two-byte letters and the space beyond.
      {std::string(20, 'a') + " " +
           [] {
             std::string s;
             for (int i = 0; i < 90; ++i) s += "\u00e9";
             return s;
           }(),
       std::string(20, 'a') + " " +
           [] {
             std::string s;
             for (int i = 0; i < 59; ++i) s += "\u00e9";
             return s;
           }() +
           "\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    const std::string title = quick_ask_note_title(c.question);
    EXPECT_EQ(title, c.title);
    EXPECT_LE(text::char_count(title), 81u);
  }
  // The words' cut lands on a word boundary beyond byte 40.
  const std::string cut = quick_ask_note_title(words);
  EXPECT_EQ(words[cut.size() - std::string("\u2026").size()], ' ');
}

TEST(QuickAskKeepAsNoteTest, WritesTheHeadingAndTheTrimmedAnswerIntoInbox) {
  testing::TempDir scope;
  // A note of the same id elsewhere keeps its own body.
  const fs::path other = scope.path() / "vault" / "folders" / "Work" / "what-was-decided.md";
  fs::create_directories(other.parent_path());
  testing::write_file(other, "---\nkind: page\n---\n\nold body\n");

  auto id = quick_ask_keep_as_note(scope.path(), "What was decided??\nmore",
                                   "  \n The price stays.\n\n ");
  ASSERT_TRUE(id) << id.error().message();
  const fs::path file = scope.path() / "vault" / "folders" / "Inbox" / (*id + ".md");
  ASSERT_TRUE(fs::exists(file));
  const std::string text = testing::read_file(file);
  EXPECT_NE(text.find("# What was decided\n\nThe price stays.\n"), std::string::npos) << text;
  EXPECT_EQ(testing::read_file(other), "---\nkind: page\n---\n\nold body\n");
}

TEST(QuickAskKeepAsNoteTest, ACreateFailureIsReported) {
  testing::TempDir scope;
  // The folders root is a file: nothing can be made beneath it.
  fs::create_directories(scope.path() / "vault");
  testing::write_file(scope.path() / "vault" / "folders", "x");
  auto id = quick_ask_keep_as_note(scope.path(), "q", "a");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message().rfind("Failed to create note: ", 0), 0u) << id.error().message();
}

}  // namespace
}  // namespace vellumio::commands
