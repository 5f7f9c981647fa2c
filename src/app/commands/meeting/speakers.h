// Speaker review commands: the number of speakers the user states, the review dialog's two
// flags in the session metadata, and the relabel that renames one speaker label everywhere a
// meeting shows it (speaker map, the meeting file's transcript section, "transcript.jsonl").
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "util/error.h"
#include "vault/markdown/meeting_people.h"

namespace vellumio::commands::meeting {

// Metadata keys these commands own.
inline constexpr std::string_view kExpectedSpeakersKey = "expected_speakers";
inline constexpr std::string_view kExpectedSpeakersSourceKey = "expected_speakers_source";
inline constexpr std::string_view kExpectedSpeakersCountsSelfKey = "expected_speakers_counts_self";
inline constexpr std::string_view kSpeakerReviewDismissedKey = "speaker_review_dismissed";
inline constexpr std::string_view kSpeakerPromptShownKey = "speaker_prompt_shown";

// A count above 0 sets the three expected-speaker keys (source "user", counting the user); no
// count or 0 removes them only when the source is "user". Other keys are kept; the object is
// always written back (compact, keys in byte order). Errors: "Failed to load session '<id>':
// <e>", "Session '<id>' not found", "Failed to update session '<id>' metadata: <e>".
Status set_meeting_expected_speakers(const db::MeetingDatabase& db, std::string_view session_id,
                                     std::optional<uint32_t> count);

// The count the user stated for the session, or none (no metadata, another source, no count).
// Errors as set_meeting_expected_speakers's first two.
Result<std::optional<uint64_t>> get_meeting_stated_speakers(const db::MeetingDatabase& db,
                                                            std::string_view session_id);

// Sets one boolean key of the session's metadata. Errors: "Failed to fetch session: <e>",
// "Meeting session '<id>' not found", "Failed to persist '<key>': <e>".
Status set_session_metadata_flag(const db::MeetingDatabase& db, std::string_view session_id,
                                 std::string_view key, bool value);

// The transcript section's text (without its heading) with every "**<label>**…" line whose
// label the map names with high confidence shown as "**<name>**…". Line ends become "\n"
// (a final one is dropped) unless no entry qualifies, when the text comes back unchanged.
std::string relabel_transcript_body(
    std::string_view text, const std::vector<vault::markdown::SpeakerAttribution>& speaker_map);

// Renames the speaker of every line of `folder`/"transcript.jsonl", and of the cleaned-up
// transcript beside it when there is one, whose speaker is `label` (byte for byte), and
// rewrites each file in which any changed. Returns how many lines changed; errors are the
// reader's and the writer's.
Result<size_t> relabel_transcript_segments(const std::filesystem::path& folder,
                                           std::string_view label, std::string_view new_name);

// Renames `label` to `new_name` in the session's meeting file (speaker map entries of that
// label become high-confidence manual attributions; the transcript section is relabelled;
// `modified_at` always moves) under the session's file lock, then in its "transcript.jsonl"
// (and its cleaned-up transcript), and returns the speaker map read back from the file. The
// transcript file step only logs its failures. Errors: "Failed to resolve meeting file: <e>",
// "Meeting .md file not found at <path>", "Failed to update .md file: <e>", "Failed to resolve
// app data dir: <e>", "Failed to re-read .md file: <e>".
Result<std::vector<vault::markdown::SpeakerAttribution>> relabel_speaker(
    const db::MeetingDatabase& db, std::string_view session_id, std::string_view label,
    std::string_view new_name);

// The speaker map as the front-end receives it: an array of the records' JSON forms.
nlohmann::ordered_json speaker_map_json(
    const std::vector<vault::markdown::SpeakerAttribution>& map);

}  // namespace vellumio::commands::meeting
