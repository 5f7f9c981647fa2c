/*
 * Brings each live session's transcript sidecar in line with the segments the loader returns. A
 * sidecar that already agrees is left alone; one that is absent, unreadable or different is
 * written anew from the loaded segments. The loaded segments are the source throughout, and
 * nothing from the old sidecar is merged in.
 */
#include "migrations/phase1_transcript_jsonl.h"

#include <algorithm>

#include "db/session_folders.h"
#include "migrations/legacy_readers.h"
#include "util/log.h"
#include "vault/markdown/transcript.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("phase1_transcript_jsonl");

// The sidecar agrees with the loaded segments when it yields as many segments with the same
// first and last text; nothing else is compared.
bool in_sync(const std::vector<vault::markdown::transcript::TranscriptSegment>& read,
             const std::vector<vault::markdown::TranscriptSegment>& loaded) {
  // The empty test comes first because front and back need an element; equal sizes then prove that
  // the loaded list has one too.
  return !read.empty() && read.size() == loaded.size() &&
         read.front().text == loaded.front().text && read.back().text == loaded.back().text;
}

// Negative times become 0. A plain cast would wrap -5 to a value near the top of the unsigned
// range.
uint64_t ms(int64_t value) { return static_cast<uint64_t>(std::max<int64_t>(value, 0)); }

std::vector<vault::markdown::transcript::TranscriptSegment> rebuilt_lines(
    const std::vector<vault::markdown::TranscriptSegment>& loaded) {
  std::vector<vault::markdown::transcript::TranscriptSegment> lines;
  lines.reserve(loaded.size());
  for (size_t i = 0; i < loaded.size(); ++i) {
    const vault::markdown::TranscriptSegment& s = loaded[i];
    vault::markdown::transcript::TranscriptSegment line;
    // Lines are numbered from 0 by their place in the loaded list.
    line.i = i;
    line.start_ms = ms(s.start_time_ms);
    line.end_ms = ms(s.end_time_ms);
    line.speaker = s.speaker;
    line.text = s.text;
    line.confidence = s.confidence;
    line.channel = s.channel;
    // The sidecar stores the opposite flag: a final segment is written as not partial.
    line.is_partial = !s.is_final;
    lines.push_back(std::move(line));
  }
  return lines;
}

// One session: handled (true), or skipped with the error.
Result<bool> backfill(const db::MeetingDatabase& db, const fs::path& scope,
                      const SegmentLoader& load, const std::string& id) {
  auto loaded = VL_TRY_CTX(load(db, id), "loading transcript segments");
  // With no segments loaded there is nothing to rebuild from, so an existing sidecar is not
  // replaced by an empty one.
  if (loaded.empty()) return true;
  auto folder = VL_TRY(db::session_folder_dir(db, scope, id));
  if (!folder) return true;

  std::error_code ec;
  (void)fs::status(*folder / vault::markdown::kTranscriptFileName, ec);
  if (!ec) {
    auto read = vault::markdown::transcript::read_transcript_segments(
        *folder, vault::markdown::kTranscriptFileName);
    // A sidecar that cannot be read falls through to the rebuild as well, without the drift
    // message. With 40 lines read and 42 segments loaded, the sizes differ and the file is
    // rebuilt.
    if (read && in_sync(*read, loaded)) return true;
    if (read) log::info(kTarget, "[phase1-jsonl] {} drifted, rebuilding sidecar", id);
  }

  auto lines = rebuilt_lines(loaded);
  // This call resets ec, which still holds the status error when the sidecar was missing.
  fs::create_directories(*folder, ec);
  if (ec) {
    log::warn(kTarget, "[phase1-jsonl] could not create dir {} for {}: {}", folder->string(), id,
              os_error(ec));
    return true;
  }
  VL_TRY_CTX(vault::markdown::transcript::write_transcript_file(
                 *folder, vault::markdown::kTranscriptFileName, lines),
             "rewriting transcript.jsonl");
  log::debug(kTarget, "[phase1-jsonl] wrote {} segments for session {}", lines.size(), id);
  return true;
}

}  // namespace

Result<size_t> phase1_transcript_jsonl(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  // Supplies the database's own segment loader and leaves the rest to the overload below, where a
  // caller can pass another source of segments.
  return phase1_transcript_jsonl(db, scope, [](const db::MeetingDatabase& d, std::string_view id) {
    return vault::markdown::load_transcript_segments(d, id);
  });
}

Result<size_t> phase1_transcript_jsonl(const db::MeetingDatabase& db, const ScopeResolver& scope,
                                       const SegmentLoader& load) {
  // The root and the id list are needed by all sessions, so a failure here ends the run, while one
  // inside the loop costs a single session.
  fs::path root = VL_TRY(app_data_dir(scope));
  auto ids = VL_TRY_CTX(list_active_session_ids(db), "listing session IDs for transcript backfill");
  size_t count = 0;
  for (const std::string& id : ids) {
    auto handled = backfill(db, root, load, id);
    if (!handled) {
      log::warn(kTarget, "[phase1-jsonl] {} skipped: {}", id, handled.error());
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace vellumio::migrations
