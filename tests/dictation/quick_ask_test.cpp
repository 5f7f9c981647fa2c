// The quick-ask panel: placement on the monitor under the pointer, show and hide, the
// binding's hold-to-talk in virtual time, and the answer command's early failures.
#include <gtest/gtest.h>

#include <map>

#include "app/dispatcher.h"
#include "clipboard/paste_fixture.h"
#include "commands/quick_ask/quick_ask_commands.h"
#include "dictation/quick_ask_panel.h"
#include "transcription_coordinator/coordinator.h"
#include "util/channel.h"
#include "util/log.h"

namespace vellumio::dictation {
namespace {

using nlohmann::json;
using transcription_coordinator::CoordinatorEvent;
using transcription_coordinator::Input;
using transcription_coordinator::TranscriptionCoordinator;

// Delayed tasks that run when the test moves virtual time past them.
class FakeTimer {
 public:
  DelayedRunner runner() {
    return [this](std::chrono::milliseconds d, std::function<void()> task) {
      tasks_.emplace(now_ + d.count(), std::move(task));
    };
  }
  void advance(std::int64_t ms) {
    now_ += ms;
    while (!tasks_.empty() && tasks_.begin()->first <= now_) {
      auto task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      task();
    }
  }

 private:
  std::int64_t now_ = 0;
  std::multimap<std::int64_t, std::function<void()>> tasks_;
};

class QuickAskTest : public testing::PasteFixture {
 protected:
  void with_coordinator() {
    auto [tx, rx] = unbounded_channel<CoordinatorEvent>();
    inputs_ = std::move(rx);
    app.manage(TranscriptionCoordinator::over(
        std::move(tx), std::make_shared<transcription_coordinator::CoordinatorFlags>()));
  }
  std::vector<Input> inputs() {
    std::vector<Input> out;
    while (auto e = inputs_.try_recv())
      if (auto* in = std::get_if<Input>(&*e)) out.push_back(*in);
    return out;
  }
  // Events sent to the panel: "name=payload".
  std::vector<std::string> panel_events() {
    std::vector<std::string> out;
    for (const auto& l : piped.lines())
      if (l.contains("event") && l["to"] == "quick_ask_panel")
        out.push_back(l["event"].get<std::string>() + "=" + l["payload"].dump());
    return out;
  }
  std::vector<json> window_ops(std::string_view op) {
    std::vector<json> out;
    for (const auto& l : piped.lines())
      if (l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" && l["op"] == op)
        out.push_back(l);
    return out;
  }

  FakeTimer timer;
  QuickAskAction action{timer.runner()};
  Receiver<CoordinatorEvent> inputs_;
};

TEST_F(QuickAskTest, ATapOnlyOpensThePanel) {
  with_coordinator();
  action.start(app, "quick_ask", "Alt+Space");
  timer.advance(249);
  action.stop(app, "quick_ask", "Alt+Space");
  timer.advance(1000);
  EXPECT_EQ(panel_events(), std::vector<std::string>{"quickask://shown=false"});
  EXPECT_TRUE(inputs().empty());
  EXPECT_TRUE(is_quick_ask_panel_visible(app));
}

// The page is told of a show before its window can take a key: letters typed into the panel
// at once are never followed by the show's reset of the question.
TEST_F(QuickAskTest, ThePageHearsOfTheShowBeforeTheWindowShows) {
  for (bool reopen : {false, true}) {
    piped.lines();
    piped.all.clear();
    hide_quick_ask_panel(app);
    show_quick_ask_panel(app, reopen);
    std::vector<std::string> order;
    for (const auto& l : piped.lines()) {
      if (l.contains("event") && l["to"] == "quick_ask_panel")
        order.push_back(l["event"].get<std::string>());
      else if (l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" &&
               (l["op"] == "show" || l["op"] == "focus"))
        order.push_back(l["op"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"quickask://shown", "show", "focus"})) << reopen;
  }
}

TEST_F(QuickAskTest, AHoldDictatesTheQuestionUntilTheRelease) {
  with_coordinator();
  action.start(app, "quick_ask", "Alt+Space");
  timer.advance(250);
  EXPECT_TRUE(action.listening());
  timer.advance(750);
  action.stop(app, "quick_ask", "Alt+Space");
  EXPECT_FALSE(action.listening());
  EXPECT_FALSE(action.held());
  EXPECT_EQ(panel_events(),
            (std::vector<std::string>{"quickask://shown=false", "quickask://listening=true",
                                      "quickask://listening=false"}));
  EXPECT_EQ(inputs(), (std::vector<Input>{{"quick_ask_dictate", "Alt+Space", true, true},
                                          {"quick_ask_dictate", "Alt+Space", false, true}}));
}

TEST_F(QuickAskTest, APressOnAVisiblePanelHidesItAndItsReleaseDoesNothing) {
  with_coordinator();
  show_quick_ask_panel(app, false);
  piped.lines();
  piped.all.clear();
  action.start(app, "quick_ask", "Alt+Space");
  timer.advance(1000);
  action.stop(app, "quick_ask", "Alt+Space");
  EXPECT_FALSE(is_quick_ask_panel_visible(app));
  EXPECT_TRUE(panel_events().empty());
  EXPECT_EQ(window_ops("hide").size(), 1u);
  EXPECT_TRUE(inputs().empty());
}

TEST_F(QuickAskTest, WithoutACoordinatorAHoldOnlyWarns) {
  log::CaptureSink sink;
  action.start(app, "quick_ask", "Alt+Space");
  timer.advance(300);
  action.stop(app, "quick_ask", "Alt+Space");
  EXPECT_TRUE(
      sink.contains(log::Level::warn, "QuickAskAction: TranscriptionCoordinator not initialized"));
  EXPECT_EQ(panel_events(), std::vector<std::string>{"quickask://shown=false"});
  EXPECT_TRUE(is_quick_ask_panel_visible(app));
}

TEST_F(QuickAskTest, TheReopenBindingShowsWithoutListening) {
  with_coordinator();
  QuickAskReopenAction reopen;
  reopen.start(app, "quick_ask_reopen", "Alt+Shift+Space");
  reopen.stop(app, "quick_ask_reopen", "Alt+Shift+Space");
  EXPECT_EQ(panel_events(), std::vector<std::string>{"quickask://shown=true"});
  EXPECT_TRUE(inputs().empty());
  auto w = app.shell().window(kQuickAskLabel);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
}

TEST_F(QuickAskTest, PlacementFollowsThePointersMonitor) {
  const app::MonitorInfo left{0, 0, 1920, 1080, 1.0};
  const app::MonitorInfo right{1920, 0, 2880, 1620, 1.5};
  piped.shell->set_monitors({left, right});
  struct Case {
    const char* name;
    bool simulator;
    std::optional<app::PhysicalPoint> cursor;
    std::optional<PanelPosition> at;
  };
  const Case cases[] = {
      {"pointer on the scaled monitor", true, app::PhysicalPoint{2000, 100},
       PanelPosition{1930, 120}},
      {"its first physical column", true, app::PhysicalPoint{1920, 0}, PanelPosition{1930, 120}},
      {"pointer on the primary", true, app::PhysicalPoint{1919, 1079}, PanelPosition{650, 120}},
      {"pointer on no monitor", true, app::PhysicalPoint{-5, 0}, PanelPosition{650, 120}},
      {"no input simulator yet: the primary", false, app::PhysicalPoint{2000, 100},
       PanelPosition{650, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.simulator && !app.try_get<platform::KeyboardSimulationState>())
      app.manage(std::make_shared<platform::KeyboardSimulationState>(keys));
    piped.shell->set_cursor(c.cursor);
    if (!c.simulator) {
      testing::PipedShell other;
      app::App bare{other.shell, 1};
      other.shell->set_monitors({left, right});
      other.shell->set_cursor(c.cursor);
      EXPECT_EQ(quick_panel_position(bare, kQuickAskWidth), c.at);
      continue;
    }
    EXPECT_EQ(quick_panel_position(app, kQuickAskWidth), c.at);
  }
  piped.shell->set_monitors({});
  EXPECT_EQ(quick_panel_position(app, kQuickAskWidth), std::nullopt);
}

TEST_F(QuickAskTest, CreatedHiddenAtTheFallbackWithoutAMonitorAndMovedWhenShown) {
  piped.shell->set_monitors({});
  create_quick_ask_panel(app);
  auto created = window_ops("create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["url"], "src/quick-ask/index.html");
  EXPECT_EQ(created[0]["title"], "Quick Ask");
  EXPECT_EQ(created[0]["width"], 620);
  EXPECT_EQ(created[0]["height"], 64);
  EXPECT_EQ(created[0]["visible"], false);
  EXPECT_EQ(window_ops("move").back(), (json{{"shell", "window"},
                                             {"label", "quick_ask_panel"},
                                             {"op", "move"},
                                             {"x", 100},
                                             {"y", 120}}));
  piped.shell->set_monitors({{0, 0, 1920, 1080, 1.0}});
  show_quick_ask_panel(app, false);
  EXPECT_EQ(window_ops("move").back()["x"], 650);
  EXPECT_EQ(window_ops("create").size(), 1u);
  EXPECT_EQ(window_ops("show").size(), 1u);
  EXPECT_EQ(window_ops("focus").size(), 1u);
}

TEST_F(QuickAskTest, PasteAnswerRefusesBlankTextAndKeepsThePanel) {
  show_quick_ask_panel(app, false);
  for (std::string text : {"", "   ", " \t\n "}) {
    auto r = commands::quick_ask_paste_answer(app, text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "nothing_to_paste");
  }
  EXPECT_TRUE(is_quick_ask_panel_visible(app));
}

// The paste runs on the paste thread, not on the shell's loop: with the loop ended the answer
// is still pasted, and the clipboard holds what it held before.
TEST_F(QuickAskTest, PasteAnswerRunsWithoutTheShellsLoop) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  testing::PipedShell ended;
  auto shell = std::make_shared<app::HeadlessShell>(in[0], ended.fds[1]);
  app::App other{shell, 1};
  ASSERT_TRUE(other.manage(app.try_get<clipboard::PasteLayers>()));
  ::close(in[1]);
  shell->run(other, [](app::Request&&) { return false; });
  ::close(in[0]);
  clip->set_by_other("old");
  auto r = commands::quick_ask_paste_answer(other, "hi");
  ASSERT_TRUE(r) << r.error().message();
  const std::vector<std::string> texts = log->texts();
  EXPECT_NE(std::ranges::find(texts, "write \"hi\""), texts.end());
  EXPECT_NE(std::ranges::find(texts, "click V"), texts.end());
  EXPECT_EQ(clip->content(), "old");
}

}  // namespace
}  // namespace vellumio::dictation
