// Related meetings: after automatic processing has titled and summarised a meeting, the
// full-text index is asked for other meetings that talk about the same things, and up to five
// of them become wiki links ("[[<folder name>]]") for the meeting file's `related_meetings`.
//
// The step never fails: every problem ends it with no links (and a log line where one helps).
// It runs on the caller's thread and takes no lock of its own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/search/search.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::vault {

inline constexpr size_t kRelatedSummaryChars = 500;
inline constexpr size_t kRelatedQueryChars = 300;
inline constexpr size_t kRelatedSearchLimit = 10;
inline constexpr size_t kMaxRelatedLinks = 5;

// The query text: the parts that are not blank (each kept untrimmed), title first, joined with
// one space; none when neither is kept.
std::optional<std::string> related_query_text(const std::optional<std::string>& title,
                                              const std::optional<std::string>& summary);

// The characters of `query` that are Unicode letters (Alphabetic), numbers (category N), white
// space (White_Space) or "-", in order, up to and including the 300th kept one; the rest is
// dropped without counting. Trimmed of white space.
std::string sanitize_related_query(std::string_view query);

// The links of the hits, in their order: only hits of kind "transcript" whose "/"-separated
// path has at least two segments and ends in "index.md", "meeting.md" or "transcript.jsonl";
// the folder name is the segment before the file name, and a hit whose folder name equals
// `current_folder` is skipped. Each folder is linked once; at most five links.
std::vector<std::string> related_links_from_hits(const std::vector<SearchHit>& hits,
                                                 const std::optional<std::string>& current_folder);

// Runs one query on the full-text index of a cache root. The production form opens the index
// there (open_or_create) and calls search_index_query; the error says which of the two failed.
using RelatedSearch = std::function<Result<std::vector<SearchHit>>(
    const std::filesystem::path& cache_root, std::string_view query, size_t limit)>;
RelatedSearch full_text_related_search();

// The related links of the session: queried with its row's title and the first 500 characters
// of its meeting file's "## Summary" section, sanitised, ten hits, its own folder skipped, and
// every hit whose folder no longer exists (a folder renamed since it was indexed) dropped.
// Logs under "vellumio_app_lib::vault::related" with the tag "[related]".
std::vector<std::string> find_related_meetings(
    const db::MeetingDatabase& db, std::string_view session_id,
    const RelatedSearch& search = full_text_related_search());

}  // namespace vellumio::vault
