#include "overlay/meeting_windows.h"

#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "util/log.h"

namespace vellumio::overlay {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::overlay"};
}

void show_meeting_banner(app::App& app, const nlohmann::ordered_json& card) {
  if (auto shown = app.shell().show_window(kMeetingBannerLabel); !shown)
    log::warn(kTarget, "Meeting banner: show failed: {}", shown.error().full_message());
  app.emit_to_json(kMeetingBannerLabel, kShowCardEvent, card.dump());
}

void hide_meeting_banner(app::App& app) {
  if (!app.shell().window(kMeetingBannerLabel)) return;
  (void)app.shell().hide_window(kMeetingBannerLabel);
  log::info(kTarget, "Meeting banner: hidden");
}

void hide_meeting_recorder_window(app::App& app) {
  if (!app.shell().window(kMeetingRecorderLabel)) return;
  (void)app.shell().hide_window(kMeetingRecorderLabel);
}

}  // namespace vellumio::overlay
