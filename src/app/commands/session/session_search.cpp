#include "commands/session/session_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/cache/meetings_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/search/search.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Title rows of live sessions, then artifact rows, up to ?2 rows in all. The query is matched
// literally (escaped, ESCAPE '\'). Artifacts of soft-deleted sessions are left out: a deleted
// meeting must not come back through its summary.
constexpr std::string_view kSearchSql = R"sql(
SELECT id AS session_id, 'title' AS source, title AS matched_text, NULL AS source_id
  FROM sessions
 WHERE deleted_at IS NULL AND title LIKE ?1 ESCAPE '\'
UNION ALL
SELECT a.session_id, 'artifact', a.content, a.id
  FROM session_artifacts a
 WHERE a.content LIKE ?1 ESCAPE '\'
   AND NOT EXISTS (SELECT 1 FROM sessions s
                    WHERE s.id = a.session_id AND s.deleted_at IS NOT NULL)
LIMIT ?2
)sql";

constexpr std::string_view kIsDeletedSql =
    "SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NOT NULL";

// A path's components without empty and "." ones, so that "a/b/" and "a/./b" compare as "a/b";
// a path from the root begins with "/".
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.push_back("/");
  for (size_t at = 0; at <= p.size();) {
    size_t end = p.find('/', at);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view c = p.substr(at, end - at);
    if (!c.empty() && c != ".") out.push_back(c);
    at = end + 1;
  }
  return out;
}

// The components joined by "/": one key for one folder.
std::string folder_key(std::span<const std::string_view> parts) {
  std::string key;
  for (const std::string_view c : parts) {
    if (!key.empty()) key += '/';
    key += c;
  }
  return key;
}

// The meetings index with each meeting under its folder (vault-relative; the first meeting of a
// folder when several share it), read once for as long as the file stays the same: a search as
// you type asks it for every key. Keyed by text, so that ten thousand meetings cost one string
// each to look up rather than a path per component.
struct FolderLookup {
  vault::cache::MeetingsIndex index;
  std::unordered_map<std::string, const vault::cache::MeetingSummary*> by_folder;

  // Nothing for a path that names no folder ("", ".", "/").
  const vault::cache::MeetingSummary* find(std::string_view folder) const {
    const std::vector<std::string_view> parts = components(folder);
    if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return nullptr;
    auto it = by_folder.find(folder_key(parts));
    return it == by_folder.end() ? nullptr : it->second;
  }
};

std::shared_ptr<const FolderLookup> build_lookup(vault::cache::MeetingsIndex index) {
  auto lookup = std::make_shared<FolderLookup>();
  lookup->index = std::move(index);
  const std::string root_text = lookup->index.vault_root.native();
  const std::vector<std::string_view> root = components(root_text);
  lookup->by_folder.reserve(lookup->index.meetings.size());
  for (const vault::cache::MeetingSummary& m : lookup->index.meetings) {
    const std::vector<std::string_view> path = components(m.path.native());
    if (path.size() < root.size() || !std::equal(root.begin(), root.end(), path.begin())) continue;
    lookup->by_folder.emplace(folder_key(std::span(path).subspan(root.size())), &m);
  }
  return lookup;
}

// The lookup of `cache_root`'s meetings index; nothing when there is no index. The file is
// examined before it is read, so a lookup kept for what was examined is never older than it.
Result<std::shared_ptr<const FolderLookup>> folder_lookup(const fs::path& cache_root) {
  struct Kept {
    fs::path cache_root;
    struct stat st {};
    std::shared_ptr<const FolderLookup> lookup;
  };
  static std::mutex mutex;
  static Kept kept;
  const fs::path file = cache_root / vault::cache::kMeetingsIndexFile;
  struct stat st {};
  const bool examined = ::stat(file.c_str(), &st) == 0;
  auto same = [&](const struct stat& a) {
    return a.st_ino == st.st_ino && a.st_dev == st.st_dev && a.st_size == st.st_size &&
           a.st_mtim.tv_sec == st.st_mtim.tv_sec && a.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == st.st_ctim.tv_sec && a.st_ctim.tv_nsec == st.st_ctim.tv_nsec;
  };
  {
    std::lock_guard lock(mutex);
    if (examined && kept.lookup && kept.cache_root == cache_root && same(kept.st))
      return kept.lookup;
  }
  auto meetings = VL_TRY(vault::cache::read_meetings_index(cache_root));
  if (!meetings) return std::shared_ptr<const FolderLookup>();
  std::shared_ptr<const FolderLookup> lookup = build_lookup(std::move(*meetings));
  if (examined) {
    std::lock_guard lock(mutex);
    kept = {cache_root, st, lookup};
  }
  return lookup;
}

