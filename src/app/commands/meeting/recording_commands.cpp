#include "commands/meeting/recording_commands.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app_handle/app.h"
#include "db/session.h"
#include "managers/meeting_session/session_events.h"
#include "managers/meeting_session/session_manager.h"
#include "meeting_start/start_flow.h"
#include "overlay/meeting_windows.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::app {

// Both keys are required and must be texts; other keys are ignored (a repeated key never gets
// here: the dispatcher's reader refuses it).
template <>
struct ArgCodec<meeting_start::RecordingEventRef> {
  static Result<meeting_start::RecordingEventRef> decode(const json::Json& v) {
    if (!v.is_object()) return fail(detail::invalid_type(v, "struct RecordingEventRef"));
    meeting_start::RecordingEventRef ref;
    for (auto [key, out] : {std::pair{"provider", &ref.provider}, {"event_id", &ref.event_id}}) {
      auto it = v.find(key);
      if (it == v.end()) return fail("missing field `{}`", key);
      if (!it->is_string()) return fail(detail::invalid_type(*it, "a string"));
      *out = it->get<std::string>();
    }
    return ref;
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::meeting {
namespace {

constexpr log::Target kLog{"vellumio_app_lib::commands::meeting"};

Result<app::RawJson> session_json(db::MeetingSession session) {
  return app::RawJson{VL_TRY(db::meeting_session_to_json(std::move(session)))};
}

}  // namespace

int64_t stopped_duration_secs(std::optional<double> duration_seconds) {
  if (!duration_seconds || std::isnan(*duration_seconds)) return 0;
  const double d = std::trunc(*duration_seconds);
  // 2^63 is exactly representable; everything at or above it is past the largest value.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

void register_meeting_recording_commands(app::CommandRegistry& registry) {
  using managers::SessionManager;

  registry.add(app::async_command(
      "start_meeting_recording",
      {"parentFolderId", "title", "recordVideo", "sttProvider", "sttModel", "calendarEvent"},
      [](app::App& app, std::string parent_folder_id, std::optional<std::string> title,
         std::optional<bool> record_video, std::optional<std::string> stt_provider,
         std::optional<std::string> stt_model,
         std::optional<meeting_start::RecordingEventRef> calendar_event) -> Result<app::RawJson> {
        meeting_start::MeetingStartParams params;
        params.parent_folder_id = std::move(parent_folder_id);
        params.title = std::move(title);
        params.record_video = record_video.value_or(true);
        params.stt_provider = std::move(stt_provider);
        params.stt_model = std::move(stt_model);
        params.calendar_event = std::move(calendar_event);
        return session_json(VL_TRY(meeting_start::begin_meeting_recording(app, std::move(params))));
      }));

  registry.add(app::sync_command(
      "stop_meeting_recording", {"sessionManager"},
      [](app::App& app, app::Managed<SessionManager> manager) -> Result<app::RawJson> {
        db::MeetingSession session = VL_TRY(manager->stop_meeting());
        // Dropped inside when analytics is not set up.
        telemetry::track_app_event(
            app, kMeetingStoppedEvent,
            nlohmann::json{{"duration_secs", stopped_duration_secs(session.duration_seconds)}});
        return session_json(std::move(session));
      }));

  registry.add(app::sync_command("get_active_meeting_recording", {"sessionManager"},
                                 [](app::Managed<SessionManager> manager) -> Result<app::RawJson> {
                                   auto active = VL_TRY(manager->get_active_recording());
                                   if (!active) return app::RawJson{"null"};
                                   return app::RawJson{
                                       managers::active_meeting_recording_json(*active)};
                                 }));

  registry.add(app::sync_command("toggle_meeting_mic_mute", {"sessionManager"},
                                 [](app::Managed<SessionManager> manager) -> Result<bool> {
                                   return manager->toggle_mic_mute();
                                 }));

  registry.add(app::sync_command("meeting_banner_dismiss", {}, [](app::App& app) -> Status {
    log::info(kLog, "meeting_banner_dismiss command called");
    overlay::hide_meeting_banner(app);
    app.emit(kBannerDismissEvent, nlohmann::json());
    return {};
  }));
}

}  // namespace vellumio::commands::meeting
