// Capture, recording, folder and note tools: captured pages, recording notes with their
// transcript tail, the folder list and the vault's notes. All of them only read.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "mcp_core/meeting_lookup.h"
#include "mcp_core/notes_readers.h"
#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"
#include "mcp_core/transcript_reader.h"
#include "util/contained.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/cache/notes_index.h"
#include "vault/folders/folder_tree.h"

namespace vellumio::mcp_core::tools {
namespace {

using Json = nlohmann::json;
using vault::cache::NoteSummary;

constexpr uint64_t kDefaultTranscriptLines = 50;
constexpr uint64_t kDefaultListNotesLimit = 50;
constexpr uint64_t kDefaultSearchNotesLimit = 20;
// The excerpt of a text match: this many characters before the match (plus the one the
// window starts on) and this many from the match on.
constexpr size_t kExcerptCharsBefore = 80;
constexpr size_t kExcerptCharsFrom = 200;

// The notes of the index in its own order; none when the index file does not exist.
Result<std::vector<NoteSummary>> index_notes(const ToolRoots& roots) {
  auto index = VL_TRY(vault::cache::read_notes_index(roots.cache_root));
  if (!index) return std::vector<NoteSummary>{};
  return std::move(index->notes);
}

// The notes index lies in the cache and may be stale or written by something else: a note
// file it names is read only when it lies, with every link resolved, in the top-level folder
// of the vault it names (which may itself be a link to another disk). A file that does not
// exist passes, since reading it reads nothing. An entry that fails is skipped with a
// diagnostic line.
bool readable_in_vault(const NoteSummary& note, const ToolRoots& roots) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(note.path, ec))) return true;
  if (lies_within(note.path, vault_read_root(roots.vault_root, note.path))) return true;
  std::cerr << "[mcp] notes index entry " << note.slug << " skipped: " << note.path
            << " lies outside the vault\n"
            << std::flush;
  return false;
}

Json note_entry(const NoteSummary& note) {
  Json entry = Json::object();
  entry["slug"] = note.slug;
  entry["title"] = note.title;
  entry["folder"] = note.folder.empty() ? Json(nullptr) : Json(note.folder);
  entry["kind"] = vault::cache::note_kind_text(note.note_kind);
  entry["updated_at"] = note.updated_at;
  return entry;
}

Json notes_result(Json notes) {
  Json result = Json::object();
  result["total"] = notes.size();
  result["notes"] = std::move(notes);
  return result;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The start of the character before byte `pos` (pos > 0).
size_t previous_char(std::string_view text, size_t pos) {
  do --pos;
  while (pos > 0 && is_continuation(text[pos]));
  return pos;
}

// The end of the character that starts at byte `pos` (pos < size).
size_t next_char(std::string_view text, size_t pos) {
  do ++pos;
  while (pos < text.size() && is_continuation(text[pos]));
  return pos;
}

// The window around a match at byte `match` of the lower-cased text, cut from the text as read:
// up to 81 characters before the match (the 81st only when more precede it) and 200 from it,
// trimmed. Lower-casing may change byte lengths, so `match` is first brought onto a character
// boundary of `text`.
std::string note_excerpt(std::string_view text, size_t match) {
  size_t p = std::min(match, text.size());
  while (p > 0 && p < text.size() && is_continuation(text[p])) --p;

  size_t start = p;
  size_t before = 0;
  while (start > 0 && before <= kExcerptCharsBefore) {
    start = previous_char(text, start);
    ++before;
  }

  size_t end = p;
  for (size_t n = 0; n < kExcerptCharsFrom && end < text.size(); ++n) end = next_char(text, end);
  return std::string(text::trim(text.substr(start, end - start)));
}

}  // namespace

Result<Json> read_capture(const ToolRoots& roots, const Json& args) {
  std::string rel_path = VL_TRY(required_text(args, "rel_path"));
  auto note = read_capture_note(roots.vault_root, rel_path);
  if (!note) return fail("read_capture {}: {}", rel_path, note.error().message());

  const auto& fm = note->frontmatter;
  Json frontmatter = Json::object();
  frontmatter["title"] = fm.display_name;
  frontmatter["source_url"] = optional_text_json(fm.source_url);
  frontmatter["source_type"] = fm.source_type;
  frontmatter["captured_at"] = fm.captured_at;

  Json result = Json::object();
  result["rel_path"] = rel_path;
  result["frontmatter"] = std::move(frontmatter);
  result["content"] = note->body;
  return tool_text_result(result);
}

