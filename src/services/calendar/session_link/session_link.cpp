/*
 * Stores upcoming events as candidates in a session's metadata and later settles which of them the
 * recording was. The two phases meet only in that metadata: the snapshot writes the list, and
 * link_session_calendar reads it back, has it scored against the recorded span and writes the
 * choice to the row first and the metadata second. The expected speaker count and the people pages
 * are then derived from the chosen event. Scoring is a pure function of its arguments, so it can
 * be used without a session or a database.
 */
#include "calendar/session_link/session_link.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "calendar/calendar_client.h"
#include "db/session_updates.h"
#include "graph/attendee_people.h"
#include "stt/diarization/diarization_dispatch.h"
#include "stt/speakers/expected_speakers.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::calendar {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::calendar::session_link"};

std::string lower_trimmed(std::string_view s) { return text::ascii_lower(text::trim(s)); }

// Either title begins with the other (equal titles included); both must be non-empty.
bool titles_related(const std::string& session_title, const std::string& event_title) {
  auto a = lower_trimmed(session_title);
  auto b = lower_trimmed(event_title);
  // An empty string is a prefix of every title, so without this test a blank title would relate to
  // each event.
  if (a.empty() || b.empty()) return false;
  // "Weekly sync" relates to "weekly sync: budget", but "sync" does not relate to "Weekly sync",
  // since only the beginning counts.
  return a.starts_with(b) || b.starts_with(a);
}

// Absent and unparseable text both give none, so a caller needs a single test for "no usable
// time".
std::optional<int64_t> rfc3339_millis(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto instant = time::parse_rfc3339_instant(*text);
  if (!instant) return std::nullopt;
  return time::to_unix_millis(*instant);
}

}  // namespace

void snapshot_calendar_candidates(app::App& app, const db::MeetingDatabase& db,
                                  std::string_view session_id, const Clock& clock) {
  // Building the client cannot fail: its "cloud client unavailable" outcome has no cause here.
  const http::Client client(calendar_client_options());
  auto events = fetch_upcoming_events(client, app, kSnapshotWindowMinutes, clock);
  if (!events) {
    log::info(kTarget, "Calendar snapshot: cloud events unavailable ({})",
              events.error().full_message());
    return;
  }
  if (events->empty()) return;
  // The sort has to come before the cut below, which keeps the front of the list; unsorted, it
  // could drop the very event that is about to begin.
  std::stable_sort(events->begin(), events->end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) {
                     return a.starts_at_ms < b.starts_at_ms;
                   });
  if (events->size() > kMaxCalendarCandidates) events->resize(kMaxCalendarCandidates);
  nlohmann::json candidates = nlohmann::json::array();
  for (const CalendarEvent& e : *events) candidates.push_back(to_json_value(e));
  if (auto s = db::set_session_metadata_key(db, session_id, "calendar_candidates", candidates);
      !s) {
    log::warn(kTarget, "Calendar snapshot: failed to store candidates for '{}': {}", session_id,
              s.error().full_message());
    return;
  }
  log::info(kTarget, "Calendar snapshot: stored {} candidate event(s) for '{}'", events->size(),
            session_id);
}

std::string normalize_conferencing_url(std::string_view url) {
  // The query and fragment go before the slashes, because a '/' in front of '?' becomes the last
  // character only after the cut: "Host/Room/?x=1#top" becomes "host/room".
  if (auto q = url.find('?'); q != std::string_view::npos) url = url.substr(0, q);
  if (auto h = url.find('#'); h != std::string_view::npos) url = url.substr(0, h);
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return text::ascii_lower(url);
}

