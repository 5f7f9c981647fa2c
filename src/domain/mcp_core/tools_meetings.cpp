// Meeting tools: full-text search, meeting and transcript reading, the meeting list, action
// items and attendees. They read the meetings index and the full-text index in the cache and
// the meeting folders under "<vault>/folders"; the one write they may cause is the full-text
// index's own rebuild.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp_core/meeting_lookup.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"
#include "mcp_core/transcript_reader.h"
#include "util/contained.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/action_items.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"
#include "vault/markdown/frontmatter.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::mcp_core::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The most hits one search returns. The query's cost grows with the limit, and a model that
// asks for more than this many meetings at once is better served by a narrower query.
constexpr uint64_t kMaxSearchLimit = 1000;
constexpr uint64_t kDefaultSearchLimit = 10;
constexpr uint64_t kDefaultMeetingsLimit = 50;
constexpr uint64_t kDefaultActionItemsLimit = 100;

// A meeting folder found for `id`, or the client's "meeting not found" error.
Result<fs::path> meeting_dir(const ToolRoots& roots, std::string_view id) {
  std::vector<std::string> shared_by;
  auto dir = resolve_meeting_dir(roots.vault_root, roots.cache_root, id, &shared_by);
  if (!dir && !shared_by.empty()) return fail("{}", shared_meeting_id_text(id, shared_by));
  if (!dir) return fail("meeting not found: {}", id);
  return std::move(*dir);
}

Result<fs::path> meeting_file(const ToolRoots& roots, const fs::path& dir) {
  auto file = meeting_file_in_vault(roots.vault_root, dir);
  if (!file) return fail("meeting marker missing in {}", vault::lossy_path_text(dir));
  return std::move(*file);
}

Result<vault::markdown::Frontmatter> meeting_frontmatter(std::string_view text) {
  auto parsed = vault::parse_frontmatter(text, vault::markdown::Frontmatter::from_node);
  if (!parsed) return fail(std::move(parsed.error()));
  return std::move(parsed->frontmatter);
}

// RFC 3339 as the modification filter reads it: a space may stand for the "T". Read wide, so
// that a filter in year 2300 or 0001 compares as the instant it names.
std::optional<time::Instant> read_instant(std::string_view text) {
  auto instant = time::parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  return *instant;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

struct MeetingFilters {
  std::optional<std::string> attendee_email;  // lower-cased
  std::optional<std::string> date_after;
  std::optional<std::string> date_before;
  std::optional<time::Instant> modified_after;
  bool modified_after_given = false;
};

bool passes(const vault::cache::MeetingSummary& m, const MeetingFilters& f) {
  if (f.attendee_email) {
    bool any = std::any_of(m.attendee_emails.begin(), m.attendee_emails.end(),
                           [&](const std::string& email) {
                             return contains(text::to_lower_full(email), *f.attendee_email);
                           });
    if (!any) return false;
  }
  if (f.date_after && m.started_at < *f.date_after) return false;
  if (f.date_before && m.started_at > *f.date_before) return false;
  if (f.modified_after_given) {
    // A text that is not a date-time on either side filters nothing.
    auto modified = read_instant(m.modified_at);
    if (modified && f.modified_after && !(*modified > *f.modified_after)) return false;
  }
  return true;
}

Json meeting_json(const vault::cache::MeetingSummary& m) {
  Json o = Json::object();
  o["id"] = m.id;
  o["title"] = m.title;
  o["started_at"] = m.started_at;
  o["ended_at"] = m.ended_at;
  o["status"] = m.status;
  o["folder"] = optional_text_json(m.folder);
  o["attendee_emails"] = m.attendee_emails;
  o["attendee_count"] = m.attendee_count;
  o["tags"] = m.tags;
  o["action_item_count"] = m.action_item_count;
  o["modified_at"] = m.modified_at;
  return o;
}

Json action_item_json(const std::string& meeting_id, const vault::ActionItem& item) {
  Json o = Json::object();
  o["meeting_id"] = meeting_id;
  o["id"] = item.id;
  o["text"] = item.text;
  o["assignee"] = optional_text_json(item.assignee);
  o["due"] = optional_text_json(item.due);
  o["status"] = vault::action_status_text(item.status);
  o["created_at"] = item.created_at;
  o["completed_at"] = optional_text_json(item.completed_at);
  return o;
}

Json attendee_json(const vault::markdown::AttendeeRich& a, bool with_organizer) {
  Json o = Json::object();
  o["email"] = a.email;
  o["name"] = optional_text_json(a.name);
  if (with_organizer) o["is_organizer"] = a.is_organizer;
  o["person"] = optional_text_json(a.person);
  return o;
}

// Diagnostics of the action-item walk go to standard error, where the MCP server's own lines
// go; the console programs have no log.
void report(std::string_view line) { std::cerr << "[mcp] " << line << '\n' << std::flush; }

}  // namespace

