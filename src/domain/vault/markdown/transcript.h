// A session's transcript: the segment as transcription produces it and events carry it, and
// the sidecar "transcript.jsonl" in the session folder that holds one segment per line.
//
// Line form (compact JSON, one object a line, each line ending in "\n"), keys in this order:
//   i, start_ms, end_ms            always (unsigned)
//   speaker                        when present
//   text                           always
//   confidence                     when present; a value that is not finite is written null
//   lang                           when present
//   is_partial                     only when true
//   original_text, words, channel  when present (an empty `words` is written as [])
//   then every key the record does not know, in the order it was read.
// Readers skip lines that do not parse; `i`, `start_ms`, `end_ms` and `text` are required.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/events.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::vault::markdown {

inline constexpr std::string_view kTranscriptFileName = "transcript.jsonl";
// The user's reviewed cleanup of "transcript.jsonl", beside it; while it exists it is the
// transcript the meeting shows.
inline constexpr std::string_view kCleanedTranscriptFileName = "transcript.cleaned.jsonl";
// The two names under which producers announce each appended segment, with one payload.
inline constexpr std::string_view kSessionTranscriptEvent = "session-transcript";
inline constexpr std::string_view kMeetingTranscriptSegmentEvent = "meeting-transcript-segment";

// One recognised word; all three keys always written, in this order.
struct WordTiming {
  std::string text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;

  bool operator==(const WordTiming&) const = default;
};
VELLUMIO_WIRE_RECORD(WordTiming, text, start_ms, end_ms)

// A segment as transcription produces it, as meeting commands return it and events carry it.
// JSON form: all eleven keys in declared order, absent values (and a non-finite confidence)
// as null.
struct TranscriptSegment {
  std::string id;
  std::string session_id;
  std::optional<std::string> speaker;
  std::string text;
  int64_t start_time_ms = 0;  // from the start of the recording
  int64_t end_time_ms = 0;
  std::optional<double> confidence;
  std::optional<int64_t> channel;
  bool is_final = true;
  std::string created_at;
  std::optional<std::vector<WordTiming>> words;

  bool operator==(const TranscriptSegment&) const = default;
};
VELLUMIO_WIRE_RECORD(TranscriptSegment, id, session_id, speaker, text, start_time_ms, end_time_ms,
                     confidence, channel, is_final, created_at, words)
VELLUMIO_WIRE_NOTES(TranscriptSegment,
                    {"words",
                     " Per-word timings when the engine supplies them.\n"
                     " This record is the middle hop that carries the timings from the batch "
                     "transcription result to the vault's transcript line."})

// The payload of kSessionTranscriptEvent and kMeetingTranscriptSegmentEvent.
struct TranscriptSegmentEvent {
  std::string session_id;
  TranscriptSegment segment;
};
VELLUMIO_WIRE_RECORD(TranscriptSegmentEvent, session_id, segment)

std::string to_json_text(const TranscriptSegment& segment);
// {"session_id":...,"segment":{...}}
std::string to_json_text(const TranscriptSegmentEvent& event);

// Serialises the payload once and emits it under `event_name` (checked first).
Status emit_transcript_segment(EventSink& sink, std::string_view event_name,
                               const TranscriptSegmentEvent& event);

// True for "SPEAKER_<digits>" and "speaker_<digits>" (at least one ASCII digit, nothing
// else): the labels diarization makes up, as opposed to names.
bool is_generic_speaker_label(std::string_view label);

namespace transcript {

// A key of a line that the record does not know, with its value as compact JSON text.
struct ExtraKey {
  std::string key;
  std::string json;

  bool operator==(const ExtraKey&) const = default;
};

// One line of "transcript.jsonl".
struct TranscriptSegment {
  uint64_t i = 0;  // index in the session's transcript, from 0
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::string text;
  std::optional<double> confidence;
  std::optional<std::string> lang;
  bool is_partial = false;
  std::optional<std::string> original_text;  // the text before a cleanup pass
  std::optional<std::vector<WordTiming>> words;
  std::optional<int64_t> channel;
  // Written after the known keys in this order; an entry named like a known key is not
  // written.
  std::vector<ExtraKey> extra;

  bool operator==(const TranscriptSegment&) const = default;
};

// The line's JSON text, without the line feed.
std::string to_json_line(const TranscriptSegment& segment);
// One line (surrounding white space allowed) as a record, or why it does not read.
Result<TranscriptSegment> parse_line(std::string_view line);

// The records of `folder`/`file_name` in file order. A missing file gives none; a file that
// cannot be opened fails with "opening <path>: <cause>". Blank lines are skipped, unparsable
// ones skipped with a warning; a read error ends the read with a warning and returns what
// was read so far.
Result<std::vector<TranscriptSegment>> read_transcript_segments(const std::filesystem::path& folder,
                                                                std::string_view file_name);

// Replaces the whole of `folder`/`file_name` with one line per record, in order, through the
// atomic writer. Errors: the writer's.
Status write_transcript_file(const std::filesystem::path& folder, std::string_view file_name,
                             const std::vector<TranscriptSegment>& segments);

// The line record of an in-memory segment at index `i`: `is_partial` = not `is_final`, and
// one kept key "id" with the segment's id.
TranscriptSegment line_from_segment(const vault::markdown::TranscriptSegment& segment, uint64_t i);
// The in-memory segment of a line of `session_id`'s transcript: the id is always
// "<session_id>-<i>", `is_final` = not `is_partial`, `created_at` empty; `lang` and
// `original_text` are dropped.
vault::markdown::TranscriptSegment segment_from_line(const TranscriptSegment& line,
                                                     std::string_view session_id);

}  // namespace transcript

// Appends `segment` to its session's "transcript.jsonl" (found from `segment.session_id`).
// Never fails towards the caller: a session without a folder writes nothing, and a failed
// open, write or flush is logged ("[transcript-jsonl] append failed for session <id>: ...").
//
// Appends for one session are serialised by a process-wide lock per session, so every line
// gets its own consecutive `i`, and each line is written with a single write call. The next
// `i` is remembered between appends and recounted from the file only when the file changed
// behind this writer's back (another size, inode or modification time).
void insert_transcript_segment_with_sidecar(const db::MeetingDatabase& db,
                                            const std::filesystem::path& user_data_root,
                                            const TranscriptSegment& segment);

// insert_transcript_segment_with_sidecar of each segment in order, the same lines with the
// same `i`s, but a session's consecutive segments go to its file in one write, made durable
// once: a whole transcript written at the end of a pass needs one flush to disk, not one per
// line. Failures are logged as there, once per write.
void insert_transcript_segments_with_sidecar(const db::MeetingDatabase& db,
                                             const std::filesystem::path& user_data_root,
                                             std::span<const TranscriptSegment> segments);

// The session's segments in file order: the session folder's "transcript.jsonl" read through
// read_transcript_segments (no folder: none). The user data root is the folder holding the
// meetings database ("meetings.db path has no parent directory" when it has none).
Result<std::vector<TranscriptSegment>> load_transcript_segments(const db::MeetingDatabase& db,
                                                                std::string_view session_id);

}  // namespace vellumio::vault::markdown
