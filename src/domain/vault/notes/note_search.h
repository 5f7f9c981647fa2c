// The two quick note pickers: notes whose title or text holds a query, and the most recently
// changed notes.
//
// JSON form of a row (keys in this order, all text):
//   {"note_id", "title", "kind", "folder_id", "folder_name", "updated_at", "excerpt"?}
// `kind` is always "user": the pickers open every note the same way. "excerpt" is written for a
// note found by its text: the words around the match.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"
#include "vault/cache/notes_index.h"

namespace vellumio::vault {

inline constexpr size_t kDefaultNoteSearchLimit = 20;
inline constexpr size_t kDefaultRecentNotesLimit = 8;

struct NoteSearchResult {
  std::string note_id;  // the entry's slug
  std::string title;
  std::string kind = "user";
  std::string folder_id;               // the entry's folder; "notes" when it has none
  std::string folder_name;             // folder_id after its last "/" (all of it without one)
  std::string updated_at;              // as the index holds it
  std::optional<std::string> excerpt;  // a note found by its text: the text around the match

  bool operator==(const NoteSearchResult&) const = default;
};
VELLUMIO_WIRE_RECORD(NoteSearchResult, note_id, title, kind, folder_id, folder_name, updated_at,
                     excerpt)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(NoteSearchResult, "excerpt")
VELLUMIO_WIRE_NOTES(NoteSearchResult,
                    {"excerpt", " For a note found by its text: the words around the first match."})

NoteSearchResult note_search_result(const cache::NoteSummary& entry);

// Full Unicode lower-casing (root locale); plain ASCII text takes a shortcut with the same
// result.
std::string lower_for_search(std::string_view s);

// The first `limit` entries, in index order, whose lower-cased title contains the query trimmed
// and lower-cased; a blank query matches every entry.
std::vector<NoteSearchResult> search_note_entries(std::span<const cache::NoteSummary> entries,
                                                  std::string_view query, size_t limit);
// The first `limit` entries by `updated_at`, greatest first, compared as text byte by byte;
// entries of equal time keep their index order.
std::vector<NoteSearchResult> recent_note_entries(std::span<const cache::NoteSummary> entries,
                                                  size_t limit);

// The notes of "<cache_root>/notes-index.json" (a missing file: no rows) for a query: first those
// whose title holds it (search_note_entries), then the pages, captures and recording notes whose
// text the full-text index of the cache finds for it, best first, each once and with an excerpt
// around the match (match_excerpt over the note's file below `vault_root`), `limit` rows in
// all. The full-text part is skipped quietly when its index cannot be opened or searched, and
// does not wait for a rebuild under way (it searches what is committed). Errors: "notes view: "
// + the notes index reader's message.
Result<std::vector<NoteSearchResult>> search_notes(const std::filesystem::path& cache_root,
                                                   const std::filesystem::path& vault_root,
                                                   std::string_view query,
                                                   std::optional<size_t> limit);
// The most recently changed notes of the same file (recent_note_entries).
Result<std::vector<NoteSearchResult>> list_recent_notes(const std::filesystem::path& cache_root,
                                                        std::optional<size_t> limit);

}  // namespace vellumio::vault
