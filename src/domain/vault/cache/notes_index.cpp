#include "vault/cache/notes_index.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/json.h"
#include "util/listeners.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/cache/index_file.h"
#include "vault/cache/index_gate.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folder_ops.h"
#include "vault/frontmatter.h"
#include "vault/notes/note_frontmatter.h"
#include "vault/walk.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;
using json::OrderedJson;

namespace {

constexpr std::string_view kUntitled = "untitled";

std::string name_or_untitled(const fs::path& name) {
  if (name.empty() || !text::is_valid_utf8(name.native())) return std::string(kUntitled);
  return name.native();
}

// The chrome keys of an entry; an absent or null key is left out.
Result<KeptChrome> chrome_from_json(const json::Json& j, bool with_position) {
  PageChrome chrome;
  if (const json::Json* icon = optional_member(j, "icon"))
    chrome.icon = VL_TRY(icon_from_json(*icon));
  if (const json::Json* cover = optional_member(j, "cover"))
    chrome.cover = VL_TRY(cover_from_json(*cover));
  if (const json::Json* at = optional_member(j, "cover_position")) {
    if (!at->is_number())
      return fail("invalid type for `cover_position`: {}, expected f64", at->dump());
    chrome.cover_position = at->get<double>();
  }
  if (const json::Json* at = with_position ? optional_member(j, "position") : nullptr) {
    if (!at->is_number_integer())
      return fail("invalid type for `position`: {}, expected i64", at->dump());
    chrome.position = at->get<int64_t>();
  }
  return KeptChrome(std::move(chrome));
}

void chrome_to_json(OrderedJson& j, const KeptChrome& kept) {
  const PageChrome* chrome = kept.get();
  if (!chrome) return;
  if (chrome->icon) to_json(j["icon"], *chrome->icon);
  if (chrome->cover) to_json(j["cover"], *chrome->cover);
  if (chrome->cover_position) j["cover_position"] = *chrome->cover_position;
  if (chrome->position) j["position"] = *chrome->position;
}

constexpr std::string_view folder_kind_word(FolderEntryKind kind) {
  return kind == FolderEntryKind::Meeting     ? "meeting"
         : kind == FolderEntryKind::Recording ? "recording"
                                              : "";
}

Result<FolderEntry> folder_from_json(const json::Json& j) {
  if (!j.is_object()) return fail("invalid type: expected struct FolderEntry");
  FolderEntry f;
  f.id = VL_TRY(json_text_field(j, "id"));
  f.modified_at = VL_TRY(json_text_field(j, "modified_at"));
  if (auto name = VL_TRY(json_optional_text(j, "name"))) f.name = std::move(*name);
  if (auto word = VL_TRY(json_optional_text(j, "kind"))) {
    if (*word == "meeting")
      f.kind = FolderEntryKind::Meeting;
    else if (*word == "recording")
      f.kind = FolderEntryKind::Recording;
    else
      return fail("unknown variant `{}`, expected one of `meeting`, `recording`", *word);
  }
  f.chrome = VL_TRY(chrome_from_json(j, true));
  return f;
}

Result<NoteSummary> summary_from_json(const json::Json& j) {
  if (!j.is_object()) return fail("invalid type: expected struct NoteSummary");
  NoteSummary s;
  s.slug = VL_TRY(json_text_field(j, "slug"));
  s.path = VL_TRY(json_text_field(j, "path"));
  s.title = VL_TRY(json_text_field(j, "title"));
  s.created_at = VL_TRY(json_text_field(j, "created_at"));
  s.updated_at = VL_TRY(json_text_field(j, "updated_at"));
  if (j.contains("folder")) s.folder = VL_TRY(json_text_field(j, "folder"));
  if (j.contains("note_kind")) {
    std::string word = VL_TRY(json_text_field(j, "note_kind"));
    auto kind = parse_note_kind(word);
    if (!kind) {
      return fail(
          "unknown variant `{}`, expected one of `user`, `meeting_canonical`, `capture`, "
          "`recording`",
          word);
    }
    s.note_kind = *kind;
  }
  s.chrome = VL_TRY(chrome_from_json(j, false));
  return s;
}

}  // namespace

