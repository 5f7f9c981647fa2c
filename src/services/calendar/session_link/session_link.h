// Which calendar event a recording was. At meeting start the calendar snapshot stores the events
// around it under "calendar_candidates" in the session's metadata; once the recording has ended,
// the calendar step scores those candidates against the recording's span and title, records a
// confident match in the sessions row and the metadata ("calendar_event"), announces the number
// of speakers to expect and creates or updates the attendees' people pages. The same scoring
// recognises a detected call, there with its conferencing address in place of a title.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "db/meeting_database.h"
#include "db/session.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::calendar {

// The calendar snapshot: the window asked for and the most candidates stored.
inline constexpr uint32_t kSnapshotWindowMinutes = 240;
inline constexpr size_t kMaxCalendarCandidates = 12;

// Right after a meeting has started: the upcoming events of the next 240 minutes (the calendar
// client's cache or the cloud), the first 12 by start (stable), stored whole under
// "calendar_candidates" in the session's metadata, unfiltered. Never fails towards its caller:
// a failed fetch logs "Calendar snapshot: cloud events unavailable (<error>)" and stores
// nothing; no events (signed out included) store nothing and log nothing, so an earlier value
// stays; a failed store logs a warning. Blocks; runs on the worker pool. `clock` gives the
// cache's "now".
void snapshot_calendar_candidates(app::App& app, const db::MeetingDatabase& db,
                                  std::string_view session_id,
                                  const Clock& clock = SystemClock::instance());

// Scoring constants.
inline constexpr int64_t kLinkSlackMs = 300'000;  // events this close to the span are considered
inline constexpr double kUrlMatchBonus = 0.4;
inline constexpr double kTitleBonus = 0.05;
inline constexpr double kNoUrlCap = 0.5;  // an event without a join link never scores above this
inline constexpr double kMinCandidateScore = 0.3;
inline constexpr double kMinChosenScore = 0.6;
inline constexpr double kAmbiguousRunnerUp = 0.5;

struct LinkCandidate {
  std::string id;
  std::string provider_event_id;
  double score = 0;  // 0..1
  bool url_match = false;
  bool operator==(const LinkCandidate&) const = default;
};

struct LinkResult {
  std::vector<LinkCandidate> candidates;  // ranked: address matches first, then by score
  std::optional<LinkCandidate> chosen;
};

// Scores every event that is not all-day and overlaps [start, end] (looked for within the
// slack), ranks the candidates and chooses one only when it is confident and unambiguous.
LinkResult match_calendar_event(int64_t window_start_ms, int64_t window_end_ms,
                                const std::optional<std::string>& conferencing_url,
                                const std::optional<std::string>& session_title,
                                const std::vector<CalendarEvent>& events);

// A join link as compared: query and fragment cut off, trailing '/' removed, lower-cased.
std::string normalize_conferencing_url(std::string_view url);

const CalendarEvent* find_event_by_id(const std::vector<CalendarEvent>& events,
                                      std::string_view id);

// One UPDATE of the row: calendar_event_id, calendar_provider, calendar_link_confidence and
// updated_at. An unknown id changes nothing and is no error.
Status store_session_calendar_event(const db::MeetingDatabase& db, std::string_view session_id,
                                    std::string_view calendar_event_id, std::string_view provider,
                                    double confidence);

// Sets expected_speakers (= count), expected_speakers_counts_self (true) and
// expected_speakers_source ("calendar"), unless the metadata already has "expected_speakers"
// with any value: a count set by hand or by an earlier run wins. A missing session is ok.
Status set_expected_speakers_from_calendar(const db::MeetingDatabase& db,
                                           std::string_view session_id, uint64_t count);

// The attendees whose address differs, ignoring ASCII case, from the account's; an empty
// account address keeps everyone.
std::vector<Attendee> attendees_except_account(const std::vector<Attendee>& attendees,
                                               std::string_view account_email);

// The calendar step for a session whose end has just been recorded (`session.ended_at`). Reports
// nothing: every failure is logged and ends or skips part of the step. `user_identity` is the
// signed-in account's address, when known; the people pages go to the vault and cache folders of
// the database's user folder.
void link_session_calendar(const db::MeetingDatabase& db, const db::MeetingSession& session,
                           const std::optional<std::string>& user_identity);
// The same with the signed-in account taken from the application's managed state.
void link_session_calendar(app::App& app, const db::MeetingDatabase& db,
                           const db::MeetingSession& session);

}  // namespace vellumio::calendar
