#include "tray/overlay.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "app_handle/app.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "tray/monitors.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kOverlayTarget{"vellumio_app_lib::overlay"};
// The page gets "hide-overlay" this long before its window goes, so it can fade out.
constexpr std::chrono::milliseconds kHideDelay{300};

// Orders the overlay's shows against its delayed hides. A hide remembers how many shows there
// had been; when its delay is over it hides the window only if no show came since, so a quick
// second dictation keeps its overlay. The check and the hide, like the count and the show,
// happen under one lock, so a show can never slip between them.
struct OverlayShows {
  std::mutex m;
  std::uint64_t count = 0;  // guarded by m
};

std::shared_ptr<OverlayShows> overlay_shows(app::App& app) {
  if (auto s = app.try_get<OverlayShows>()) return s;
  app.manage(std::make_shared<OverlayShows>());
  return app.try_get<OverlayShows>();
}

std::shared_ptr<MicLevelFeed> mic_level_feed(app::App& app) {
  if (auto feed = app.try_get<MicLevelFeed>()) return feed;
  app.manage(std::make_shared<MicLevelFeed>(
      [&app](const std::vector<float>& levels) {
        app.emit("mic-level", mic_level_payload(levels));
      },
      [&app](std::move_only_function<void()> task) { return app.pool().post(std::move(task)); }));
  return app.try_get<MicLevelFeed>();
}

}  // namespace

void create_recording_overlay(app::App& app) {
  if (!calculate_overlay_position(app)) {
    log::debug(kOverlayTarget, "Failed to determine overlay position, not creating overlay window");
    return;
  }
  app::WindowConfig c;
  c.label = kRecordingOverlayLabel;
  c.url = "src/overlay/index.html";
  c.title = "Recording";
  c.width = kOverlayWidth;
  c.height = kOverlayHeight;
  // Placed when it is shown, not here.
  apply_floating_style(c);
  c.shadow = false;
  // Its page is made at its first show; what that show tells it reaches it once it has loaded.
  c.page_when_shown = true;
  c.data_dir = portable::webview_data_dir();
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kOverlayTarget, "Failed to create recording overlay window: {}",
               s.error().message());
    return;
  }
  log::debug(kOverlayTarget, "Recording overlay window created successfully (hidden)");
}

nlohmann::json mic_level_payload(const std::vector<float>& levels) {
  nlohmann::json values = nlohmann::json::array();
  for (float v : levels) values.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json());
  return values;
}

void emit_mic_level(app::App& app, const std::vector<float>& levels) {
  if (auto feed = mic_level_feed(app)) feed->push(levels);
}

MicLevelFeed::MicLevelFeed(Emit emit, Post post, size_t backlog)
    : emit_(std::move(emit)), post_(std::move(post)), backlog_(backlog > 0 ? backlog : 1) {}

void MicLevelFeed::push(std::vector<float> levels) {
  std::lock_guard lock(m_);
  if (queue_.size() >= backlog_) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(levels));
  if (draining_) return;
  draining_ = true;
  // The task holds the feed, so a feed dropped from the managed state still finishes its queue.
  if (!post_([self = shared_from_this()] { self->drain(); })) {
    draining_ = false;
    dropped_ += queue_.size();
    queue_.clear();
  }
}

void MicLevelFeed::drain() {
  while (true) {
    std::vector<float> levels;
    {
      std::lock_guard lock(m_);
      if (queue_.empty()) {
        draining_ = false;
        return;
      }
      levels = std::move(queue_.front());
      queue_.pop_front();
    }
    emit_(levels);
  }
}

size_t MicLevelFeed::dropped() const {
  std::lock_guard lock(m_);
  return dropped_;
}

size_t MicLevelFeed::waiting() const {
  std::lock_guard lock(m_);
  return queue_.size();
}

bool is_mini_bar_visible(app::App& app) { return is_window_visible(app, kMiniBarLabel); }

void raise_overlay_topmost(app::App& app) {
  // The shell's stacking calls need its main thread.
  (void)app.shell().run_on_main_thread(
      [&app] { (void)app.shell().raise_window(kRecordingOverlayLabel); });
}

void show_recording_overlay(app::App& app, std::string_view state) {
  if (settings::get_settings().overlay_position == settings::OverlayPosition::kNone) return;
  if (is_mini_bar_visible(app)) {
    app.emit("minibar-state-change", nlohmann::json(state));
    return;
  }
  // The hidden bar hears the dictation's state too: opened during this dictation, or after it,
  // it shows what is true then rather than what it saw last. A failed action's pill comes after
  // the dictation has ended and is the overlay's alone, as for a visible bar.
  if (state != "action_error")
    app.emit_to(kMiniBarLabel, "minibar-state-change", nlohmann::json(state));
  position_recording_overlay(app);
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  {
    auto shows = overlay_shows(app);
    std::lock_guard lock(shows->m);
    ++shows->count;
    (void)app.shell().show_window(kRecordingOverlayLabel);
  }
  raise_overlay_topmost(app);
  app.emit("show-overlay", nlohmann::json(state));
}

void hide_recording_overlay(app::App& app) {
  set_recording_overlay_expanded(app, false);
  if (is_mini_bar_visible(app))
    app.emit("minibar-state-change", nlohmann::json("idle"));
  else
    app.emit_to(kMiniBarLabel, "minibar-state-change", nlohmann::json("idle"));
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  app.emit_to(kRecordingOverlayLabel, "hide-overlay", nlohmann::json());
  auto shows = overlay_shows(app);
  std::uint64_t seen;
  {
    std::lock_guard lock(shows->m);
    seen = shows->count;
  }
  run_after(app, kHideDelay, [&app, shows, seen] {
    std::lock_guard lock(shows->m);
    if (shows->count != seen) return;  // shown again since: that show wins
    (void)app.shell().hide_window(kRecordingOverlayLabel);
  });
}

void set_recording_overlay_expanded(app::App& app, bool expanded) {
  const double width = expanded ? kOverlayExpandedWidth : kOverlayWidth;
  const double height = expanded ? kOverlayExpandedHeight : kOverlayHeight;
  log::debug(kOverlayTarget, "set_recording_overlay_expanded({}) -> {}x{}", expanded, width,
             height);
  app.emit_to(kRecordingOverlayLabel, "overlay-expanded", nlohmann::json(expanded));
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  (void)app.shell().set_size(kRecordingOverlayLabel, width, height);
  // The collapsed pill's place, re-centred for this width: the same top edge for both sizes,
  // so the expanded pill grows downwards.
  auto pos = calculate_overlay_position(app);
  if (!pos) return;
  (void)app.shell().set_position(kRecordingOverlayLabel, pos->x + (kOverlayWidth - width) / 2,
                                 pos->y);
}

}  // namespace vellumio::tray
