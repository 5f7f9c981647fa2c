// The quick-ask panel's window: one hidden window labelled "quick_ask_panel", created at
// start-up and kept for the whole run (hidden between uses, never closed).
#pragma once

#include <optional>
#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::dictation {

inline constexpr std::string_view kQuickAskLabel = "quick_ask_panel";
inline constexpr double kQuickAskWidth = 620;
inline constexpr double kQuickAskHeight = 64;

struct PanelPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PanelPosition&) const = default;
};

// Centred horizontally on the current monitor, 120 logical pixels below its top edge, for a
// panel `width` logical pixels wide; nothing without a monitor.
std::optional<PanelPosition> quick_panel_position(app::App& app, double width);

// Creates the hidden window ("src/quick-ask/index.html", "Quick Ask", 620×64) at
// quick_panel_position, or at (100, 120) without a monitor. Logs at debug level "[quick-ask]
// window created (hidden)" or, at error level, "[quick-ask] failed to create window: <e>";
// never fails its caller.
void create_quick_ask_panel(app::App& app);

}  // namespace vellumio::dictation
