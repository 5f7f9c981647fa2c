#include "overlay/meeting_windows.h"

#include "app_handle/app.h"
#include "util/log.h"

namespace vellumio::overlay {

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::overlay"};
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