LinkResult match_calendar_event(int64_t window_start_ms, int64_t window_end_ms,
                                const std::optional<std::string>& conferencing_url,
                                const std::optional<std::string>& session_title,
                                const std::vector<CalendarEvent>& events) {
  LinkResult result;
  // An empty or reversed span matches nothing, and leaving here also keeps `span` above zero for
  // the division below.
  if (window_end_ms <= window_start_ms) return result;
  const double span = static_cast<double>(window_end_ms - window_start_ms);
  const auto wanted_url = conferencing_url
                              ? std::optional(normalize_conferencing_url(*conferencing_url))
                              : std::nullopt;

  for (const auto& event : events) {
    if (event.is_all_day) continue;
    if (!(event.ends_at_ms > window_start_ms - kLinkSlackMs &&
          event.starts_at_ms < window_end_ms + kLinkSlackMs))
      continue;
    // The shared time of both spans, zero or negative when they do not intersect. For a recording
    // from 10:00 to 11:00 and an event from 10:30 to 11:30 it is 30 minutes, a score of 0.5.
    const int64_t overlap =
        std::min(window_end_ms, event.ends_at_ms) - std::max(window_start_ms, event.starts_at_ms);
    if (overlap <= 0) continue;
    double score = std::min(static_cast<double>(overlap) / span, 1.0);
    bool url_match = false;
    if (!event.conferencing_url) {
      // The cap comes before the title bonus, so an event without a link reaches at most 0.5 +
      // 0.05 = 0.55. That makes it a candidate but stays below kMinChosenScore, so it is not
      // chosen.
      score = std::min(score, kNoUrlCap);
    } else if (wanted_url && normalize_conferencing_url(*event.conferencing_url) == *wanted_url) {
      // An equal address makes up for a short overlap: an event covering a quarter of the
      // recording gets 0.25 + 0.4 = 0.65 and can be chosen, where 0.25 alone would not even make
      // it a candidate.
      url_match = true;
      score = std::min(score + kUrlMatchBonus, 1.0);
    }
    // The bonus only tips close cases: an event with a link that covers 58% of the recording rises
    // from 0.58 to 0.63 and so passes the 0.6 needed to be chosen.
    if (session_title && event.title && titles_related(*session_title, *event.title))
      score = std::min(score + kTitleBonus, 1.0);
    if (score >= kMinCandidateScore)
      result.candidates.push_back({event.id, event.provider_event_id, score, url_match});
  }

  std::stable_sort(result.candidates.begin(), result.candidates.end(),
                   [](const LinkCandidate& a, const LinkCandidate& b) {
                     // An address match at 0.65 ranks before a mere time overlap at 1.0. The
                     // choice below relies on this order, as it looks at the first two entries
                     // alone.
                     if (a.url_match != b.url_match) return a.url_match;
                     return a.score > b.score;
                   });

  const auto& c = result.candidates;
  if (c.size() == 1) {
    if (c[0].score >= kMinChosenScore) result.chosen = c[0];
  } else if (c.size() >= 2) {
    // An address match wins over a runner-up without one whatever that one's score. Otherwise the
    // runner-up must stay below 0.5: scores of 0.9 and 0.45 give a choice, 0.9 and 0.5 give none,
    // which also holds for two events sharing one address.
    const auto& top = c[0];
    const auto& runner_up = c[1];
    if (top.score >= kMinChosenScore &&
        ((top.url_match && !runner_up.url_match) || runner_up.score < kAmbiguousRunnerUp))
      result.chosen = top;
  }
  return result;
}

// The pointer leads into `events`, so it is valid only while that vector lives and is not changed.
// Null when no event has the id.
const CalendarEvent* find_event_by_id(const std::vector<CalendarEvent>& events,
                                      std::string_view id) {
  auto it = std::ranges::find_if(events, [&](const CalendarEvent& e) { return e.id == id; });
  return it == events.end() ? nullptr : &*it;
}

Status store_session_calendar_event(const db::MeetingDatabase& db, std::string_view session_id,
                                    std::string_view calendar_event_id, std::string_view provider,
                                    double confidence) {
  auto conn = VL_TRY(db.get_connection());
  return conn.execute(
      "UPDATE sessions SET calendar_event_id = ?2, calendar_provider = ?3, "
      "calendar_link_confidence = ?4, updated_at = datetime('now') WHERE id = ?1",
      session_id, calendar_event_id, provider, confidence);
}

Status set_expected_speakers_from_calendar(const db::MeetingDatabase& db,
                                           std::string_view session_id, uint64_t count) {
  auto session = VL_TRY(db.get_session(session_id));
  if (!session) return {};
  return db::modify_session_metadata(
      db, session_id, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        // Absent, unparseable or non-object metadata starts from an empty object, so the three
        // keys are written all the same.
        auto obj = nlohmann::json::object();
        if (stored) {
          auto parsed = nlohmann::json::parse(*stored, nullptr, false);
          if (!parsed.is_discarded() && parsed.is_object()) obj = std::move(parsed);
        }
        // The test is made on the stored text handed to this callback, so the decision and the new
        // text rest on the same value. Returning none means there is nothing to write.
        if (obj.contains("expected_speakers")) return std::nullopt;
        obj["expected_speakers"] = count;
        obj["expected_speakers_counts_self"] = true;
        obj["expected_speakers_source"] = "calendar";
        return json::dump(obj);
      });
}

