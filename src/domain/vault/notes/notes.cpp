#include "vault/notes/notes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string_view>
#include <unordered_map>

#include "db/session_folders.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/init.h"
#include "vault/notes/note_lock.h"
#include "vault/paths.h"
#include "vault/walk.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kEpochText = "1970-01-01T00:00:00Z";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026
// A long title is cut at its last white space only when that keeps more than this many bytes.
constexpr size_t kMinCutOffset = 60;

Result<fs::path> current_scope() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return std::move(*scope);
}

fs::path vault_root_of(const fs::path& scope) { return scope / "vault"; }

void note_written(const fs::path& scope, const fs::path& file) {
  note_files_changed(scope, {file});
}

// Whether a path taken from the notes index names a file inside the vault. The index is a file
// on disk like any other: a stale or edited entry must not send an update or a delete outside.
// Each top-level folder is its own root, since "folders", "notes" and "people" may be links to
// another disk.
bool index_path_in_vault(const fs::path& vault, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(vault.lexically_normal());
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || *rel.begin() == ".") return false;
  const fs::path top = std::next(rel.begin()) == rel.end() ? vault : vault / *rel.begin();
  auto root = Containment::open(top);
  return root && root->check_writable(path).has_value();
}

std::string_view first_non_blank_line(std::string_view s) {
  for (;;) {
    size_t end = s.find('\n');
    std::string_view line = text::trim(s.substr(0, end));
    if (!line.empty() || end == std::string_view::npos) return line;
    s.remove_prefix(end + 1);
  }
}

std::string shorten_title(std::string_view title) {
  std::string_view head = text::truncate_chars(title, kMaxNoteTitleChars - 1);
  size_t last_space = std::string_view::npos;
  for (size_t i = 0; i < head.size();) {
    size_t n = text::truncate_chars(head.substr(i), 1).size();
    if (text::trim(head.substr(i, n)).empty()) last_space = i;
    i += n;
  }
  if (last_space != std::string_view::npos && last_space > kMinCutOffset) {
    head = head.substr(0, last_space);
  }
  return std::string(text::trim_end(head)) + std::string(kEllipsis);
}

std::string new_note_text(const std::string& title) {
  yaml::Node block = yaml::Node::mapping();
  block.append("kind", yaml::Node::string("page"));
  block.append("display_name", yaml::Node::string(title));
  std::string body = fmt::format("# {}\n\n", title);
  if (auto text = render_frontmatter(block, body)) return std::move(*text);
  return fmt::format("---\nkind: page\n---\n\n# {}\n\n", title);
}

std::string time_text(const struct statx_timestamp& ts) {
  if (ts.tv_sec < 0) return std::string(kEpochText);
  return time::format_rfc3339_utc(
      std::chrono::system_clock::time_point(std::chrono::seconds(ts.tv_sec)));
}

// The file's own times, to the second.
void fill_times(const fs::path& file, Note& note) {
  struct statx st {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) != 0 ||
      !(st.stx_mask & STATX_MTIME)) {
    note.created_at = note.updated_at = kEpochText;
    return;
  }
  note.updated_at = time_text(st.stx_mtime);
  note.created_at = (st.stx_mask & STATX_BTIME) ? time_text(st.stx_btime) : note.updated_at;
}

NoteKind note_kind_of(DocKind kind) {
  switch (kind) {
    case DocKind::Recording:
      return NoteKind::Recording;
    case DocKind::Capture:
      return NoteKind::Capture;
    default:
      return NoteKind::User;
  }
}

// The id a walked document answers to, or nothing when it is not a note.
std::optional<fs::path> walk_note_name(const VaultDocument& doc) {
  switch (doc.kind) {
    case DocKind::Recording:
      return doc.path.parent_path().filename();
    case DocKind::Page:
    case DocKind::Capture:
      // A folder's own page is not a note: the notes index leaves it out too.
      if (doc.path.filename() == "index.md") return std::nullopt;
      return doc.path.stem();
    default:
      return std::nullopt;
  }
}

// Whether a note other than the file `own` (none: any) answers to `id`: a page, capture or
// recording the notes index names so (while there is no index, one the vault walk finds), or a
// meeting folder at the top of the tree, whose page get_note gives for its id before any note.
Result<bool> note_id_taken(const fs::path& user_scope, std::string_view id, const fs::path* own) {
  auto same_file = [&](const fs::path& path) {
    return own && path.lexically_normal() == own->lexically_normal();
  };
  if (is_meeting_dir(folders_root(user_scope) / fs::path(std::string(id)))) return true;
  auto index = VL_TRY(cache::read_notes_index_shared(user_scope / "cache"));
  if (index) {
    for (const cache::NoteSummary& entry : index->notes)
      if (entry.slug == id && !same_file(entry.path)) return true;
    return false;
  }
  for (const VaultDocument& doc : walk_vault_documents(vault_root_of(user_scope))) {
    std::optional<fs::path> name = walk_note_name(doc);
    if (name && name->native() == id && !same_file(doc.path)) return true;
  }
  return false;
}

