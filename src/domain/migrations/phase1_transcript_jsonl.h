// Every active session's "transcript.jsonl" checked against the segments loaded for it, and
// rebuilt from them when the two disagree by count or by the text of the first or last segment
// (nothing else is compared). A rebuilt file numbers its lines from 0 and carries no word
// timings, language or earlier text. Answers the number of sessions handled without error
// (written or not); a session that fails is logged and skipped.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::migrations {

Result<size_t> phase1_transcript_jsonl(const db::MeetingDatabase& db, const ScopeResolver& scope);

// The same with the session's segments taken from `load` in place of
// vault::markdown::load_transcript_segments (which reads the sidecar itself).
using SegmentLoader = std::function<Result<std::vector<vault::markdown::TranscriptSegment>>(
    const db::MeetingDatabase& db, std::string_view session_id)>;
Result<size_t> phase1_transcript_jsonl(const db::MeetingDatabase& db, const ScopeResolver& scope,
                                       const SegmentLoader& load);

}  // namespace vellumio::migrations
