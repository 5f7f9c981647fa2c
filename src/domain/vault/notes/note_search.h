// The two quick note pickers, answered from the notes index alone (no note file is opened):
// notes whose title contains a text, and the most recently changed notes.
//
// JSON form of a row (keys in this order, all text):
//   {"note_id", "title", "kind", "folder_id", "folder_name", "updated_at"}
// `kind` is always "user": the pickers open every note the same way.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/cache/notes_index.h"

namespace vellumio::vault {

inline constexpr size_t kDefaultNoteSearchLimit = 20;
inline constexpr size_t kDefaultRecentNotesLimit = 8;

struct NoteSearchResult {
  std::string note_id;  // the entry's slug
  std::string title;
  std::string kind = "user";
  std::string folder_id;    // the entry's folder; "notes" when it has none
  std::string folder_name;  // folder_id after its last "/" (all of it without one)
  std::string updated_at;   // as the index holds it

  bool operator==(const NoteSearchResult&) const = default;
};
void to_json(nlohmann::ordered_json& out, const NoteSearchResult& row);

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

// The same over "<cache_root>/notes-index.json" (a missing file: no rows). Errors: "notes view: "
// + the index reader's message.
Result<std::vector<NoteSearchResult>> search_notes(const std::filesystem::path& cache_root,
                                                   std::string_view query,
                                                   std::optional<size_t> limit);
Result<std::vector<NoteSearchResult>> list_recent_notes(const std::filesystem::path& cache_root,
                                                        std::optional<size_t> limit);

}  // namespace vellumio::vault
