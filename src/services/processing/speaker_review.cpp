/*
 * Builds the speaker review of one session by joining three stored sources. The transcript gives
 * the distinct labels with their speaking time and sample, the speaker map in the meeting file's
 * frontmatter gives each label a suggestion and a state, and the session row's metadata gives the
 * attendees and the dismissed flag. Labels are collected first, because whether enrolling is
 * allowed depends on how many there are. The result is computed afresh on each call and nothing is
 * written back.
 */
#include "processing/speaker_review.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "db/session_folders.h"
#include "settings/app_settings.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/people_index.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/meeting_people.h"
#include "vault/markdown/transcript.h"

namespace vellumio::processing {

using nlohmann::json;

namespace {

// For the log only: an empty optional gives "None", and a value whose word is "high" gives
// "Some(High)".
template <class T>
std::string debug_form(const std::optional<T>& v) {
  if (!v) return "None";
  std::string_view word = vault::markdown::to_string(*v);
  // The enumerations' debug names are their words with a capital first letter.
  std::string name(word);
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  if (!name.empty()) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
  return "Some(" + name + ")";
}

// Parses with exceptions off, so malformed text gives nothing instead of throwing. An array or a
// bare value gives nothing too, which lets the caller look up keys without checking the type.
std::optional<json> metadata_object(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto parsed = json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SpeakerReviewEntry);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AttendeeSuggestion);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SpeakerReview);

// A failed read and an absent index are treated alike. The address is lower-cased before the
// search, so it matches only keys stored in lower case.
std::optional<std::string> lookup_person_in_index(const std::filesystem::path& cache_dir,
                                                  std::string_view email) {
  auto index = vault::cache::read_people_index(cache_dir);
  if (!index || !*index) return std::nullopt;
  auto it = (*index)->by_email.find(text::to_lower_full(email));
  if (it == (*index)->by_email.end()) return std::nullopt;
  return it->second;
}

Result<SpeakerReview> build_speaker_review(const db::MeetingDatabase& db,
                                           std::string_view session_id,
                                           const settings::AppSettings& settings) {
  auto segments = vault::markdown::load_transcript_segments(db, session_id);
  if (!segments) return fail("Failed to load transcript: {}", segments.error().message());
  auto row = db.get_session(session_id);
  if (!row) return fail("Failed to fetch session: {}", row.error().message());
  if (!*row) return fail("Meeting session '{}' not found", session_id);
  const db::MeetingSession& session = **row;

  // Stays empty when the path or the file cannot be read; every label then ends as "unknown"
  // without a suggestion.
  std::vector<vault::markdown::SpeakerAttribution> speaker_map;
  if (auto path = db::meeting_file_path(db, session_id)) {
    if (auto file = vault::markdown::read_meeting_file(*path))
      speaker_map = file->frontmatter.speaker_map;
  }

  const bool user_name_counts = !text::trim(settings.user_name).empty();
  std::vector<std::string> labels;
  for (const auto& seg : *segments) {
    if (!seg.speaker) continue;
    if (*seg.speaker == "You") continue;
    if (user_name_counts && *seg.speaker == settings.user_name) continue;
    labels.push_back(*seg.speaker);
  }
  // unique drops only adjacent repeats, so the sort must come first; it also sets the order of the
  // entries.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  // The user's own segments are already left out: a call between "You" and one other label counts
  // one label and gives false for it.
  const bool enroll_safe = labels.size() >= 2;

  SpeakerReview review;
  review.session_id = std::string(session_id);
  for (const auto& label : labels) {
    SpeakerReviewEntry e;
    e.label = label;
    e.enroll_safe = enroll_safe;
    const vault::markdown::SpeakerAttribution* attribution = nullptr;
    for (const auto& a : speaker_map)
      if (a.label == label) {
        attribution = &a;
        break;
      }
    // A speaker the user named carries that name in the transcript now; its attribution still
    // has the label it was named from.
    if (!attribution) {
      for (const auto& a : speaker_map)
        if (a.name == label && a.confidence == vault::markdown::SpeakerConfidence::High) {
          attribution = &a;
          break;
        }
    }
    // The suggestion is filled in whatever the state turns out to be, so an "unknown" entry can
    // still carry a name.
    if (attribution) {
      e.suggested_name = attribution->name;
      e.suggested_slug = attribution->slug;
      if (attribution->source)
        e.source = std::string(
            vault::markdown::kAttributionSourceNames[static_cast<size_t>(*attribution->source)]);
    }
    using vault::markdown::AttributionSource;
    using vault::markdown::SpeakerConfidence;
    // The generic check comes first: such a label stays "unknown" even with a High attribution.
    // Medium confidence counts only when it came from enrollment.
    if (is_generic_speaker_label(label)) {
      e.state = "unknown";
    } else if (attribution && attribution->confidence == SpeakerConfidence::High) {
      e.state = "matched";
    } else if (attribution && attribution->confidence == SpeakerConfidence::Medium &&
               attribution->source == AttributionSource::Enrollment) {
      e.state = "uncertain";
    } else {
      e.state = "unknown";
      log::debug(
          "[speaker-review] label '{}' has non-generic name but no confirmed "
          "High/Medium+Enrollment attribution (confidence: {}, source: {}); falling back to "
          "\"unknown\".",
          label, debug_form(attribution ? attribution->confidence : std::nullopt),
          debug_form(attribution ? attribution->source : std::nullopt));
    }
    const vault::markdown::TranscriptSegment* sample = nullptr;
    // Starting at -1 lets a segment of length 0 become the sample when there is nothing longer. On
    // a tie the earlier segment stays.
    int64_t sample_len = -1;
    for (const auto& seg : *segments) {
      if (seg.speaker != label) continue;
      int64_t len = std::max<int64_t>(0, seg.end_time_ms - seg.start_time_ms);
      e.total_speech_ms += len;
      if (len > sample_len) {
        sample = &seg;
        sample_len = len;
      }
    }
    if (sample) {
      e.sample_start_ms = sample->start_time_ms;
      // A segment from 10000 to 30000 ms is cut to end at 18000; one from 10000 to 12000 keeps its
      // own end.
      e.sample_end_ms = std::min(sample->start_time_ms + kSpeakerSampleMs, sample->end_time_ms);
    }
    review.entries.push_back(std::move(e));
  }

  if (auto attendees = session_calendar_attendees(session.metadata)) {
    auto data_dir = db.user_data_dir();
    for (const auto& a : *attendees) {
      AttendeeSuggestion s;
      if (data_dir) s.slug = lookup_person_in_index(*data_dir / "cache", a.email);
      auto trimmed = a.name ? text::trim(*a.name) : std::string_view();
      // A missing or blank attendee name is replaced by one derived from the address.
      s.name = !trimmed.empty() ? std::string(trimmed) : name_from_email(a.email);
      s.email = a.email;
      review.attendee_suggestions.push_back(std::move(s));
    }
  }

  if (auto obj = metadata_object(session.metadata)) {
    auto it = obj->find("speaker_review_dismissed");
    // Only a JSON true dismisses the review; a missing key, a number or the text "true" does not.
    review.dismissed = it != obj->end() && it->is_boolean() && it->get<bool>();
  }
  return review;
}

}  // namespace vellumio::processing
