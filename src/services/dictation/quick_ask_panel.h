// The quick-ask panel: one small floating window labelled "quick_ask_panel", created hidden at
// start-up and kept for the whole run (hidden between uses, never closed), where the user asks
// a question by voice or by typing; and the "quick_ask" binding's hold-to-talk behaviour,
// which dictates the question through the transcription coordinator.
//
// Window operations go through the shell, which serialises them itself; they may be called
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::app {
class App;
}

namespace vellumio::dictation {

inline constexpr std::string_view kQuickAskLabel = "quick_ask_panel";
inline constexpr double kQuickAskWidth = 620;
inline constexpr double kQuickAskHeight = 64;
// How long the binding must be held before the question is dictated.
inline constexpr std::chrono::milliseconds kQuickAskHold{250};

struct PanelPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PanelPosition&) const = default;
};

// Centred horizontally on the monitor under the pointer (else the primary), 120 logical pixels
// below its top edge, for a panel `width` logical pixels wide; nothing without a monitor.
std::optional<PanelPosition> quick_panel_position(app::App& app, double width);

// Creates the hidden window ("src/quick-ask/index.html", "Quick Ask", 620×64) at
// quick_panel_position, or at (100, 120) without a monitor. Logs at debug level "[quick-ask]
// window created (hidden)" or, at error level, "[quick-ask] failed to create window: <e>";
// never fails its caller.
void create_quick_ask_panel(app::App& app);

// Moves an existing panel to the monitor under the pointer, keeping its width.
void reposition_quick_ask_panel(app::App& app);

// Shows the panel (creating it first when needed) on the monitor under the pointer, gives it
// the focus and sends it "quickask://shown" with `reopen`.
void show_quick_ask_panel(app::App& app, bool reopen);

// True when the panel exists and is visible.
bool is_quick_ask_panel_visible(app::App& app);
// Hides the panel when it exists; errors are dropped.
void hide_quick_ask_panel(app::App& app);

// Runs `task` once after `delay` (the pool's timer; a test's virtual one).
using DelayedRunner =
    std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// The "quick_ask" binding: a press opens the panel and, held for 250 ms, dictates the question
// through the coordinator ("quick_ask_dictate", push-to-talk) until the release. A press on a
// visible panel closes it. Called on the shortcut backend's thread.
class QuickAskAction {
 public:
  // `after` empty: a pool task that sleeps out the delay.
  explicit QuickAskAction(DelayedRunner after = {});

  void start(app::App& app, std::string_view binding_id, std::string_view source);
  void stop(app::App& app, std::string_view binding_id, std::string_view source);

  bool held() const { return held_->load(); }
  bool listening() const { return listening_->load(); }

 private:
  DelayedRunner after_;
  // Shared with the delayed task, which may outlive a call.
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> listening_ = std::make_shared<std::atomic<bool>>(false);
};

// The "quick_ask_reopen" binding: shows the panel with reopen true; never listens.
class QuickAskReopenAction {
 public:
  void start(app::App& app, std::string_view binding_id, std::string_view source);
  void stop(app::App& app, std::string_view binding_id, std::string_view source);
};

}  // namespace vellumio::dictation