Result<Json> read_recording(const ToolRoots& roots, const Json& args) {
  std::string rel_path = VL_TRY(required_text(args, "rel_path"));
  uint64_t lines = arg_u64(args, "transcript_lines").value_or(kDefaultTranscriptLines);
  auto read = read_recording_note(roots.vault_root, rel_path);
  if (!read) return fail("read_recording {}: {}", rel_path, read.error().message());

  Json tail = Json::array();
  if (lines > 0) {
    // A transcript that cannot be read leaves the tail empty: the note itself still answers.
    // Read beneath the vault: a transcript that is a link leading out of it gives no tail.
    auto within = Containment::open(vault_read_root(roots.vault_root, read->folder));
    Result<std::vector<TranscriptLine>> segments = std::vector<TranscriptLine>();
    if (within)
      segments =
          read_transcript_segments(read->folder, vault::markdown::kTranscriptFileName, &*within);
    if (segments) {
      size_t skip = segments->size() > lines ? segments->size() - lines : 0;
      for (size_t i = skip; i < segments->size(); ++i) {
        const auto& s = (*segments)[i];
        Json item = Json::object();
        item["start_ms"] = s.start_ms;
        item["end_ms"] = s.end_ms;
        item["text"] = s.text;
        tail.push_back(std::move(item));
      }
    }
  }

  const auto& fm = read->note.frontmatter;
  Json frontmatter = Json::object();
  frontmatter["title"] = fm.display_name;
  frontmatter["recorded_at"] = fm.recorded_at;
  frontmatter["duration_secs"] = fm.duration_secs && std::isfinite(*fm.duration_secs)
                                     ? Json(*fm.duration_secs)
                                     : Json(nullptr);
  frontmatter["media"] = fm.media;
  frontmatter["session_id"] = fm.session_id;
  frontmatter["doc_generated_at"] = optional_text_json(fm.doc_generated_at);

  Json result = Json::object();
  result["rel_path"] = rel_path;
  result["frontmatter"] = std::move(frontmatter);
  result["content"] = read->note.body;
  result["transcript_tail"] = std::move(tail);
  return tool_text_result(result);
}

Result<Json> list_folders(const ToolRoots& roots, const Json&) {
  auto notes = VL_TRY(index_notes(roots));
  // A tree that cannot be read lists no folders; the notes outside folders still show.
  auto tree = vault::list_folder_tree(roots.vault_root);
  std::vector<vault::cache::FolderNode> empty;
  const auto& nodes = tree ? tree->tree : empty;

  auto notes_in = [&](std::string_view folder) {
    return static_cast<uint64_t>(std::count_if(
        notes.begin(), notes.end(), [&](const NoteSummary& n) { return n.folder == folder; }));
  };
  auto entry = [](std::string_view id, std::string_view name, uint64_t note_count,
                  uint64_t meetings) {
    Json e = Json::object();
    e["folder_id"] = id;
    e["name"] = name;
    e["notes"] = note_count;
    e["meetings"] = meetings;
    return e;
  };

  Json folders = Json::array();
  uint64_t outside = notes_in("");
  if (outside > 0) folders.push_back(entry("", "(root)", outside, 0));
  // Depth first, each folder before its children.
  auto visit = [&](auto& self, const std::vector<vault::cache::FolderNode>& level) -> void {
    for (const auto& node : level) {
      folders.push_back(entry(node.path, node.name, notes_in(node.path), node.meeting_count));
      self(self, node.children);
    }
  };
  visit(visit, nodes);

  Json result = Json::object();
  result["folders"] = std::move(folders);
  return tool_text_result(result);
}

Result<Json> list_notes(const ToolRoots& roots, const Json& args) {
  std::string filter(text::trim(arg_text(args, "folder_id").value_or("")));
  uint64_t limit = arg_u64(args, "limit").value_or(kDefaultListNotesLimit);
  auto notes = VL_TRY(index_notes(roots));

  std::vector<const NoteSummary*> selected;
  for (const auto& note : notes)
    if (filter.empty() || (!note.folder.empty() && equals_ascii_ci(note.folder, filter)))
      selected.push_back(&note);
  vault::cache::sort_notes_newest_first(selected);

  Json list = Json::array();
  for (size_t i = 0; i < selected.size() && i < limit; ++i)
    list.push_back(note_entry(*selected[i]));
  return tool_text_result(notes_result(std::move(list)));
}

Result<Json> search_notes(const ToolRoots& roots, const Json& args) {
  std::string query = text::to_lower_full(text::trim(arg_text(args, "query").value_or("")));
  if (query.empty()) return fail("search_notes needs a query");
  uint64_t limit = arg_u64(args, "limit").value_or(kDefaultSearchNotesLimit);
  auto notes = VL_TRY(index_notes(roots));

  Json list = Json::array();
  for (const auto& note : notes) {
    if (list.size() >= limit) break;
    if (!readable_in_vault(note, roots)) continue;
    // A file that cannot be read (or is not UTF-8) still matches by its title.
    std::string text =
        read_utf8_within(vault_read_root(roots.vault_root, note.path), note.path).value_or("");
    bool title_match = text::to_lower_full(note.title).find(query) != std::string::npos;
    size_t pos = text::to_lower_full(text).find(query);
    if (!title_match && pos == std::string::npos) continue;
    Json entry = note_entry(note);
    if (pos != std::string::npos) entry["excerpt"] = note_excerpt(text, pos);
    list.push_back(std::move(entry));
  }
  return tool_text_result(notes_result(std::move(list)));
}

Result<Json> read_note(const ToolRoots& roots, const Json& args) {
  std::string slug(text::trim(arg_text(args, "slug").value_or("")));
  if (slug.empty()) return fail("read_note needs a slug");
  auto notes = VL_TRY(index_notes(roots));

  auto it = std::find_if(notes.begin(), notes.end(), [&](const NoteSummary& n) {
    return n.slug == slug && readable_in_vault(n, roots);
  });
  if (it == notes.end()) return fail("no note with slug {}", slug);
  auto body = read_utf8_within(vault_read_root(roots.vault_root, it->path), it->path);
  if (!body) return fail("could not read {}: {}", slug, body.error().message());

  Json result = note_entry(*it);
  result["body"] = std::move(*body);
  return tool_text_result(result);
}

}  // namespace vellumio::mcp_core::tools