bool is_reserved_page_stem(std::string_view stem) { return stem == "index" || stem == "meeting"; }

}  // namespace

Result<std::string> unique_note_id_filename(const fs::path& user_scope, const fs::path& folder,
                                            std::string_view slug, const fs::path* own) {
  // The numbered series of unique_note_filename, passing over the names another folder's note
  // already answers to as well.
  for (uint64_t n = 0;; ++n) {
    const std::string stem = n == 0 ? std::string(slug) : fmt::format("{}-{}", slug, n);
    // "index.md" is a folder's own page and "meeting.md" makes its folder a meeting's: a page
    // titled "Meeting" or "Index" given either name would turn its folder into something else
    // and drop out of the folder's pages.
    if (is_reserved_page_stem(stem)) continue;
    std::string name = VL_TRY(unique_note_filename(folder, stem));
    if (name != stem + ".md") continue;  // taken in this folder: the next of the series
    if (!VL_TRY(note_id_taken(user_scope, stem, own))) return name;
    if (n > 0 && n % 50 == 0)
      log::warn("unique_note_id_filename: {} iterations on '{}' in {}", n, slug, folder.string());
  }
}

void note_files_changed(const fs::path& user_scope, const std::vector<fs::path>& paths) {
  if (auto patched = cache::refresh_notes_index_entries(user_scope / "cache",
                                                        vault_root_of(user_scope), paths);
      !patched)
    log::warn("vault: notes index not brought up to date for {}: {}",
              paths.empty() ? std::string() : paths.front().string(),
              patched.error().full_message());
}

std::string clean_note_title(std::string_view title) {
  std::string_view line = first_non_blank_line(title);
  line = text::trim(line.substr(std::min(line.find_first_not_of('#'), line.size())));
  if (text::char_count(line) > kMaxNoteTitleChars) return shorten_title(line);
  return std::string(line);
}

Result<ParsedFrontmatter<NoteFrontmatter>> parse_note_frontmatter(std::string_view text) {
  return parse_frontmatter(text, read_note_frontmatter);
}

Note build_note_summary(const fs::path& vault_root, const fs::path& note_path,
                        std::string_view note_id) {
  Note note;
  note.id = note_id;
  auto rel = strip_path_prefix(note_path, vault_root);
  note.file_path = lossy_path_text(rel ? *rel : note_path);
  DocKind kind = detect_folder_kind(vault_root, note_path);
  note.kind = note_kind_of(kind);
  note.folder_id = folder_id_of_file(
      vault_root, kind == DocKind::Recording ? note_path.parent_path() : note_path);

  auto text = cache::read_text_file(note_path);
  std::optional<std::string> title = text ? read_note_title(*text) : std::nullopt;
  if (!title) {
    title = note_path.filename().empty() ? std::string(note_id) : lossy_path_text(note_path.stem());
  }
  note.title = std::move(*title);
  fill_times(note_path, note);
  if (text) read_note_chrome(*text, note);
  return note;
}

void read_note_chrome(std::string_view text, Note& note) {
  auto parsed = parse_note_frontmatter(text);
  if (!parsed) return;
  NoteFrontmatter& fm = parsed->frontmatter;
  note.icon = std::move(fm.icon);
  note.cover = std::move(fm.cover);
  note.cover_position = fm.cover_position.value_or(kDefaultCoverPosition);
}

Result<Note> create_note_file(const fs::path& user_scope, std::string_view folder_id,
                              std::string_view title) {
  std::string clean = clean_note_title(title);
  if (clean.empty()) return fail("Note title cannot be empty");
  fs::path folder = VL_TRY(db::folder_dir_for_id(user_scope, folder_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error(ec));
  fs::path file = folder / VL_TRY(unique_note_id_filename(user_scope, folder, slugify(clean)));
  VL_TRY(write_plain_file(file, new_note_text(clean)));
  note_written(user_scope, file);
  fs::path stem = file.stem();
  if (stem.empty() || !text::is_valid_utf8(stem.native())) {
    return fail("note file has no stem: {}", file.string());
  }
  return build_note_summary(vault_root_of(user_scope), file, stem.native());
}

Result<Note> create_note_file(std::string_view folder_id, std::string_view title) {
  return create_note_file(VL_TRY(current_scope()), folder_id, title);
}

Result<Note> update_note_file(const fs::path& user_scope, std::string_view note_id,
                              std::string_view markdown_body,
                              std::optional<std::string_view> title) {
  std::optional<fs::path> found = VL_TRY(locate_note(user_scope, note_id));
  if (!found) return fail("Note '{}' not found", note_id);
  return update_note_file_at(user_scope, *found, note_id, markdown_body, title);
}

Result<Note> update_note_file_at(const fs::path& user_scope, const fs::path& file,
                                 std::string_view note_id, std::string_view markdown_body,
                                 std::optional<std::string_view> title) {
  // From the read to the write: the program's own writes of a recording's page (its media, its
  // document) land before or after this save, and the keys they set are kept.
  auto guard = lock_note_file(file);
  // A file that cannot be read has keys we cannot see; writing a fresh block over it would
  // lose them, so the update is refused.
  std::string old_text = VL_TRY_CTX(cache::read_text_file(file), "reading note {}", file.string());
  yaml::Node block;
  if (auto doc = parse_frontmatter(old_text); doc && doc->frontmatter.is_mapping()) {
    block = std::move(doc->frontmatter);
  } else {
    block = yaml::Node::mapping();
    block.append("kind", yaml::Node::string("page"));
  }
  if (title) block.set("display_name", yaml::Node::string(std::string(*title)));
  std::string text = VL_TRY(render_frontmatter(block, markdown_body));
  VL_TRY(atomic_write(file, text));
  note_written(user_scope, file);
  return build_note_summary(vault_root_of(user_scope), file, note_id);
}

markdown::FileLock::Guard lock_note_file(const fs::path& file) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(fs::absolute(file, ec), ec);
  if (ec || key.empty()) key = fs::absolute(file, ec).lexically_normal();
  return markdown::FileLock::acquire(key);
}

