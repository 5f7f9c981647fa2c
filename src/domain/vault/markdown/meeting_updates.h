// Changes to a meeting file after it was first written: one "## " section of the body
// replaced or appended, a model's summary cleaned before it goes there, the whole file written
// at the older flat location beside the database, and the queued form of the vault writer.
//
// Every read-modify-write of a session's meeting file holds that session's FileLock, so a
// front-end body save, a section splice and a frontmatter change never undo one another.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio {
class WorkerPool;
}

namespace vellumio::vault::markdown {

// Replaces the body's first section whose heading line, trimmed, is exactly "## <section>"
// (case-sensitive) up to the next line beginning with "## ", or appends the section at the end
// of the body. Blank content leaves the heading followed by one empty line. The result has no
// trailing white space.
std::string splice_section(std::string_view body, std::string_view section,
                           std::string_view content);

// splice_section on the session's meeting file (meeting_file_path), under its FileLock. The
// transcript heading is found outside code fences; the block and the transcript part are kept
// byte for byte. Errors: meeting_file_path's unchanged, a failure to create the parent folder,
// "meeting.md does not exist for session '<id>'; call write_meeting_file first", the read
// error, the writer's error.
Status splice_meeting_section(const db::MeetingDatabase& db, std::string_view session_id,
                              std::string_view section, std::string_view content);

// A model's summary made fit for the "## Summary" section: an outer code fence (with its
// language tag) removed, a first-line "Summary" heading dropped, headings of level 1 and 2
// turned into level 3; lines inside fences untouched.
std::string normalize_summary_markdown(std::string_view text);

// Writes the session's meeting file at the older location in `meetings_dir` and returns its
// path as stored in the row's `file_path`, relative to `meetings_dir`. A row whose file exists
// has it rewritten in place (its speaker attributions kept); otherwise a new file is created
// and its path stored. Only meetings and voice memos have such a file ("Markdown export not
// supported for <Kind> sessions"). Holds the session's FileLock.
Result<std::string> write_meeting_markdown(const db::MeetingDatabase& db,
                                           const db::MeetingSession& session,
                                           const std::vector<TranscriptSegment>& segments,
                                           const std::filesystem::path& meetings_dir);
// The same for a caller that already holds the session's FileLock (the lock is not re-entrant).
Result<std::string> write_meeting_markdown_unlocked(const db::MeetingDatabase& db,
                                                    const db::MeetingSession& session,
                                                    const std::vector<TranscriptSegment>& segments,
                                                    const std::filesystem::path& meetings_dir);

// write_meeting_file (no speaker matches) as a task of `pool`.
std::future<Status> write_meeting_file_task(WorkerPool& pool, db::MeetingDatabase db,
                                            std::string session_id);

}  // namespace vellumio::vault::markdown