std::optional<std::string> first_title_line(std::string_view body) {
  for (;;) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t hashes = line.find_first_not_of('#');
    line = hashes == std::string_view::npos ? std::string_view() : line.substr(hashes);
    line = text::trim(line);
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return std::nullopt;
}

KeptChrome::KeptChrome(PageChrome chrome) {
  if (chrome.cover_position && !std::isfinite(*chrome.cover_position))
    chrome.cover_position.reset();
  if (!chrome.empty()) kept_ = std::make_shared<const PageChrome>(std::move(chrome));
}

namespace {

// The title (read_note_title) and the chrome of a note's text, from one read of its block.
std::optional<std::string> title_and_chrome(std::string_view text, KeptChrome* chrome) {
  auto parsed = parse_frontmatter(text, read_note_frontmatter);
  if (parsed && chrome) {
    PageChrome found;
    found.icon = parsed->frontmatter.icon;
    found.cover = parsed->frontmatter.cover;
    found.cover_position = parsed->frontmatter.cover_position;
    *chrome = KeptChrome(std::move(found));
  }
  if (parsed && parsed->frontmatter.display_name &&
      !text::trim(*parsed->frontmatter.display_name).empty()) {
    return *parsed->frontmatter.display_name;
  }
  return first_title_line(note_body(text));
}

}  // namespace

std::optional<std::string> read_note_title(std::string_view text) {
  return title_and_chrome(text, nullptr);
}

namespace {

// The entry of one walked document, or nothing for a document that is no note (a folder's own
// page, a meeting, a person) or cannot be read.
std::optional<NoteSummary> note_summary_of(const fs::path& vault_root, const VaultDocument& doc) {
  // The index names a page by its path's text: a page below a name that is not UTF-8 (a folder
  // unpacked from an old archive) cannot be named there, and failing the whole index for it
  // would leave every other page's change unindexed.
  if (!text::is_valid_utf8(doc.path.native())) return std::nullopt;
  NoteSummary s;
  switch (doc.kind) {
    case DocKind::Page:
    case DocKind::Capture:
      if (doc.path.filename() == "index.md") return std::nullopt;  // a folder's own page
      s.slug = name_or_untitled(doc.path.stem());
      s.folder = folder_id_of_file(vault_root, doc.path);
      s.note_kind = doc.kind == DocKind::Capture ? NoteKind::Capture : NoteKind::User;
      break;
    case DocKind::Recording: {
      fs::path dir = doc.path.parent_path();
      s.slug = name_or_untitled(dir.filename());
      s.folder = folder_id_of_file(vault_root, dir);
      s.note_kind = NoteKind::Recording;
      break;
    }
    case DocKind::Meeting:
    case DocKind::Person:
      return std::nullopt;
  }
  auto text = read_text_file(doc.path);
  if (!text) return std::nullopt;
  s.path = doc.path;
  s.title = title_and_chrome(*text, &s.chrome).value_or(s.slug);
  if (auto times = read_file_times(doc.path)) {
    s.created_at = std::move(times->created_at);
    s.updated_at = std::move(times->updated_at);
  }
  return s;
}

void sort_newest_first(std::vector<NoteSummary>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const NoteSummary& a, const NoteSummary& b) {
    return a.updated_at > b.updated_at;
  });
}

}  // namespace

Result<NotesIndex> build_notes_index(const fs::path& vault_root, const NotesIndex* previous) {
  NotesIndex index;
  for (const VaultDocument& doc : walk_vault_documents(vault_root)) {
    if (auto s = note_summary_of(vault_root, doc)) index.notes.push_back(std::move(*s));
  }
  sort_newest_first(index.notes);
  index.folders.emplace();
  const fs::path root = vault_root / "folders";
  if (metadata_readable(root)) {
    const std::vector<FolderEntry>* known =
        previous && previous->folders ? &*previous->folders : nullptr;
    for (FoundFolder& found : list_folder_entries(root, known))
      index.folders->push_back(std::move(found.entry));
  }
  index.rebuilt_at = index_time_now();
  return index;
}

