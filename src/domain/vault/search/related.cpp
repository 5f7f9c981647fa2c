/*
 * Turns a session's title and summary into one full-text query and the hits into wiki links to
 * other meetings. Control runs through find_related_meetings: it gathers the two texts, joins and
 * sanitises them, hands the query to the injected search, drops hits whose folder is gone, and
 * only then builds links, so stale hits take up none of the link slots. A missing summary just
 * narrows the query to the title, while a missing query, data folder or search result ends in an
 * empty list. No state is kept between calls.
 */
#include "vault/search/related.h"

#include <algorithm>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"

namespace vellumio::vault {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::related"};

bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// The first `n` scalar values of `s`.
std::string first_chars(std::string_view s, size_t n) {
  // decode_next moves `i` past one whole character, so the cut cannot fall inside a multi-byte
  // sequence; a text shorter than `n` comes back whole.
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) (void)text::decode_next(s, i);
  return std::string(s.substr(0, i));
}

// The last non-empty "/"-separated segment of a folder id.
std::optional<std::string> leaf_name(std::string_view folder_id) {
  std::optional<std::string> leaf;
  // For "a/b/" the leaf becomes "a", then "b"; the empty piece after the last slash leaves it at
  // "b". The `<=` lets that final empty piece be visited, and `start` then passes the size and
  // ends the loop. An empty id gives none.
  size_t start = 0;
  while (start <= folder_id.size()) {
    size_t end = folder_id.find('/', start);
    if (end == std::string_view::npos) end = folder_id.size();
    if (end > start) leaf = std::string(folder_id.substr(start, end - start));
    start = end + 1;
  }
  return leaf;
}

// The meeting file's "## Summary" section, cut to 500 characters; none on any failure.
std::optional<std::string> summary_part(const db::MeetingDatabase& db,
                                        const std::string& folder_id) {
  auto root = db.user_data_dir();
  if (!root) return std::nullopt;
  auto folder = db::folder_dir_for_id(*root, folder_id);
  if (!folder) return std::nullopt;
  auto file = db::find_meeting_file(*folder);
  if (!file) return std::nullopt;
  auto content = read_utf8_file(*file);
  if (!content) return std::nullopt;
  auto parsed = vault::markdown::parse_meeting_file(*content);
  if (!parsed || !parsed->summary) return std::nullopt;
  return first_chars(*parsed->summary, kRelatedSummaryChars);
}

}  // namespace

std::optional<std::string> related_query_text(const std::optional<std::string>& title,
                                              const std::optional<std::string>& summary) {
  std::optional<std::string> out;
  for (const auto* part : {&title, &summary}) {
    if (blank(*part)) continue;
    if (out) {
      *out += ' ';
      *out += **part;
    } else {
      out = **part;
    }
  }
  return out;
}

std::string sanitize_related_query(std::string_view query) {
  std::string out;
  size_t kept = 0;
  // The limit tests `kept`, not bytes: "Q3: plan" becomes "Q3 plan" and counts as 7. The result
  // can be empty even for a query that is not blank, such as one of punctuation alone.
  for (size_t i = 0; i < query.size() && kept < kRelatedQueryChars;) {
    char32_t c = text::decode_next(query, i);
    if (text::is_alphanumeric(c) || text::is_white_space(c) || c == U'-') {
      text::append_utf8(out, c);
      ++kept;
    }
  }
  return std::string(text::trim(out));
}

std::vector<std::string> related_links_from_hits(const std::vector<SearchHit>& hits,
                                                 const std::optional<std::string>& current_folder) {
  std::vector<std::string> links;
  for (const SearchHit& hit : hits) {
    // Counts links made, not hits seen, so skipped and repeated hits do not use up the limit.
    if (links.size() >= kMaxRelatedLinks) break;
    if (hit.kind != "transcript") continue;
    std::vector<std::string_view> segments;
    std::string_view path = hit.path;
    // "folders/Team sync/transcript.jsonl" gives three segments, and the link is "[[Team sync]]".
    // The segments are views into `hit.path`.
    for (size_t start = 0;;) {
      size_t end = path.find('/', start);
      segments.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    if (segments.size() < 2) continue;
    std::string_view file = segments.back();
    // The index files a meeting's words under its transcript's segments (one hit per
    // segment), so the transcript file names the meeting as well as its page does.
    if (file != "index.md" && file != "meeting.md" && file != vault::markdown::kTranscriptFileName)
      continue;
    std::string_view folder = segments[segments.size() - 2];
    // Only the folder's name is compared, not its full path, just as the link carries only the
    // name.
    if (current_folder && folder == *current_folder) continue;
    std::string link = "[[" + std::string(folder) + "]]";
    // Several segments of one meeting usually match together: link each meeting once.
    if (std::find(links.begin(), links.end(), link) != links.end()) continue;
    links.push_back(std::move(link));
  }
  return links;
}

RelatedSearch full_text_related_search() {
  return [](const fs::path& cache_root, std::string_view query,
            size_t limit) -> Result<std::vector<SearchHit>> {
    // The index is opened anew for each query and closed on return; the hits own their strings and
    // outlive it.
    auto index = open_or_create(cache_root);
    if (!index) return fail("opening the full-text index failed: {}", index.error().message());
    auto hits = search_index_query(*index, query, limit);
    if (!hits) return fail("the full-text query failed: {}", hits.error().message());
    return std::move(*hits);
  };
}

std::vector<std::string> find_related_meetings(const db::MeetingDatabase& db,
                                               std::string_view session_id,
                                               const RelatedSearch& search) {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  // `row` tells whether the lookup worked and `*row` whether the session exists; either failing
  // leaves both texts unset, which ends at the blank test below.
  if (auto row = db.get_session(session_id); row && *row) {
    title = (*row)->title;
    if ((*row)->folder_id) summary = summary_part(db, *(*row)->folder_id);
  }
  std::optional<std::string> query = related_query_text(title, summary);
  if (blank(query)) {
    log::info(kTarget, "[related] no title/summary for {}, skipping", session_id);
    return {};
  }

  auto root = db.user_data_dir();
  if (!root) {
    log::warn(kTarget, "[related] cache_root unavailable: {}", root.error().message());
    return {};
  }
  auto hits = search(*root / "cache", sanitize_related_query(*query), kRelatedSearchLimit);
  if (!hits) {
    log::warn(kTarget, "[related] {}", hits.error().message());
    return {};
  }

  // The index can still hold a meeting under the folder it had before a rename (this meeting's
  // own placeholder folder among them, when it was just titled): a link names only a folder
  // that exists now.
  const fs::path vault_root = *root / "vault";
  // Hit paths are relative to the vault. With the error code, a folder that cannot be examined
  // counts as gone instead of throwing.
  std::erase_if(*hits, [&](const SearchHit& hit) {
    std::error_code ec;
    return !fs::is_directory((vault_root / fs::path(hit.path)).parent_path(), ec);
  });
  std::optional<std::string> current;
  // The row is read again after the search, so a folder id changed meanwhile is the one skipped.
  // Without a folder id, no hit is skipped as the session's own.
  if (auto row = db.get_session(session_id); row && *row && (*row)->folder_id)
    current = leaf_name(*(*row)->folder_id);
  std::vector<std::string> links = related_links_from_hits(*hits, current);
  log::info(kTarget, "[related] {} related meetings for session {}", links.size(), session_id);
  return links;
}

}  // namespace vellumio::vault
