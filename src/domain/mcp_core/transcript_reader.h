// The forgiving reader of a transcript sidecar ("transcript.jsonl", "transcript.cleaned.jsonl"):
// one segment per line, in the meeting store's record (vault/markdown/transcript.h). The vault
// tools read transcripts through it; the recorder may be appending to the same file meanwhile, so a
// line cut off in the middle is skipped, never fatal.
//
// Lines are read by the meeting store's own line reader (vault::markdown::transcript::parse_line),
// whose rules are these. What a line must be: one JSON object (white space around it allowed),
// members matched exactly and each at most once. Required: "i", "start_ms", "end_ms" (integers
// 0..2^64-1, no fraction or exponent) and "text" (string). Optional, null meaning none: "speaker",
// "lang", "original_text" (strings), "confidence" (any number), "channel" (integer in the signed
// 64-bit range), "words" (array of word timings: an object "text", "start_ms", "end_ms" with other
// members ignored, or the array [text, start_ms, end_ms]). "is_partial" is true or false (null
// refused), false when absent. Every other member is kept with its value.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio {
class Containment;
}

namespace vellumio::mcp_core {

using TranscriptLine = vault::markdown::transcript::TranscriptSegment;

// The segments of `folder`/`file_name` in line order, nothing sorted, merged or renumbered.
//  - A file whose metadata cannot be read (it does not exist) gives an empty list, silently.
//  - A file that cannot be opened is the only error: "opening <path>: <system error>".
//  - Blank lines (Unicode white space only) are skipped silently; a line that does not parse is
//    skipped with the warning "[vault] transcript <path>: skipping unparsable line <n> (<why>):
//    <preview>". Lines are numbered from 0, blank ones counted.
//  - A read error or a line that is not UTF-8 ends the reading with a warning; the segments
//    read so far are returned as a success.
//  - When some line was skipped, a summary warning closes the reading.
//  - With `within`, the file is opened only beneath that folder (Containment::open_file); a
//    named pipe or other special file, or one over the one-read cap, is refused either way.
Result<std::vector<TranscriptLine>> read_transcript_segments(const std::filesystem::path& folder,
                                                             std::string_view file_name,
                                                             const Containment* within = nullptr);

// The written form of a segment as a JSON object: "i", "start_ms", "end_ms", "text" always;
// "speaker", "confidence" (null when not finite), "lang", "original_text", "channel" and
// "words" when present; "is_partial" only when true; then every kept member.
nlohmann::json transcript_segment_json(const TranscriptLine& segment);

}  // namespace vellumio::mcp_core
