// Cleaning up a finished meeting's transcript with a language model, in two steps the user
// reviews in between: a proposal (what the model would keep, and how it would word each line)
// and the cleaned transcript built from the user's decisions.
//
// The model sees numbered lines "[i] Speaker (mm:ss): text" and answers with the lines to keep,
// {"keep":[{"i":<index>,"text":"<cleaned>"}]}; every line it leaves out is proposed as dropped.
// Nothing here reads or writes files, settings or the database: the commands do, and hand the
// model call in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/json.h"
#include "util/wire_record.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

using TranscriptLine = vault::markdown::transcript::TranscriptSegment;

// A model on this machine gets the transcript in windows of this many lines, one call each.
inline constexpr size_t kCleanupWindowLines = 35;

// One call over the whole transcript (a remote model), or one per window (a local model, whose
// context is small).
enum class CleanupStrategy { oneshot, chunked };
VELLUMIO_WIRE_WORDS(CleanupStrategy, "oneshot", "chunked")
VELLUMIO_WIRE_NOTES(CleanupStrategy, {"oneshot", " One call over the whole transcript (cloud)."},
                    {"chunked", " One call per window of lines (local)."})
constexpr std::string_view to_word(CleanupStrategy strategy) { return wire::word_of(strategy); }

enum class CleanupStatus {
  edited,     // kept, and its trimmed text differs from the stored one, trimmed
  unchanged,  // kept with the same text once both are trimmed
  dropped,    // the model's usable answer left it out
  skipped,    // no usable answer covers it: the stored text is proposed unchanged
};
VELLUMIO_WIRE_WORDS(CleanupStatus, "edited", "unchanged", "dropped", "skipped")
constexpr std::string_view to_word(CleanupStatus status) { return wire::word_of(status); }

// One reviewed row in a cleanup proposal, anchored to an original segment.
struct ProposedSegment {
  uint64_t i = 0;
  std::optional<std::string> speaker;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  std::string original_text;                // exactly as stored
  std::optional<std::string> cleaned_text;  // as the model returned it; none only when dropped
  CleanupStatus status = CleanupStatus::skipped;

  bool operator==(const ProposedSegment&) const = default;
};
VELLUMIO_WIRE_RECORD(ProposedSegment, i, speaker, start_ms, end_ms, original_text, cleaned_text,
                     status)
VELLUMIO_WIRE_NOTES(
    ProposedSegment, {"i", " Global segment index (matches `transcript.jsonl` `i`)."},
    {"cleaned_text",
     " Null means that the model proposes dropping this segment as chit-chat or filler."},
    {"status",
     " One of \"unchanged\", \"edited\", \"dropped\" and \"skipped\"; \"skipped\" means that the "
     "language-model call or the parsing of its answer failed for this window, so the original "
     "text is preserved."})

// A full cleanup proposal. Persisted nowhere until the user approves.
struct CleanupProposal {
  std::string session_id;
  CleanupStrategy strategy = CleanupStrategy::oneshot;
  std::vector<ProposedSegment> segments;  // one per transcript line, in transcript order

  bool operator==(const CleanupProposal&) const = default;
};
VELLUMIO_WIRE_RECORD(CleanupProposal, session_id, strategy, segments)

// The model's input for `lines`: "[<i>] <speaker or Speaker> (<mm>:<ss>): <trimmed text>\n" per
// line, minutes counted on past the hour (75:03).
std::string render_cleanup_window(std::span<const TranscriptLine> lines);

struct KeepItem {
  uint64_t i = 0;
  std::string text;

  bool operator==(const KeepItem&) const = default;
};

// The `keep` list of an answer, read strictly: `keep` an array of objects each with a
// non-negative integer `i` and a string `text` (other keys ignored). The trimmed answer is read
// first, then its slice from the first "{" to the last "}" (a code fence or prose around it).
// The error says why neither read.
Result<std::vector<KeepItem>> parse_keep_response(std::string_view answer);

// One model call over a rendered window: the answer text, or the failure's message.
using CleanupModelCall = std::function<std::expected<std::string, std::string>(std::string input)>;

// Splits `lines` by strategy, calls the model once per window in order and turns each answer
// into proposed lines. A failed call or an unreadable answer makes its window's lines skipped
// (logged) and the next window carries on. Lines of a window that fall before the model
// input's size cap (llm::kPromptInputCap, the oldest part of a long window) are never seen by
// the model: they are skipped too, never dropped.
CleanupProposal propose_cleanup(std::string session_id, std::span<const TranscriptLine> lines,
                                CleanupStrategy strategy, const CleanupModelCall& call);

// One reviewed line: the segment's `i` and the text to keep (none, empty or blank drops it).
struct SegmentDecision {
  uint64_t i = 0;
  std::optional<std::string> final_text;

  bool operator==(const SegmentDecision&) const = default;
};
VELLUMIO_WIRE_RECORD(SegmentDecision, i, final_text)
VELLUMIO_WIRE_NOTES(SegmentDecision,
                    {"final_text",
                     " A text keeps the segment with the user-approved text (the original, the "
                     "cleaned text or a per-word mix of the two); null drops the segment."})
// {"i": <u64>, "final_text": <string or null, may be left out>}; other keys ignored; errors
// name the member ("missing field `i`", "invalid type: string \"x\", expected u64").
Result<SegmentDecision> segment_decision_from_json(const json::Json& value);

// The cleaned transcript: one line per decision that keeps text and names a segment (the last
// segment of that `i` in the file), built from that segment with the decision's text, the
// stored text as `original_text` and the word timings only when the text is unchanged byte for
// byte; ordered by start (stable) and numbered from 0.
std::vector<TranscriptLine> build_cleaned_transcript(std::span<const TranscriptLine> lines,
                                                     std::span<const SegmentDecision> decisions);

}  // namespace vellumio::stt
