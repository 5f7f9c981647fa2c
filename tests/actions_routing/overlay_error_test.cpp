// The overlay's action error and the overlay state it shows, by overlay position and mini bar.
#include "actions/routing/overlay_error.h"

#include <gtest/gtest.h>

#include "actions_routing/dictation_fixture.h"
#include "tray/overlay.h"

namespace vellumio::actions {
namespace {

using namespace std::chrono_literals;
using testing_support::DictationFixture;

// Checks where the overlay's action error and state changes go, by overlay position and mini bar
// visibility, as an ordered trace of events and window operations. The position lives in the
// fixture's store, which is installed for the whole process, while the windows belong to the app
// under test. So set_position has to come before the call it should affect, and the table can
// still give each row a shell of its own.
class OverlayErrorTest : public DictationFixture {
 protected:
  void set_position(settings::OverlayPosition p) {
    auto s = store.get_settings();
    s.overlay_position = p;
    store.write_settings(s);
  }
  // Event names and payloads, and the window operations on the overlay, in order.
  static std::vector<std::string> trace(vellumio::testing::PipedShell& piped) {
    std::vector<std::string> out;
    for (const auto& l : piped.lines()) {
      // An event without a target has a null "to" and gets no suffix. Payloads are dumped as JSON,
      // which is why the expected strings keep their inner quotes.
      if (l.contains("event"))
        out.push_back(l["event"].get<std::string>() + " " + l["payload"].dump() +
                      (l["to"].is_null() ? "" : " to " + l["to"].get<std::string>()));
      else if (l.value("label", "") == "recording_overlay" && l.value("op", "") != "create")
        out.push_back("overlay " + l["op"].get<std::string>());
    }
    return out;
  }
};

TEST_F(OverlayErrorTest, PositionAndMiniBarTable) {
  struct Case {
    const char* name;
    settings::OverlayPosition position;
    bool overlay_window;
    bool mini_bar_visible;
    std::vector<std::string> want;
  };
  using P = settings::OverlayPosition;
  // A visible mini bar wins over the position, even kNone; only with the bar hidden does kNone
  // silence everything.
  const Case cases[] = {
      {"shown",
       P::kBottom,
       true,
       false,
       {"overlay-action-error \"model down\" to recording_overlay", "overlay move", "overlay show",
        "show-overlay \"action_error\""}},
      {"position none: nothing at all", P::kNone, true, false, {}},
      {"mini bar visible: the bar is told",
       P::kTop,
       true,
       true,
       {"overlay-action-error \"model down\" to mini_bar"}},
      {"mini bar visible, position none: the bar is told",
       P::kNone,
       true,
       true,
       {"overlay-action-error \"model down\" to mini_bar"}},
      {"no overlay window: the event only",
       P::kTop,
       false,
       false,
       {"overlay-action-error \"model down\" to recording_overlay"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_position(c.position);
    vellumio::testing::PipedShell fresh;
    auto case_app = std::make_unique<app::App>(fresh.shell, 1);
    app::WindowConfig w;
    w.visible = false;
    if (c.overlay_window) {
      w.label = "recording_overlay";
      ASSERT_TRUE(case_app->shell().create_window(w));
    }
    w.label = "mini_bar";
    w.visible = c.mini_bar_visible;
    ASSERT_TRUE(case_app->shell().create_window(w));
    std::vector<std::chrono::milliseconds> sleeps;
    overlay_action_error_after_delay(*case_app, "model down",
                                     [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
    // Each row pauses once, for 600 ms, even where nothing is shown.
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{600ms});
    EXPECT_EQ(trace(fresh), c.want);
  }
}

TEST_F(OverlayErrorTest, MiniBarTakesTheStateInsteadOfTheOverlay) {
  add_window("recording_overlay", false);
  add_window("mini_bar", true);
  tray::show_recording_overlay(*app, "recording");
  EXPECT_EQ(trace(shell), std::vector<std::string>{"minibar-state-change \"recording\""});
  EXPECT_TRUE(tray::is_mini_bar_visible(*app));
  set_position(settings::OverlayPosition::kNone);
  tray::show_recording_overlay(*app, "recording");
  // The trace covers both calls, so a size of 1 means the second added nothing: kNone silences the
  // state change although the bar is visible, unlike the action error.
  EXPECT_EQ(trace(shell).size(), 1u);
}

}  // namespace
}  // namespace vellumio::actions
