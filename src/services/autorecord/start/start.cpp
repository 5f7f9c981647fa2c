/*
 * Binds the preflight's services to the running application and carries out the two answers a user
 * can give to a card. Starting and dismissing both take the card out of PendingCards by its token,
 * so a card is answered once. Starting then puts the user's title and folder into the card and
 * goes through the same preflight as an automatic start.
 */
#include "autorecord/start/start.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app_handle/app.h"
#include "autorecord/pending_cards.h"
#include "db/meeting_database.h"
#include "managers/onboarding_marks.h"
#include "meeting_start/start_flow.h"
#include "overlay/meeting_windows.h"
#include "util/text.h"

namespace vellumio::autorecord {

PreflightServices preflight_services(app::App& app) {
  // The lambdas below that need app hold it by reference, so the returned services must not
  // outlive it.
  PreflightServices s;
  s.notice_accepted_at = [&app]() -> Result<std::optional<std::string>> {
    auto db = app.try_get<db::MeetingDatabase>();
    // The preflight treats this error like a notice never accepted and refuses to record.
    if (!db) return fail("Meeting database is not initialised");
    auto marks = VL_TRY(managers::read_onboarding_marks(*db));
    return marks.notice_accepted_at;
  };
  s.microphone_denied = [] { return managers::microphone_denied(); };
  s.begin_recording = [&app](const PreflightStart& start) -> Status {
    meeting_start::MeetingStartParams params;
    params.parent_folder_id = start.folder;
    params.title = start.title;
    params.record_video = false;
    params.title_typed = start.title_typed;
    if (start.calendar_event)
      params.calendar_event = meeting_start::RecordingEventRef{start.calendar_event->provider,
                                                               start.calendar_event->event_id};
    // Only success or failure is passed on; the session value itself is not used here.
    auto session = meeting_start::begin_meeting_recording(app, std::move(params));
    if (!session) return fail(std::move(session.error()));
    return {};
  };
  s.emit = [&app](std::string_view event, const nlohmann::json& payload) {
    app.emit(event, payload);
  };
  return s;
}

void autorecord_preflight_start(app::App& app, const CardPayload& card, bool title_typed) {
  autorecord_preflight_start(preflight_services(app), card, title_typed);
}

Status start_pending_card(app::App& app, const std::string& token, std::string title,
                          std::string folder) {
  auto cards = app.try_get<PendingCards>();
  // The card leaves the map here: a second click with this token fails, and a blocked start does
  // not put the card back.
  std::optional<CardPayload> card = cards ? cards->take(token) : std::nullopt;
  if (!card) return fail("no pending call for token {}", token);
  // The banner's title field comes filled with the card's title: only a change is typed.
  const bool title_typed = text::trim(title) != text::trim(card->title);
  card->title = std::move(title);
  card->folder = std::move(folder);
  overlay::hide_meeting_banner(app);
  autorecord_preflight_start(app, *card, title_typed);
  // Success means that the card was found; a blocked or failed start is reported by the blocked
  // event instead.
  return {};
}

void dismiss_pending_card(app::App& app, const std::string& token) {
  if (auto cards = app.try_get<PendingCards>()) (void)cards->take(token);
  // The banner is hidden and the event sent even when no card had this token.
  overlay::hide_meeting_banner(app);
  app.emit(kDismissedEvent, nlohmann::json(token));
}

}  // namespace vellumio::autorecord