std::vector<Attendee> attendees_except_account(const std::vector<Attendee>& attendees,
                                               std::string_view account_email) {
  const auto account = text::ascii_lower(account_email);
  std::vector<Attendee> kept;
  // The test for an empty account comes first: without it, an unknown account would drop attendees
  // whose own address is empty.
  for (const auto& a : attendees)
    if (account.empty() || text::ascii_lower(a.email) != account) kept.push_back(a);
  return kept;
}

void link_session_calendar(const db::MeetingDatabase& db, const db::MeetingSession& session,
                           const std::optional<std::string>& user_identity) {
  const auto start_ms = rfc3339_millis(session.started_at);
  const auto end_ms = rfc3339_millis(session.ended_at);
  if (!start_ms || !end_ms) return;

  // The row is read again because the caller's copy of the session may be older than the stored
  // metadata.
  auto fresh = db.get_session(session.id);
  if (!fresh || !*fresh || !(*fresh)->metadata) return;
  auto metadata = nlohmann::json::parse(*(*fresh)->metadata, nullptr, false);
  if (metadata.is_discarded() || !metadata.is_object() || !metadata.contains("calendar_candidates"))
    return;
  auto events = CalendarEvent::deserialize_list(metadata["calendar_candidates"]);
  if (!events || events->empty()) return;

  // A recording has no address to compare, so no candidate gets url_match here. An event is chosen
  // on overlap and title alone, which, given the cap, takes one that carries a link of its own.
  auto result = match_calendar_event(*start_ms, *end_ms, std::nullopt, session.title, *events);
  if (!result.chosen) {
    log::info(kTarget, "Calendar link: no confident match for '{}' ({} candidate(s))", session.id,
              events->size());
    return;
  }
  // Points into `events`, which must stay unchanged until the end of this function.
  const CalendarEvent* event = find_event_by_id(*events, result.chosen->id);
  if (!event) return;  // the chosen id comes from this very list
  const auto provider = std::string(to_word(event->source));

  // The row comes first and a failure ends the step, so "calendar_event" is not written for a link
  // the row does not hold. The row gets the provider's event id, while the lookup above goes by
  // `id`.
  if (auto s = store_session_calendar_event(db, session.id, event->provider_event_id, provider,
                                            result.chosen->score);
      !s) {
    log::warn(kTarget, "Calendar link: failed to persist link for '{}': {}", session.id,
              s.error().full_message());
    return;
  }
  // A failure here is only logged: the link is already in the row, and the steps below use the
  // event in memory.
  if (auto s =
          db::set_session_metadata_key(db, session.id, "calendar_event", to_json_value(*event));
      !s) {
    log::warn(kTarget, "Calendar link: failed to store matched event for '{}': {}", session.id,
              s.error().full_message());
  }

  std::vector<std::string> identities;
  if (user_identity) identities.push_back(*user_identity);
  // The status is dropped on purpose of the flow: the link stands with or without a speaker count.
  if (auto count = stt::build_meeting_roster(*event, identities))
    (void)set_expected_speakers_from_calendar(db, session.id, *count);

  // Without a user folder there is nowhere to keep people pages; the link itself stands.
  if (auto scope = db.user_data_dir()) {
    std::vector<graph::AttendeeRecord> records;
    // The address left out is that of the calendar account the event came from, not
    // `user_identity`. An event without one keeps all its attendees.
    for (auto& a :
         attendees_except_account(event->attendees, event->integration_email.value_or("")))
      records.push_back({a.email, a.name});
    auto people = graph::upsert_attendee_people(*scope / "vault", *scope / "cache", records);
    if (people) {
      log::info(kTarget, "[calendar-link] people sync: {} created, {} updated",
                people->created.size(), people->updated.size());
    } else {
      log::warn(kTarget, "[calendar-link] people sync failed: {}", people.error().full_message());
    }
  }

  log::info(kTarget, "Calendar link: '{}' → {} event '{}' (score {:.2f}, {} attendee(s))",
            session.id, provider, event->title.value_or("untitled"), result.chosen->score,
            event->attendees.size());
}

void link_session_calendar(app::App& app, const db::MeetingDatabase& db,
                           const db::MeetingSession& session) {
  link_session_calendar(db, session, stt::current_user_identity(app));
}

}  // namespace vellumio::calendar