Result<Note> update_note_file(std::string_view note_id, std::string_view markdown_body,
                              std::optional<std::string_view> title) {
  return update_note_file(VL_TRY(current_scope()), note_id, markdown_body, title);
}

Result<std::optional<cache::NoteSummary>> indexed_note(const fs::path& user_scope,
                                                       std::string_view note_id) {
  // The index decoded once per written file, and each note's first entry looked up by its id:
  // a folder page reads every page it holds, and reading and decoding the whole index for each
  // one cost a tenth of a second apiece on a large vault, on the window's thread.
  auto index = VL_TRY(cache::read_notes_index_shared(user_scope / "cache"));
  if (!index) return std::optional<cache::NoteSummary>();
  struct BySlug {
    std::unordered_map<std::string_view, const cache::NoteSummary*> first;
  };
  auto by_slug = cache::derived_once<BySlug>(index, [](const cache::NotesIndex& all) {
    BySlug out;
    for (const cache::NoteSummary& s : all.notes) out.first.emplace(s.slug, &s);
    return out;
  });
  auto it = by_slug->first.find(note_id);
  if (it == by_slug->first.end()) return std::optional<cache::NoteSummary>();
  if (index_path_in_vault(vault_root_of(user_scope), it->second->path))
    return std::optional<cache::NoteSummary>(*it->second);
  log::warn("vault: notes index entry '{}' names a path outside the vault; ignoring it", note_id);
  return std::optional<cache::NoteSummary>();
}

Result<std::optional<NoteHit>> find_note(const fs::path& user_scope, std::string_view note_id) {
  if (std::optional<cache::NoteSummary> entry = VL_TRY(indexed_note(user_scope, note_id))) {
    fs::path path = entry->path;
    return std::optional<NoteHit>(NoteHit{std::move(path), std::move(entry)});
  }
  for (VaultDocument& doc : walk_vault_documents(vault_root_of(user_scope))) {
    std::optional<fs::path> name = walk_note_name(doc);
    if (name && text::is_valid_utf8(name->native()) && name->native() == note_id) {
      return std::optional<NoteHit>(NoteHit{std::move(doc.path), std::nullopt});
    }
  }
  return std::optional<NoteHit>();
}

Result<std::optional<fs::path>> locate_note(const fs::path& user_scope, std::string_view note_id) {
  std::optional<NoteHit> hit = VL_TRY(find_note(user_scope, note_id));
  if (!hit) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(hit->path));
}

Result<std::optional<fs::path>> locate_note(std::string_view note_id) {
  return locate_note(VL_TRY(current_scope()), note_id);
}

Status delete_note(const fs::path& user_scope, std::string_view note_id) {
  std::optional<fs::path> found = VL_TRY(locate_note(user_scope, note_id));
  if (!found) return {};
  std::error_code ec;
  fs::path dir = found->parent_path();
  // A page left on disk is not answered as deleted: the tree would drop it until the next
  // listing brought it back, and the person would not know why.
  if (is_recording_dir(dir)) {
    fs::remove_all(dir, ec);
    note_written(user_scope, *found);
    if (ec) {
      log::warn("vault: failed to remove recording dir {}: {}", dir.string(), ec.message());
      return fail("removing {}: {}", dir.string(), os_error(ec).message());
    }
    return {};
  }
  if (fs::exists(fs::symlink_status(*found, ec))) {
    fs::remove(*found, ec);
    if (ec) {
      log::warn("vault: failed to remove note file {}: {}", found->string(), ec.message());
      note_written(user_scope, *found);
      return fail("removing {}: {}", found->string(), os_error(ec).message());
    }
  }
  note_written(user_scope, *found);
  return {};
}

Status delete_note(std::string_view note_id) {
  return delete_note(VL_TRY(current_scope()), note_id);
}

}  // namespace vellumio::vault
