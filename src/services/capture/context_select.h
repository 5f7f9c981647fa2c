// Cutting a long text (a capture note, or a recording's transcript rendered as timestamped
// lines) down to what a chat prompt can carry: the paragraphs that share the most words with
// the user's question, in document order, with a marker where paragraphs were left out, or the
// text's head when the question shares no word with it. Pure text processing: no state, no
// input or output, no failure.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::vault::markdown::transcript {
struct TranscriptSegment;
}

namespace vellumio::capture {

// Bytes of UTF-8 a selected context aims at; a text of at most this many bytes is never
// changed.
inline constexpr size_t kContextBudget = 12'000;
// Stands between two chosen paragraphs that were not neighbours in the document.
inline constexpr std::string_view kContextGapMarker = "\n\n[\u2026]\n\n";

// `document` itself when it fits the budget. Otherwise its paragraphs (pieces between
// "\n\n", trimmed, empty ones dropped; one longer than the budget is read in passages of at
// most 2,000 bytes, cut at a line break, else at white space) ranked by how many of `query`'s
// terms they hold relative to the square root of their own term count, equal ones in document
// order, chosen best first while they fit (each costing its length and 6 bytes), joined in
// document order with "\n\n" between neighbours (passages of one paragraph by the line break
// or space they were cut at) and the gap marker across left-out ones. A query without terms,
// or one nothing matches, gives `truncate_context(document)`. The result may pass the budget by
// a few bytes per gap marker.
std::string select_context(std::string_view document, std::string_view query);

// The head of `document`: cut at the largest character boundary at or below the budget, then
// back to the last white-space character that begins before the cut (which is dropped), or
// the cut bytes themselves when they hold no white space. Nothing is appended.
std::string truncate_context(std::string_view document);

// The maximal runs of letters and numbers (Unicode Alphabetic and general category N; every
// other character separates) that are at least 3 bytes long, lower-cased with full Unicode
// lower-casing, in order, duplicates kept.
std::vector<std::string> context_terms(std::string_view text);

// One line per segment with visible text: "[mm:ss] text" below an hour, "[h:mm:ss] text" from
// there, the start rounded to whole seconds (halves away from zero) and the text trimmed.
// Joined with "\n\n", every segment becomes one paragraph for select_context.
std::vector<std::string> format_transcript_excerpt(
    std::span<const vault::markdown::transcript::TranscriptSegment> segments);

}  // namespace vellumio::capture
