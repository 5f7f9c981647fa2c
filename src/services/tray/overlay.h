// The recording overlay: the small pill near the top or bottom edge of the screen that shows
// what a dictation is doing and the microphone level. Its window is created hidden at
// start-up, placed by the `overlay_position` setting, shown and hidden by the dictation flow,
// and switched between a collapsed and an expanded size. When the mini bar is visible it takes
// the state texts instead and the overlay stays hidden.
//
// Every operation may be called from any thread; window changes go through the shell.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

inline constexpr double kOverlayExpandedWidth = 284;
inline constexpr double kOverlayExpandedHeight = 78;
// Level batches that may wait for the front-end before the oldest is dropped.
inline constexpr size_t kMicLevelBacklog = 32;

// The hidden "recording_overlay" window ("src/overlay/index.html", "Recording", 184×44,
// floating style without a shadow, placed when shown). Not created when the overlay has no
// position (no monitor). Logs at debug level "Recording overlay window created successfully
// (hidden)", "Failed to create recording overlay window: <e>" or "Failed to determine overlay
// position, not creating overlay window". Never fails its caller.
void create_recording_overlay(app::App& app);

// The "mic-level" payload: the levels as a JSON array, a non-finite value as null.
nlohmann::json mic_level_payload(const std::vector<float>& levels);

// The microphone level callback of the dictation microphone stream and the meeting session:
// copies the batch into the app's level feed and returns at once (the audio thread never waits
// on the shell). The feed emits "mic-level" to every window from one worker, in the order the
// batches arrived.
void emit_mic_level(app::App& app, const std::vector<float>& levels);

// The level feed behind emit_mic_level: a FIFO of batches drained by one task at a time, so
// meters never step backwards. When more than kMicLevelBacklog batches wait, the oldest is
// dropped. Managed state: emit_mic_level makes one on the worker pool when none is managed.
class MicLevelFeed : public std::enable_shared_from_this<MicLevelFeed> {
 public:
  using Emit = std::function<void(const std::vector<float>&)>;
  // Queues the drain task; false when it cannot (the pool is stopping).
  using Post = std::function<bool(std::move_only_function<void()>)>;

  MicLevelFeed(Emit emit, Post post, size_t backlog = kMicLevelBacklog);

  void push(std::vector<float> levels);
  // Batches dropped for want of room so far.
  size_t dropped() const;
  // Batches waiting for the drain task.
  size_t waiting() const;

 private:
  void drain();

  const Emit emit_;
  const Post post_;
  const size_t backlog_;
  mutable std::mutex m_;
  std::deque<std::vector<float>> queue_;  // guarded by m_, oldest first
  bool draining_ = false;                 // guarded by m_: a drain task is queued or running
  size_t dropped_ = 0;                    // guarded by m_
};

// True when the "mini_bar" window exists and is visible; a missing window counts as hidden.
bool is_mini_bar_visible(app::App& app);

// Puts the overlay at the top of the always-on-top band without moving, resizing or
// activating it; queued on the shell's main thread, failures ignored.
void raise_overlay_topmost(app::App& app);

// Shows a dictation state ("recording", "transcribing", "processing", "action",
// "action_error"). Nothing at all while `overlay_position` is "none". With the mini bar visible
// only "minibar-state-change" with the state goes out (to every window) and the overlay stays
// hidden; otherwise the overlay is placed, shown and raised (failures ignored) and
// "show-overlay" with the state goes to every window.
void show_recording_overlay(app::App& app, std::string_view state);
// Collapses the overlay, tells a visible mini bar "idle", sends the overlay "hide-overlay" and
// hides its window 300 ms later (tray::run_after, so the caller returns at once). A show in
// between wins: the delayed hide is skipped when the overlay was shown after it was scheduled.
void hide_recording_overlay(app::App& app);
// 284×78 for live text, else 184×44; "overlay-expanded" with the flag to the overlay (also
// without its window), then the window resized and centred on its edge of the monitor under
// the pointer, its top edge where the collapsed pill's is.
void set_recording_overlay_expanded(app::App& app, bool expanded);

}  // namespace vellumio::tray
