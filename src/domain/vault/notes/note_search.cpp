/*
 * Turns entries of the decoded notes index into picker rows, either by matching a query or by
 * sorting on the time of change. A search runs in two stages that share one output vector: title
 * matches fill it first, and the full-text stage appends only while rows are missing. Text hits
 * are joined back to index entries by vault-relative path, so that both stages build their rows
 * the same way. Spans and entry pointers borrow from the shared index, which the two public entry
 * points hold until their rows are built. A failure to read the notes index is returned, while a
 * failure of the full-text stage is logged and leaves the title matches standing.
 */
#include "vault/notes/note_search.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/folders/folder_kind.h"
#include "vault/search/search.h"

namespace vellumio::vault {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The notes index as last decoded, decoded again only when the file was replaced: a search as
// you type asks for it at every key. Null when there is none.
Result<std::shared_ptr<const cache::NotesIndex>> read_entries(
    const std::filesystem::path& cache_root) {
  auto index = cache::read_notes_index_shared(cache_root);
  if (!index) return fail(std::move(index.error()).prefixed("notes view"));
  return std::move(*index);
}

// The span owns nothing: the caller must keep its `index` pointer alive for as long as it uses the
// entries. A null index gives an empty span, so callers need no case of their own for it.
std::span<const cache::NoteSummary> notes_of(
    const std::shared_ptr<const cache::NotesIndex>& index) {
  if (!index) return {};
  return index->notes;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(NoteSearchResult);

NoteSearchResult note_search_result(const cache::NoteSummary& entry) {
  NoteSearchResult row;
  row.note_id = entry.slug;
  row.title = entry.title;
  row.folder_id = entry.folder.empty() ? "notes" : entry.folder;
  size_t slash = row.folder_id.rfind('/');
  // For example "work/plans" gives "plans", while "notes" has no slash and stays whole.
  row.folder_name = slash == std::string::npos ? row.folder_id : row.folder_id.substr(slash + 1);
  row.updated_at = entry.updated_at;
  return row;
}

std::string lower_for_search(std::string_view s) {
  return is_ascii(s) ? text::ascii_lower(s) : text::to_lower_full(s);
}

std::vector<NoteSearchResult> search_note_entries(std::span<const cache::NoteSummary> entries,
                                                  std::string_view query, size_t limit) {
  const std::string needle = lower_for_search(text::trim(query));
  std::vector<NoteSearchResult> out;
  std::string title;
  for (const cache::NoteSummary& entry : entries) {
    // Tested before the entry is looked at, so a limit of 0 gives no rows.
    if (out.size() >= limit) break;
    if (!needle.empty()) {
      title = lower_for_search(entry.title);
      if (title.find(needle) == std::string::npos) continue;
    }
    out.push_back(note_search_result(entry));
  }
  return out;
}

std::vector<NoteSearchResult> recent_note_entries(std::span<const cache::NoteSummary> entries,
                                                  size_t limit) {
  // Pointers are sorted instead of entries, and only the rows within the limit are built, so a
  // large index is not copied for a few results.
  std::vector<const cache::NoteSummary*> order;
  order.reserve(entries.size());
  for (const cache::NoteSummary& entry : entries) order.push_back(&entry);
  cache::sort_notes_newest_first(order);
  std::vector<NoteSearchResult> out;
  for (size_t i = 0; i < order.size() && i < limit; ++i)
    out.push_back(note_search_result(*order[i]));
  return out;
}

namespace {

// The text of a note file below the vault, read beneath its top-level folder; empty when it
// cannot be read.
std::string note_text(const std::filesystem::path& vault_root, std::string_view rel) {
  const std::filesystem::path path(rel);
  // Joining an absolute path would discard `vault_root`, and an empty path has no first component
  // to dereference below.
  if (path.empty() || path.is_absolute()) return {};
  return read_utf8_within(vault_root / *path.begin(), vault_root / path).value_or(std::string());
}

// The body after a leading frontmatter block ("---" lines), or the whole text.
std::string_view body_of(std::string_view text) {
  if (!text.starts_with("---\n") && !text.starts_with("---\r\n")) return text;
  // The search starts at 3, the end of the opening dashes, so that an empty block is closed too:
  // in "---\n---\nHi" the match is at 3, the line ends at 7 and the body is "Hi".
  size_t close = text.find("\n---", 3);
  if (close == std::string_view::npos) return text;
  size_t end = text.find('\n', close + 4);
  // A closing line that ends the text without a newline leaves an empty body.
  return end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
}

// Notes the full-text index finds by their text, best first, after those already in `out`,
// until `out` holds `limit` rows.
void add_text_matches(const std::filesystem::path& cache_root,
                      const std::filesystem::path& vault_root,
                      std::span<const cache::NoteSummary> entries, std::string_view query,
                      size_t limit, std::vector<NoteSearchResult>& out) {
  auto index = shared_index(cache_root);
  if (!index) {
    log::warn("[search] failed to open vault search index: {}", index.error().message());
    return;
  }
  // As many hits as rows are missing, and as many again as the title matches may take up.
  SearchScope scope{RebuildWait::committed, {"note", "capture", "recording"}};
  // Asks for the full `limit`, not just the missing rows, since hits may repeat title matches:
  // with a limit of 20 and 15 rows present, 15 repeats among 20 hits still leave 5 new ones.
  auto hits = search_index_query(**index, query, limit, scope);
  if (!hits) {
    log::warn("[search] note text query failed: {}", hits.error().message());
    return;
  }
  // Keys are made relative to the vault to compare with `hit.path`; this is done on the path text
  // alone, without touching the disk.
  std::map<std::string, const cache::NoteSummary*, std::less<>> by_path;
  for (const cache::NoteSummary& entry : entries)
    by_path.emplace(
        lossy_path_text(std::filesystem::path(entry.path).lexically_relative(vault_root)), &entry);
  std::set<std::string, std::less<>> listed;
  // The folder is part of the key because notes in different folders may share a slug. The NUL
  // between the parts keeps "a" + "bc" apart from "ab" + "c".
  for (const NoteSearchResult& row : out) listed.insert(row.note_id + '\0' + row.folder_id);
  for (const SearchHit& hit : *hits) {
    if (out.size() >= limit) break;
    auto entry = by_path.find(hit.path);
    if (entry == by_path.end()) continue;
    NoteSearchResult row = note_search_result(*entry->second);
    // The insert both tests and records, so a title match or a repeated hit is dropped before its
    // file is read.
    if (!listed.insert(row.note_id + '\0' + row.folder_id).second) continue;
    std::string text = note_text(vault_root, hit.path);
    std::string excerpt = match_excerpt(body_of(text), query, kSnippetChars);
    if (excerpt.empty() || excerpt == text::truncate_chars(body_of(text), kSnippetChars)) {
      // The word may stand only in the frontmatter: the excerpt then comes from the whole text.
      std::string whole = match_excerpt(text, query, kSnippetChars);
      // When the whole text also yields nothing but its opening, the body's excerpt is kept, so
      // the row does not show the frontmatter lines for no gain.
      if (!excerpt.empty() && whole == text::truncate_chars(text, kSnippetChars)) whole = excerpt;
      excerpt = std::move(whole);
    }
    row.excerpt = std::move(excerpt);
    out.push_back(std::move(row));
  }
}

}  // namespace

Result<std::vector<NoteSearchResult>> search_notes(const std::filesystem::path& cache_root,
                                                   const std::filesystem::path& vault_root,
                                                   std::string_view query,
                                                   std::optional<size_t> limit) {
  const std::shared_ptr<const cache::NotesIndex> index = VL_TRY(read_entries(cache_root));
  const std::span<const cache::NoteSummary> entries = notes_of(index);
  const size_t max_rows = limit.value_or(kDefaultNoteSearchLimit);
  std::vector<NoteSearchResult> out = search_note_entries(entries, query, max_rows);
  const std::string_view trimmed = text::trim(query);
  // A blank query has already matched every entry by title, and without entries no hit could
  // become a row, so the full-text index is not opened in either case.
  if (!trimmed.empty() && out.size() < max_rows && !entries.empty())
    add_text_matches(cache_root, vault_root, entries, trimmed, max_rows, out);
  return out;
}

Result<std::vector<NoteSearchResult>> list_recent_notes(const std::filesystem::path& cache_root,
                                                        std::optional<size_t> limit) {
  const std::shared_ptr<const cache::NotesIndex> index = VL_TRY(read_entries(cache_root));
  return recent_note_entries(notes_of(index), limit.value_or(kDefaultRecentNotesLimit));
}

}  // namespace vellumio::vault
