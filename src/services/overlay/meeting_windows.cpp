/*
 * Drives the two meeting windows through the app's shell by label and keeps no state, so each hide
 * looks its window up again.
 */
#include "overlay/meeting_windows.h"

#include "app_handle/app.h"
#include "util/log.h"

namespace vellumio::overlay {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::overlay"};
}

void show_meeting_banner(app::App& app, std::string_view card_json) {
  if (auto shown = app.shell().show_window(kMeetingBannerLabel); !shown)
    log::warn(kTarget, "Meeting banner: show failed: {}", shown.error().full_message());
  // The text goes out unparsed here, so the caller must supply valid JSON.
  app.emit_to_json(kMeetingBannerLabel, kShowCardEvent, card_json);
}

void hide_meeting_banner(app::App& app) {
  // Without this return, the log line below would report a hide for a window that doesn't exist.
  if (!app.shell().window(kMeetingBannerLabel)) return;
  (void)app.shell().hide_window(kMeetingBannerLabel);
  log::info(kTarget, "Meeting banner: hidden");
}

void hide_meeting_recorder_window(app::App& app) {
  if (!app.shell().window(kMeetingRecorderLabel)) return;
  (void)app.shell().hide_window(kMeetingRecorderLabel);
}

}  // namespace vellumio::overlay
