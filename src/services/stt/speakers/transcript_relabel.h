// Carrying a diarization's speaker turns into a transcript: relabelling lines and cutting them
// where the speaker changes, giving a line to speakers that ended up without one, and finding
// which diarized label is the user. Each step only rewrites lines; none can fail.
//
// Turns are the diarization's segments (EmbeddedSegment) on the transcript's timeline; a turn
// without a speaker label takes part in none of these steps. Transcript times below 0 count
// as 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stt/diarization/records.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

// The new transcript, in input order. A line takes the label of the turns it overlaps; a line
// spanning a change of speaker that has word timings is cut into one line per run of words of
// one speaker ("<id>-s<n>", n counting every cut line of this call from 1); a line without
// words takes the label covering most of it; a line no turn overlaps takes the nearest turn's
// label. Logs the line counts before and after.
std::vector<vault::markdown::TranscriptSegment> split_segments_at_turns(
    const std::vector<vault::markdown::TranscriptSegment>& transcript,
    const std::vector<EmbeddedSegment>& turns);

// For a meeting whose speaker count is known: each diarized label (in byte order) that owns no
// line takes the line, off the microphone stem, that it spoke over longest (the later on a
// tie), as long as that line's speaker keeps another line. Logs each hand-over, or a warning
// when there is no line to take.
void carry_missing_speakers(std::vector<vault::markdown::TranscriptSegment>& transcript,
                            const std::vector<EmbeddedSegment>& turns);

// Start and end, in ms, of one of the user's own lines.
using UserSpan = std::pair<uint64_t, uint64_t>;

// The label whose lines overlap the user's lines for the longest total (each overlapping
// line's whole length, once; the first label in byte order on a tie) becomes `user_name`, or
// "You" without one, on every line not of the system-audio stem (channel 1).
void self_identify_user(std::vector<vault::markdown::TranscriptSegment>& transcript,
                        const std::vector<UserSpan>& user_spans,
                        const std::optional<std::string>& user_name);

}  // namespace vellumio::stt