bool entry_chrome_current(const NotesIndex& index, const NoteSummary& entry) {
  if (index.schema_version < kNotesIndexVersion) return false;
  // A file changed in the two seconds before the index was written could change again within
  // the same tick of the file system's clock without its time moving on (the racy-clean rule
  // of version control indexes): such an entry is not trusted.
  auto built = time::parse_rfc3339(index.rebuilt_at);
  if (!built) return false;
  if (!(entry.updated_at < format_index_time(*built - std::chrono::seconds(2)))) return false;
  auto times = read_file_times(entry.path);
  return times && times->updated_at == entry.updated_at;
}

namespace {

ListenerList<std::filesystem::path>& index_listeners() {
  static ListenerList<std::filesystem::path> all;
  return all;
}

void notes_index_written(const fs::path& cache_root) { index_listeners().tell(cache_root); }

}  // namespace

std::shared_ptr<void> listen_for_notes_index_writes(NotesIndexListener listener) {
  return index_listeners().listen(std::move(listener));
}

Status refresh_notes_index_entries(const fs::path& cache_root, const fs::path& vault_root,
                                   const std::vector<fs::path>& files) {
  // Two patches at once would each write the index read before the other's.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto stored = VL_TRY(read_notes_index_shared(cache_root));
  if (!stored) return {};
  NotesIndex index = *stored;
  for (const fs::path& file : files) {
    const fs::path normal = file.lexically_normal();
    // A folder's notes go with it: every entry at or below the path is dropped, and what the
    // walk lists there now is read.
    std::erase_if(index.notes, [&](const NoteSummary& s) {
      return path_starts_with(fs::path(s.path).lexically_normal(), normal);
    });
    std::error_code ec;
    std::vector<VaultDocument> docs;
    if (fs::is_directory(fs::symlink_status(normal, ec))) {
      docs = walk_vault_documents_below(vault_root, normal);
    } else if (auto doc = walked_document(vault_root, normal)) {
      docs.push_back(std::move(*doc));
    }
    for (const VaultDocument& doc : docs)
      if (auto s = note_summary_of(vault_root, doc)) index.notes.push_back(std::move(*s));
  }
  sort_newest_first(index.notes);
  return write_notes_index(cache_root, index);
}

Result<std::string> serialize_notes_index(const NotesIndex& index) {
  OrderedJson notes = OrderedJson::array();
  for (const NoteSummary& s : index.notes) {
    OrderedJson j;
    j["slug"] = s.slug;
    j["path"] = VL_TRY_CTX(path_json_text(s.path), "serialize notes-index");
    j["title"] = s.title;
    if (!s.folder.empty()) j["folder"] = s.folder;
    j["created_at"] = s.created_at;
    j["updated_at"] = s.updated_at;
    if (s.note_kind != NoteKind::User) j["note_kind"] = note_kind_text(s.note_kind);
    chrome_to_json(j, s.chrome);
    notes.push_back(std::move(j));
  }
  OrderedJson doc;
  doc["schema_version"] = index.schema_version;
  doc["rebuilt_at"] = index.rebuilt_at;
  doc["notes"] = std::move(notes);
  if (index.folders) {
    OrderedJson folders = OrderedJson::array();
    for (const FolderEntry& f : *index.folders) {
      OrderedJson j;
      j["id"] = f.id;
      if (!f.name.empty()) j["name"] = f.name;
      if (f.kind != FolderEntryKind::Regular) j["kind"] = folder_kind_word(f.kind);
      chrome_to_json(j, f.chrome);
      j["modified_at"] = f.modified_at;
      folders.push_back(std::move(j));
    }
    doc["folders"] = std::move(folders);
  }
  return index_json_text(doc);
}

namespace {

// The index of the file read or written last, with that file's version.
struct DecodedCopy {
  std::mutex m;
  fs::path file;
  std::optional<FileVersion> of;
  std::shared_ptr<const NotesIndex> index;
};

DecodedCopy& decoded_copy() {
  static DecodedCopy copy;
  return copy;
}

}  // namespace

