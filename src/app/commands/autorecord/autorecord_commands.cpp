#include "commands/autorecord/autorecord_commands.h"

#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "autorecord/pending_cards.h"
#include "commands/onboarding/onboarding.h"
#include "db/meeting_database.h"
#include "meeting_start/start_flow.h"
#include "overlay/meeting_windows.h"
#include "util/log.h"

namespace vellumio::commands::autorecord {

namespace {

namespace ar = vellumio::autorecord;

constexpr log::Target kTarget{"vellumio_app_lib::commands::autorecord"};

Result<app::RawJson> autorecord_pending_card(app::App& app) {
  auto cards = app.try_get<ar::PendingCards>();
  std::optional<ar::CardPayload> card = cards ? cards->last() : std::nullopt;
  log::info(kTarget, "[autorecord] card window asked for pending state: {}",
            card ? card->token : std::string("none"));
  if (!card) return app::RawJson{"null"};
  return app::RawJson{ar::card_to_json(*card).dump()};
}

Status autorecord_start(app::App& app, std::string token, std::string title, std::string folder) {
  auto cards = app.try_get<ar::PendingCards>();
  std::optional<ar::CardPayload> card = cards ? cards->take(token) : std::nullopt;
  if (!card) return fail("no pending call for token {}", token);
  card->title = std::move(title);
  card->folder = std::move(folder);
  overlay::hide_meeting_banner(app);
  autorecord_preflight_start(app, *card);
  return {};
}

Status autorecord_dismiss(app::App& app, std::string token) {
  if (auto cards = app.try_get<ar::PendingCards>()) (void)cards->take(token);
  overlay::hide_meeting_banner(app);
  app.emit(ar::kDismissedEvent, nlohmann::json(token));
  return {};
}

}  // namespace

ar::PreflightServices preflight_services(app::App& app) {
  ar::PreflightServices s;
  s.notice_accepted_at = [&app]() -> Result<std::optional<std::string>> {
    auto db = app.try_get<db::MeetingDatabase>();
    if (!db) return fail("Meeting database is not initialised");
    auto state = VL_TRY(read_onboarding_state(*db));
    return state.notice_accepted_at;
  };
  s.microphone_denied = [] {
    return read_microphone_consent() == MeetingPermissionStatus::kDenied;
  };
  s.begin_recording = [&app](const ar::PreflightStart& start) -> Status {
    meeting_start::MeetingStartParams params;
    params.parent_folder_id = start.folder;
    params.title = start.title;
    params.record_video = false;
    if (start.calendar_event)
      params.calendar_event = meeting_start::RecordingEventRef{start.calendar_event->provider,
                                                               start.calendar_event->event_id};
    auto session = meeting_start::begin_meeting_recording(app, std::move(params));
    if (!session) return fail(std::move(session.error()));
    return {};
  };
  s.emit = [&app](std::string_view event, const nlohmann::json& payload) {
    app.emit(event, payload);
  };
  return s;
}

void autorecord_preflight_start(app::App& app, const ar::CardPayload& card) {
  ar::autorecord_preflight_start(preflight_services(app), card);
}

void register_autorecord_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command("autorecord_pending_card", {}, autorecord_pending_card));
  registry.add(
      app::async_command("autorecord_start", {"token", "title", "folder"}, autorecord_start));
  registry.add(app::async_command("autorecord_dismiss", {"token"}, autorecord_dismiss));
}

}  // namespace vellumio::commands::autorecord
