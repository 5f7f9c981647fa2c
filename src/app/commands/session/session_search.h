// The search over recorded sessions behind the front-end's search box: titles and generated
// session texts in the meetings database, then transcript and screen-text hits of the vault's
// full-text index, grouped by session. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::commands {

inline constexpr uint64_t kDefaultSessionSearchLimit = 50;

// One match, in the key order of its JSON form.
struct SearchMatch {
  std::string source;                    // "title", "artifact", "transcript" or "screen"
  std::string matched_text;              // whole title, whole artifact, or the index snippet
  std::optional<std::string> source_id;  // the artifact's id for "artifact" matches

  bool operator==(const SearchMatch&) const = default;
};
VELLUMIO_WIRE_RECORD(SearchMatch, source, matched_text, source_id)

// The matches of one session, in the order found.
struct SearchResultGroup {
  std::string session_id;
  std::optional<std::string> session_title;
  std::optional<std::string> session_started_at;
  std::vector<SearchMatch> matches;
  // The meeting's folder id in the vault, for a meeting that index hits were found in (its
  // JSON key is written only then).
  std::optional<std::string> folder_id;

  bool operator==(const SearchResultGroup&) const = default;
};
VELLUMIO_WIRE_RECORD(SearchResultGroup, session_id, session_title, session_started_at, matches,
                     folder_id)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(SearchResultGroup, "folder_id")
VELLUMIO_WIRE_NOTES(SearchResultGroup,
                    {"folder_id",
                     " The meeting's folder in the vault, for a meeting found in the vault's "
                     "files."})

struct SearchSessionsArgs {
  std::string query;
  std::optional<uint64_t> limit;  // database rows and index hits; 50 when absent
};

// The command's arguments {"query": text, "limit": unsigned integer or null}. Refuses a missing
// or non-text query and a limit that is negative, fractional or not a number.
Result<SearchSessionsArgs> decode_search_sessions_args(const nlohmann::json& args);

// Product analytics (event name, attributes); empty when the service is not set up.
using TrackEvent = std::function<void(std::string_view name, const nlohmann::json& attributes)>;

// "cache" beside the meetings database file: where the full-text and meetings indexes lie.
Result<std::filesystem::path> session_search_cache_root(const db::MeetingDatabase& db);

// Runs the search. A blank query gives no groups and touches nothing. Database failures come
// back as "Search failed: <cause>"; an index that cannot be opened or queried is logged and
// left out. `limit` caps the database rows and, separately, the index hits, so the result can
// hold more groups than the limit. Sessions that were deleted are left out entirely. Opens its
// own connection and takes no lock: searches may run side by side.
Result<std::vector<SearchResultGroup>> search_sessions(const db::MeetingDatabase& db,
                                                       const std::filesystem::path& cache_root,
                                                       const SearchSessionsArgs& args,
                                                       const TrackEvent& track = {});

// The command's JSON result: an array of groups, every key written, absent values as null.
std::string search_results_json(const std::vector<SearchResultGroup>& groups);

}  // namespace vellumio::commands

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// Registers `search_sessions` (asynchronous; keys meetingDatabase, query, [limit]).
void register_session_search_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