// What the meeting file says of a meeting found through the index: shown when the database
// has no session for it (a vault whose meetings came as files), and where it lives.
struct MeetingFile {
  std::optional<std::string> title;
  std::string started_at;
  std::string folder_id;
};

// Groups in first-seen order, with the position of each key. A session's matches share its id
// as key; a meeting file without a session id is a group of its own, keyed by its folder.
class Grouper {
 public:
  void add(const std::string& session_id, SearchMatch match) {
    group_for(session_id, session_id).matches.push_back(std::move(match));
  }
  void add(const vault::cache::MeetingSummary& meeting, const fs::path& vault_root,
           SearchMatch match) {
    // No session id can begin with a NUL: the folder keys stay apart from the ids.
    const std::string key =
        meeting.id.empty() ? std::string(1, '\0') + meeting.path.string() : meeting.id;
    Entry& group = group_for(key, meeting.id);
    if (!files_[position_[key]]) {
      MeetingFile file;
      if (!text::trim(meeting.title).empty()) file.title = meeting.title;
      file.started_at = meeting.started_at;
      file.folder_id = vault::folder_id_of_file(vault_root, meeting.path / "index.md");
      files_[position_[key]] = std::move(file);
    }
    group.matches.push_back(std::move(match));
  }
  std::vector<SearchResultGroup>& groups() { return groups_; }
  // The meeting file of group `i`, when the group holds index hits.
  const std::optional<MeetingFile>& file(size_t i) const { return files_[i]; }

 private:
  using Entry = SearchResultGroup;
  Entry& group_for(const std::string& key, const std::string& session_id) {
    auto [it, fresh] = position_.try_emplace(key, groups_.size());
    if (fresh) {
      groups_.push_back({session_id, std::nullopt, std::nullopt, {}, std::nullopt});
      files_.emplace_back();
    }
    return groups_[it->second];
  }

  std::vector<SearchResultGroup> groups_;
  std::vector<std::optional<MeetingFile>> files_;  // beside groups_
  std::map<std::string, size_t, std::less<>> position_;
};

Status search_database(db::Connection& conn, std::string_view query, uint64_t limit,
                       Grouper& groups) {
  db::Statement st = VL_TRY(conn.prepare(kSearchSql));
  const int64_t sql_limit = limit > uint64_t(std::numeric_limits<int64_t>::max())
                                ? std::numeric_limits<int64_t>::max()
                                : static_cast<int64_t>(limit);
  VL_TRY(st.bind_all(fmt::format("%{}%", db::escape_like(query)), sql_limit));
  const int c_session = st.column_index("session_id");
  const int c_source = st.column_index("source");
  const int c_text = st.column_index("matched_text");
  const int c_source_id = st.column_index("source_id");
  while (VL_TRY(st.step())) {
    SearchMatch match{st.column_text(c_source), st.column_text(c_text), std::nullopt};
    if (!st.is_null(c_source_id)) match.source_id = st.column_text(c_source_id);
    groups.add(st.column_text(c_session), std::move(match));
  }
  return {};
}

