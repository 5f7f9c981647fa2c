// The post-process of a transcribed recording note: an automatic title while the note still has
// its default one, then a written document ("## Doc") and a chapter outline ("## Chapters")
// from one language-model call through the built-in template "builtin_recording_doc", with
// `doc_generated_at` stamped in the note's frontmatter.
//
// It runs on its own after the transcription of a session of kind recording
// (auto_process_recording) and on request (run_recording_doc). Each run blocks its worker for
// the model calls. Two runs of one note are not excluded: each reads the note afresh before each
// write and the later write wins; the note is only ever replaced whole (atomic write).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/markdown/transcript.h"
#include "vault/notes/recording_sections.h"

namespace vellumio::app {
class App;
}  // namespace vellumio::app
namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::processing {

inline constexpr std::string_view kRecordingDocTemplate = "builtin_recording_doc";
inline constexpr std::string_view kTitleStage = "title";
inline constexpr std::string_view kEmptyDocument = "The model returned an empty document";
inline constexpr std::string_view kScreenContextUnavailable = "screen context requires macOS";

// What a pass over the recorded screen would report (frames kept, chapters found). No such
// pass exists on this platform: regenerate_screen_context keeps the type for the front-end and
// always answers kScreenContextUnavailable.
struct ScreenContextResult {
  uint32_t frames_retained = 0;
  uint32_t chapters = 0;
};
VELLUMIO_WIRE_RECORD(ScreenContextResult, frames_retained, chapters)

// What the transcript gives the model: one "[<time>] <text trimmed>" line per segment whose
// text is not blank, in order, joined with "\n" (time: format_recording_time of the start).
std::string recording_transcript_text(
    const std::vector<vault::markdown::TranscriptSegment>& segments);

// A document reply taken apart.
struct DocReply {
  std::string document;                       // trimmed; the fenced outline taken out
  std::vector<vault::ChapterEntry> chapters;  // empty when the reply had no readable outline
  bool operator==(const DocReply&) const = default;
};
// The outline is the first "```json" fence and the next "```" after it, when the text between
// them reads as a chapter array; the document is what stands before and after it. A reply
// without such an outline is the document whole. A reply that is a chapter array and nothing
// else (the reply clean-up unwraps a reply that is one fenced block) is the outline alone.
//
// A chapter array holds objects with "title" (text) and "start_secs" (a number, or text holding
// one) and any other keys, or [title, start] pairs. A missing or repeated field, a pair of
// another length or a title that is not text makes the array unreadable. An element whose start
// is of another type or unreadable text, or whose trimmed title is empty, is dropped; a negative
// start becomes 0.
DocReply split_doc_reply(std::string_view reply);

// The post-process of the session: nothing, or the text the run ended with (see the .cpp for
// the steps). Reports stage changes through the processing events; `clock` stamps
// `doc_generated_at`.
Status run_recording_postprocess(app::App& app, const std::string& session_id,
                                 const db::MeetingDatabase& db,
                                 const Clock& clock = SystemClock::instance());

// The automatic run: run_recording_postprocess, a failure logged ("Auto-processing (recording)
// failed for <id>: <error>"), then the session's open stages closed in the processing registry.
void auto_process_recording(app::App& app, const std::string& session_id,
                            const db::MeetingDatabase& db);

}  // namespace vellumio::processing