Status write_notes_index(const fs::path& cache_root, const NotesIndex& index) {
  std::string bytes = VL_TRY(serialize_notes_index(index));
  // The index written is kept as the decoded copy of its file before anyone is told of the
  // write, so that no reader decodes again what this program has just written (at 10,000
  // meetings that is seconds on the window's thread after each start-up write). One writer at
  // a time from the write to its version: the version kept is that of the file that holds
  // exactly this index, not of another writer's file that replaced it meanwhile.
  auto written = std::make_shared<const NotesIndex>(index);
  const fs::path file = cache_root / kNotesIndexFile;
  {
    static std::mutex one_writer;
    std::lock_guard writing(one_writer);
    VL_TRY(write_index_file(cache_root, kNotesIndexFile, bytes));
    const std::optional<FileVersion> version = file_version(file);
    DecodedCopy& copy = decoded_copy();
    std::lock_guard lock(copy.m);
    copy.file = file;
    copy.of = version;
    copy.index = version ? std::move(written) : nullptr;
  }
  notes_index_written(cache_root);
  return {};
}

Result<NotesIndex> parse_notes_index(std::string_view text) {
  json::Json j = VL_TRY(json::parse(text));
  IndexHeader header = VL_TRY(read_index_header(j, "NotesIndex", "notes"));
  NotesIndex index;
  index.schema_version = header.schema_version;
  index.rebuilt_at = std::move(header.rebuilt_at);
  for (const auto& entry : j["notes"]) index.notes.push_back(VL_TRY(summary_from_json(entry)));
  if (const json::Json* folders = optional_member(j, "folders")) {
    if (!folders->is_array())
      return fail("invalid type for `folders`: {}, expected a sequence", folders->type_name());
    index.folders.emplace();
    index.folders->reserve(folders->size());
    for (const auto& entry : *folders) index.folders->push_back(VL_TRY(folder_from_json(entry)));
  }
  return index;
}

void sort_notes_newest_first(std::vector<const NoteSummary*>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const NoteSummary* a, const NoteSummary* b) {
    return a->updated_at > b->updated_at;
  });
}

namespace {

Result<std::optional<NotesIndex>> read_notes_index_file(const fs::path& cache_root, bool wait) {
  auto text = VL_TRY(read_index_file(cache_root, kNotesIndexFile, wait));
  if (!text) return std::optional<NotesIndex>();
  return std::optional<NotesIndex>(VL_TRY(parse_notes_index(*text)));
}

}  // namespace

Result<std::optional<NotesIndex>> read_notes_index(const fs::path& cache_root) {
  return read_notes_index_file(cache_root, true);
}

Result<std::shared_ptr<const NotesIndex>> read_notes_index_shared(const fs::path& cache_root,
                                                                  bool wait) {
  if (wait) wait_for_index(cache_root, kNotesIndexFile);
  const fs::path file = cache_root / kNotesIndexFile;
  const std::optional<FileVersion> before = file_version(file);
  DecodedCopy& copy = decoded_copy();
  if (before) {
    std::lock_guard lock(copy.m);
    if (copy.file == file && copy.of == before) return copy.index;
  }
  // Not waiting means not waiting here either: a listing on the window's thread would otherwise
  // stand still until a start-up rebuild of a large vault has written the index.
  auto read = VL_TRY(read_notes_index_file(cache_root, wait));
  if (!read) return std::shared_ptr<const NotesIndex>();
  auto index = std::make_shared<const NotesIndex>(std::move(*read));
  // Kept only when the file was the same before and after the read: a file replaced meanwhile
  // is decoded again next time. Looked at under the lock, so that a writer's copy of a newer
  // file, kept after its rename, is never replaced by this older one.
  if (before) {
    std::lock_guard lock(copy.m);
    if (file_version(file) == before) {
      copy.file = file;
      copy.of = before;
      copy.index = index;
    }
  }
  return index;
}

std::shared_ptr<const NotesIndex> decoded_notes_index(const fs::path& cache_root) {
  const fs::path file = cache_root / kNotesIndexFile;
  const std::optional<FileVersion> now = file_version(file);
  if (!now) return nullptr;
  DecodedCopy& copy = decoded_copy();
  std::lock_guard lock(copy.m);
  return copy.file == file && copy.of == now ? copy.index : nullptr;
}

std::shared_ptr<const NotesIndex> stored_notes_index(const fs::path& cache_root) {
  auto stored = read_notes_index_shared(cache_root);
  return stored ? *stored : nullptr;
}

}  // namespace vellumio::vault::cache