// Transcript and screen hits of the full-text index, grouped under the meeting whose folder
// holds the hit. Hits of deleted sessions are dropped. Only database errors are returned.
Status search_vault_index(db::Connection& conn, const fs::path& cache_root, std::string_view query,
                          uint64_t limit, Grouper& groups) {
  // The index refuses a limit of 0; a search asking for no rows asks for no hits either.
  if (limit == 0) return {};
  // The process's own handle: opened once, not for every key of a search as you type.
  auto index = vault::shared_index(cache_root);
  if (!index) {
    log::warn("[search] failed to open vault search index: {}", index.error().message());
    return {};
  }
  auto hits = vault::search_index_query(**index, query, static_cast<size_t>(limit));
  if (!hits) {
    log::warn("[search] transcript query failed: {}", hits.error().message());
    return {};
  }
  auto lookup = folder_lookup(cache_root);
  if (!lookup || !*lookup) return {};
  const vault::cache::MeetingsIndex* meetings = &(*lookup)->index;
  db::Statement is_deleted = VL_TRY(conn.prepare(kIsDeletedSql));
  for (vault::SearchHit& hit : *hits) {
    if (hit.kind != "transcript" && hit.kind != "screen") continue;
    const vault::cache::MeetingSummary* meeting =
        (*lookup)->find(fs::path(hit.path).parent_path().native());
    if (meeting == nullptr) continue;
    if (!meeting->id.empty()) {
      VL_TRY(is_deleted.reset());
      VL_TRY(is_deleted.bind(1, meeting->id));
      if (VL_TRY(is_deleted.step())) continue;
    }
    // The words around the match, which may lie past the start of a long segment.
    std::string shown = vault::match_excerpt(hit.snippet, query, vault::kSnippetChars);
    groups.add(*meeting, meetings->vault_root, {std::move(hit.kind), std::move(shown), {}});
  }
  return {};
}

}  // namespace

Result<SearchSessionsArgs> decode_search_sessions_args(const Json& args) {
  constexpr std::string_view kCommand = "search_sessions";
  if (!args.is_object()) return fail("invalid args for command `{}`: expected an object", kCommand);
  SearchSessionsArgs out;
  auto query = args.find("query");
  if (query == args.end()) {
    return fail("invalid args `query` for command `{}`: missing required key query", kCommand);
  }
  if (!query->is_string()) {
    return fail("invalid args `query` for command `{}`: expected a string", kCommand);
  }
  out.query = query->get<std::string>();
  auto limit = args.find("limit");
  if (limit != args.end() && !limit->is_null()) {
    if (limit->is_number_unsigned()) {
      out.limit = limit->get<uint64_t>();
    } else if (limit->is_number_integer() && limit->get<int64_t>() >= 0) {
      out.limit = static_cast<uint64_t>(limit->get<int64_t>());
    } else {
      return fail("invalid args `limit` for command `{}`: expected an unsigned integer", kCommand);
    }
  }
  return out;
}

Result<fs::path> session_search_cache_root(const db::MeetingDatabase& db) {
  fs::path db_file = VL_TRY(db.db_path());
  return db_file.parent_path() / "cache";
}

Result<std::vector<SearchResultGroup>> search_sessions(const db::MeetingDatabase& db,
                                                       const fs::path& cache_root,
                                                       const SearchSessionsArgs& args,
                                                       const TrackEvent& track) {
  const std::string_view query = text::trim(args.query);
  if (query.empty()) return std::vector<SearchResultGroup>{};
  if (track) track("search_performed", Json{{"query_len", text::char_count(query)}});

  const uint64_t limit = args.limit.value_or(kDefaultSessionSearchLimit);
  Grouper groups;
  {
    auto searched = [&]() -> Status {
      db::Connection conn = VL_TRY(db.get_connection());
      VL_TRY(search_database(conn, query, limit, groups));
      return search_vault_index(conn, cache_root, query, limit, groups);
    }();
    if (!searched) return fail(std::move(searched.error()).prefixed("Search failed"));
  }

  std::vector<SearchResultGroup> result = std::move(groups.groups());
  for (size_t i = 0; i < result.size(); ++i) {
    SearchResultGroup& group = result[i];
    const std::optional<MeetingFile>& file = groups.file(i);
    if (file) group.folder_id = file->folder_id;
    // A session that cannot be loaded keeps its matches without title and start, unless the
    // meeting was found in its file: then the file's title and date stand for it.
    auto session = group.session_id.empty()
                       ? Result<std::optional<db::MeetingSession>>(std::nullopt)
                       : db.get_session(group.session_id);
    if (session && *session) {
      group.session_title = (*session)->title;
      group.session_started_at = (*session)->started_at;
    } else if (file) {
      group.session_title = file->title;
      if (!file->started_at.empty()) group.session_started_at = file->started_at;
    }
  }
  if (track) {
    track("search_performed", Json{{"result_count", result.size()}, {"found", !result.empty()}});
  }
  return result;
}

std::string search_results_json(const std::vector<SearchResultGroup>& groups) {
  OrderedJson out = OrderedJson::array();
  for (const SearchResultGroup& g : groups) out.push_back(wire::to_ordered_json(g));
  return vellumio::json::dump(out);
}

}  // namespace vellumio::commands
