#include "vault/notes/note_search.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vellumio::vault {
namespace {

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result<std::vector<cache::NoteSummary>> read_entries(const std::filesystem::path& cache_root) {
  auto index = cache::read_notes_index(cache_root);
  if (!index) return fail(std::move(index.error()).prefixed("notes view"));
  if (!*index) return std::vector<cache::NoteSummary>();
  return std::move((*index)->notes);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NoteSearchResult& row) {
  out = nlohmann::ordered_json::object();
  out["note_id"] = row.note_id;
  out["title"] = row.title;
  out["kind"] = row.kind;
  out["folder_id"] = row.folder_id;
  out["folder_name"] = row.folder_name;
  out["updated_at"] = row.updated_at;
}

NoteSearchResult note_search_result(const cache::NoteSummary& entry) {
  NoteSearchResult row;
  row.note_id = entry.slug;
  row.title = entry.title;
  row.folder_id = entry.folder.empty() ? "notes" : entry.folder;
  size_t slash = row.folder_id.rfind('/');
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
  std::vector<const cache::NoteSummary*> order;
  order.reserve(entries.size());
  for (const cache::NoteSummary& entry : entries) order.push_back(&entry);
  cache::sort_notes_newest_first(order);
  std::vector<NoteSearchResult> out;
  for (size_t i = 0; i < order.size() && i < limit; ++i)
    out.push_back(note_search_result(*order[i]));
  return out;
}

Result<std::vector<NoteSearchResult>> search_notes(const std::filesystem::path& cache_root,
                                                   std::string_view query,
                                                   std::optional<size_t> limit) {
  auto entries = VL_TRY(read_entries(cache_root));
  return search_note_entries(entries, query, limit.value_or(kDefaultNoteSearchLimit));
}

Result<std::vector<NoteSearchResult>> list_recent_notes(const std::filesystem::path& cache_root,
                                                        std::optional<size_t> limit) {
  auto entries = VL_TRY(read_entries(cache_root));
  return recent_note_entries(entries, limit.value_or(kDefaultRecentNotesLimit));
}

}  // namespace vellumio::vault