Result<nlohmann::json> search_meetings(const ToolRoots& roots, const nlohmann::json& args) {
  std::string query = VL_TRY(required_text(args, "query"));
  const uint64_t limit =
      std::min(arg_u64(args, "limit").value_or(kDefaultSearchLimit), kMaxSearchLimit);
  // The full-text query takes no limit of 0; asking for nothing needs no index at all.
  if (limit == 0) return tool_text_result(Json::array());

  // Kept open between calls, so the resident server opens the index once.
  std::shared_ptr<vault::SearchIndex> index = VL_TRY(vault::shared_index(roots.cache_root));
  auto hits = VL_TRY(vault::search_index_query(*index, query, limit));
  if (hits.empty() && (index->document_count() == 0 || index->unfinished())) {
    // An index that holds nothing was just created or never built, and one a rebuild left
    // unfinished lacks files: bring it up to the vault once and ask again. A miss in an index that
    // holds documents is the term dictionary's answer and stands: examining the whole vault again
    // for a word it does not hold cost more than reading every file would (the desktop program
    // keeps the index current as the vault changes). The rebuild's failure (another process holding
    // the writer lock, say) leaves the old index to search.
    (void)vault::reindex_vault(*index, roots.vault_root, vault::walk_vault_documents);
    hits = VL_TRY(vault::search_index_query(*index, query, limit));
  }
  Json result = Json::array();
  for (const vault::SearchHit& hit : hits) {
    Json o = Json::object();
    o["kind"] = hit.kind;
    o["path"] = hit.path;
    o["snippet"] = hit.snippet;
    o["score"] = static_cast<double>(hit.score);  // the writer turns a non-finite score to null
    result.push_back(std::move(o));
  }
  return tool_text_result(result);
}

Result<nlohmann::json> read_meeting(const ToolRoots& roots, const nlohmann::json& args) {
  std::string id = VL_TRY(required_text(args, "meeting_id"));
  fs::path dir = VL_TRY(meeting_dir(roots, id));
  fs::path file = VL_TRY(meeting_file(roots, dir));
  auto text = read_utf8_within(folders_root(roots.vault_root), file);
  if (!text) {
    return fail("reading meeting marker at {}: {}", vault::lossy_path_text(file),
                text.error().message());
  }
  Json result = Json::object();
  result["meeting_id"] = id;
  result["content"] = std::move(*text);
  return tool_text_result(result);
}

Result<nlohmann::json> read_transcript(const ToolRoots& roots, const nlohmann::json& args) {
  std::string id = VL_TRY(required_text(args, "meeting_id"));
  fs::path dir = VL_TRY(meeting_dir(roots, id));
  const std::optional<uint64_t> start_ms = arg_u64(args, "start_ms");
  const std::optional<uint64_t> end_ms = arg_u64(args, "end_ms");

  std::vector<TranscriptLine> segments;
  const fs::path transcript = dir / vault::markdown::kTranscriptFileName;
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(transcript, ec)) && !ec;
  // A transcript that is a link leading out of the vault is not the meeting's: none is shown.
  if (!exists || lies_within(transcript, folders_root(roots.vault_root))) {
    auto within = VL_TRY(Containment::open(folders_root(roots.vault_root)));
    segments = VL_TRY(read_transcript_segments(dir, vault::markdown::kTranscriptFileName, &within));
  }

  Json result = Json::array();
  // An inverted window holds no time at all; without this check a segment spanning the gap
  // would pass both bounds.
  if (start_ms && end_ms && *start_ms > *end_ms) return tool_text_result(result);
  for (const TranscriptLine& s : segments) {
    if (end_ms && s.start_ms > *end_ms) continue;
    if (start_ms && s.end_ms < *start_ms) continue;
    result.push_back(transcript_segment_json(s));
  }
  return tool_text_result(result);
}

