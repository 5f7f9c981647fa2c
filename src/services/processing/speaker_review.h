// Meeting commands' shared readers. For now: the post-meeting speaker review card and the small
// helpers other areas share with it (calendar attendees of a session, a person slug for an
// address, a display name from an address).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "calendar/session_attendees.h"
#include "db/meeting_database.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/markdown/transcript.h"

namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::processing {

// The payload of "session-speakers-need-review": the session whose speakers want naming.
struct SessionRef {
  std::string session_id;
};
VELLUMIO_WIRE_RECORD(SessionRef, session_id)

struct SpeakerReviewEntry {
  std::string label;
  std::optional<std::string> suggested_name;
  std::optional<std::string> suggested_slug;
  std::string state;  // "matched", "uncertain" or "unknown"
  int64_t sample_start_ms = 0;
  int64_t sample_end_ms = 0;
  int64_t total_speech_ms = 0;
  bool enroll_safe = false;
  // How the suggested name was given: "manual" (typed or picked by the user), "enrollment"
  // (recognised by voice), "llm" or "deterministic"; none without a suggestion.
  std::optional<std::string> source;
};
VELLUMIO_WIRE_RECORD(SpeakerReviewEntry, label, suggested_name, suggested_slug, state,
                     sample_start_ms, sample_end_ms, total_speech_ms, enroll_safe, source)
VELLUMIO_WIRE_NOTES(
    SpeakerReviewEntry,
    {"suggested_slug",
     " Person slug backing `suggested_name`.\n"
     " It must be set for entries in the uncertain state: a yes confirmation passes it to "
     "`assign_speaker`, and a null here would create a duplicate person instead of linking the "
     "person already enrolled."},
    {"enroll_safe",
     " Whether naming this speaker should also enrol their voiceprint.\n"
     " It is false when diarization looks as if it collapsed several people into this one label."},
    {"source",
     " How `suggested_name` was given: \"manual\" (by the user), \"enrollment\" (recognised by "
     "voice), \"llm\" or \"deterministic\"; null without a suggestion."})

struct AttendeeSuggestion {
  std::optional<std::string> slug;
  std::string name;
  std::string email;
};
VELLUMIO_WIRE_RECORD(AttendeeSuggestion, slug, name, email)

// Keys in declared order, absent values as null.
struct SpeakerReview {
  std::string session_id;
  std::vector<SpeakerReviewEntry> entries;
  std::vector<AttendeeSuggestion> attendee_suggestions;
  bool dismissed = false;
};
VELLUMIO_WIRE_RECORD(SpeakerReview, session_id, entries, attendee_suggestions, dismissed)

// The longest stretch of audio the review plays for a speaker.
inline constexpr int64_t kSpeakerSampleMs = 8000;

// The review card of one session. Errors only for the transcript ("Failed to load transcript:
// …") and the sessions row ("Failed to fetch session: …", "Meeting session '<id>' not
// found"); everything read after that degrades to what could be read.
Result<SpeakerReview> build_speaker_review(const db::MeetingDatabase& db,
                                           std::string_view session_id,
                                           const settings::AppSettings& settings);

using vault::markdown::is_generic_speaker_label;

using calendar::session_calendar_attendees;
// The slug the people index gives the (lower-cased) address; none when there is no index.
std::optional<std::string> lookup_person_in_index(const std::filesystem::path& cache_dir,
                                                  std::string_view email);
using calendar::name_from_email;

}  // namespace vellumio::processing
