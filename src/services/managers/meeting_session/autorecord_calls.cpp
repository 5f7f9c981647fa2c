#include "managers/meeting_session/autorecord_calls.h"

#include <algorithm>

#include "autorecord/call_title.h"
#include "autorecord/event_filters.h"
#include "autorecord/routing.h"
#include "routines/email_domains.h"
#include "settings/app_settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};

const calendar::CalendarEvent* cached_event(std::span<const calendar::CalendarEvent> events,
                                            std::string_view id) {
  auto by_id = std::ranges::find(events, id, &calendar::CalendarEvent::id);
  if (by_id != events.end()) return &*by_id;
  auto by_provider = std::ranges::find(events, id, &calendar::CalendarEvent::provider_event_id);
  return by_provider == events.end() ? nullptr : &*by_provider;
}

// The named attendees other than the calendar account itself.
std::vector<std::string> other_attendee_names(const calendar::CalendarEvent& event) {
  std::vector<std::string> names;
  for (const calendar::Attendee& a : event.attendees) {
    if (event.integration_email && text::equals_ascii_ci(a.email, *event.integration_email))
      continue;
    if (a.name && !text::trim(*a.name).empty()) names.push_back(*a.name);
  }
  return names;
}

autorecord::CallKey call_key_of(const DetectedCall& call, const calendar::CalendarEvent* event) {
  using Kind = autorecord::CallKey::Kind;
  if (event) return {Kind::kCalendarEvent, event->id, std::nullopt};
  if (call.window_title) return {Kind::kWindow, *call.window_title, std::nullopt};
  return {Kind::kApplication,
          call.platform ? std::string(autorecord::to_word(*call.platform)) : std::string(),
          std::nullopt};
}

}  // namespace

void QueuedCallDetector::push(DetectedCall call) {
  std::lock_guard lock(m_);
  calls_.push_back(std::move(call));
}

std::optional<DetectedCall> QueuedCallDetector::poll() {
  std::lock_guard lock(m_);
  if (calls_.empty()) return std::nullopt;
  DetectedCall call = std::move(calls_.front());
  calls_.pop_front();
  return call;
}

std::optional<CallDecision> decide_call(const DetectedCall& call,
                                        const settings::AppSettings& settings,
                                        std::span<const calendar::CalendarEvent> cached_events,
                                        const std::tm& at, std::string token) {
  if (settings.autorecord_mode == settings::AutoRecordMode::kOff) return std::nullopt;
  const calendar::CalendarEvent* event =
      call.calendar_event_id ? cached_event(cached_events, *call.calendar_event_id) : nullptr;
  if (event) {
    std::vector<std::string> accounts;
    for (const calendar::CalendarEvent& e : cached_events)
      if (e.integration_email) accounts.push_back(*e.integration_email);
    if (!autorecord::matches(settings.calendar_auto_record_filters, *event,
                             routines::email_domains(accounts))) {
      log::info(kTarget, "[autorecord] call for event {} left out by the auto-record filters",
                event->id);
      return std::nullopt;
    }
  }

  CallDecision decision;
  decision.automatic = settings.autorecord_mode == settings::AutoRecordMode::kAuto;
  autorecord::CardPayload& card = decision.card;
  card.token = std::move(token);
  card.mode = decision.automatic ? autorecord::CardMode::kRecording : autorecord::CardMode::kPrompt;
  card.platform = call.platform;
  // The heading names the detected app or platform (the banner writes "<heading> meeting
  // detected"); empty when the platform is unknown, so the banner falls back to its own line.
  if (call.platform)
    if (auto name = autorecord::display_name(*call.platform)) card.heading = std::string(*name);
  card.title = autorecord::clean_call_title({
      .attendee_names = event ? other_attendee_names(*event) : std::vector<std::string>{},
      .at = at,
      .event_title = event ? event->title : std::nullopt,
      .window_title = call.window_title,
      .platform = call.platform,
  });
  card.folder = autorecord::route_autorecord_folder({
      .account_folders = settings.autorecord_account_folders,
      .calendar_key = event ? event->integration_email : std::nullopt,
      .default_folder = settings.autorecord_default_folder,
  });
  if (event) {
    card.event_id = event->id;
    card.provider_event_id = event->provider_event_id;
    card.source = std::string(calendar::to_word(event->source));
  }
  card.call_key = call_key_of(call, event);
  return decision;
}

}  // namespace vellumio::managers