Result<nlohmann::json> list_meetings(const ToolRoots& roots, const nlohmann::json& args) {
  const uint64_t limit = arg_u64(args, "limit").value_or(kDefaultMeetingsLimit);
  MeetingFilters filters;
  if (auto email = arg_text(args, "attendee_email")) {
    filters.attendee_email = text::to_lower_full(*email);
  }
  filters.date_after = arg_text(args, "date_after");
  filters.date_before = arg_text(args, "date_before");
  if (auto modified = arg_text(args, "modified_after")) {
    filters.modified_after_given = true;
    filters.modified_after = read_instant(*modified);
  }

  auto rows = VL_TRY(vault::cache::read_meetings_index_rows(
      roots.cache_root,
      [&](const vault::cache::MeetingSummary& meeting) { return passes(meeting, filters); },
      static_cast<size_t>(std::min<uint64_t>(limit, SIZE_MAX))));
  Json result = Json::array();
  if (!rows) return tool_text_result(result);
  for (const auto& meeting : *rows) result.push_back(meeting_json(meeting));
  return tool_text_result(result);
}

Result<nlohmann::json> list_action_items(const ToolRoots& roots, const nlohmann::json& args) {
  const uint64_t limit = arg_u64(args, "limit").value_or(kDefaultActionItemsLimit);
  std::optional<std::string> assignee = arg_text(args, "assignee");
  std::optional<std::string> status = arg_text(args, "status");
  if (assignee) assignee = text::to_lower_full(*assignee);
  if (status) status = text::to_lower_full(*status);

  Json result = Json::array();
  if (limit == 0) return tool_text_result(result);
  const fs::path folders = folders_root(roots.vault_root);
  auto within = Containment::open(folders);
  if (!within) return tool_text_result(result);
  // Every action-items file first, so that a meeting whose folder name another one shares is
  // listed by an id that names it alone.
  std::vector<fs::path> dirs;
  walk_tree(folders, [&](const fs::path& entry, bool) {
    if (entry.filename().native() != vault::kActionItemsFileName || !entry.has_parent_path())
      return true;
    if (!lies_within(entry, folders)) {
      report("action-items file outside the vault skipped: " + vault::lossy_path_text(entry));
      return true;
    }
    dirs.push_back(entry.parent_path());
    return true;
  });
  const std::vector<std::string> meeting_ids = listed_meeting_ids(roots.vault_root, dirs);
  for (size_t n = 0; n < dirs.size() && result.size() < limit; ++n) {
    const fs::path& dir = dirs[n];
    auto file = vault::read_action_items(dir, &*within);
    if (!file) {
      report("action-items parse error in " +
             vault::lossy_path_text(dir / vault::kActionItemsFileName) + ": " +
             file.error().message());
      continue;
    }
    const std::string& name = meeting_ids[n];
    const std::string meeting_id = text::is_valid_utf8(name) ? name : std::string();
    for (const vault::ActionItem& item : file->items) {
      if (assignee &&
          (!item.assignee || !contains(text::to_lower_full(*item.assignee), *assignee))) {
        continue;
      }
      if (status && vault::action_status_text(item.status) != *status) continue;
      result.push_back(action_item_json(meeting_id, item));
      if (result.size() >= limit) break;
    }
  }
  return tool_text_result(result);
}

Result<nlohmann::json> list_attendees(const ToolRoots& roots, const nlohmann::json& args) {
  if (auto id = arg_text(args, "meeting_id")) {
    fs::path dir = VL_TRY(meeting_dir(roots, *id));
    fs::path file = VL_TRY(meeting_file(roots, dir));
    auto text = read_utf8_within(folders_root(roots.vault_root), file);
    if (!text) return fail("reading meeting marker: {}", text.error().message());
    auto fm = meeting_frontmatter(*text);
    if (!fm) return fail("parsing meeting marker frontmatter: {}", fm.error().message());
    Json attendees = Json::array();
    for (const auto& a : fm->attendees) attendees.push_back(attendee_json(a, true));
    Json result = Json::object();
    result["meeting_id"] = *id;
    result["attendees"] = std::move(attendees);
    return tool_text_result(result);
  }

  // Every meeting: the first meeting met in the walk decides an address's name and person.
  std::map<std::string, Json> by_email;
  auto within = Containment::open(folders_root(roots.vault_root));
  if (!within) return tool_text_result(Json::array());
  walk_tree(folders_root(roots.vault_root), [&](const fs::path& entry, bool is_dir) {
    if (!is_dir) return true;
    auto file = meeting_file_in_vault(roots.vault_root, entry);
    if (!file) return true;
    auto text = within->read_utf8(*file);
    if (!text) return true;
    auto fm = meeting_frontmatter(*text);
    if (!fm) return true;
    for (const auto& a : fm->attendees) by_email.try_emplace(a.email, attendee_json(a, false));
    return true;
  });
  Json result = Json::array();
  for (auto& [email, attendee] : by_email) result.push_back(std::move(attendee));
  return tool_text_result(result);
}

}  // namespace vellumio::mcp_core::tools
