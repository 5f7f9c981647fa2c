// The note reader and mover of the front-end's `get_note` and `move_note`.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <unordered_map>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/contained.h"
#include "util/file.h"
#include "util/log.h"
#include "util/outside_text.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
#include "vault/chat/capture_chat.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folder_ops.h"
#include "vault/frontmatter.h"
#include "vault/init.h"
#include "vault/notes/notes.h"
#include "vault/paths.h"
#include "vault/rel_path.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

// The text of a file, or "" when it cannot be read.
std::string text_or_empty(const fs::path& file) {
  auto text = cache::read_text_file(file);
  return text ? std::move(*text) : std::string();
}

// The body after a valid frontmatter block, else the whole text.
std::string note_body_text(const std::string& text) {
  auto split = split_frontmatter(text);
  return split ? std::move(split->body) : text;
}

// "" when the time cannot be read.
std::string file_time_text(const fs::path& file, bool creation) {
  struct statx st {};
  unsigned mask = creation ? STATX_BTIME : STATX_MTIME;
  if (statx(AT_FDCWD, file.c_str(), 0, mask, &st) != 0 || !(st.stx_mask & mask)) return {};
  const auto& ts = creation ? st.stx_btime : st.stx_mtime;
  return time::format_rfc3339_utc(
      std::chrono::system_clock::time_point(std::chrono::seconds(ts.tv_sec)));
}

// The meeting page of the folder `id`, or nothing (also for an id that leads out of the folder
// tree).
std::optional<NoteWithContent> folder_notes_view(const fs::path& user_scope, std::string_view id) {
  if (id.empty()) return std::nullopt;
  auto resolved = db::folder_dir_for_id(user_scope, id);
  if (!resolved) return std::nullopt;
  const fs::path& dir = *resolved;
  fs::path index = dir / "index.md";
  std::error_code ec;
  if (!is_meeting_dir(dir) || !fs::exists(index, ec)) return std::nullopt;
  NoteWithContent out;
  out.markdown = text_or_empty(index);

  std::optional<std::string> title;
  // Only the folder's own row is read: the file of a large vault runs to megabytes.
  const fs::path normal = dir.lexically_normal();
  auto rows = cache::read_meetings_index_rows(
      user_scope / "cache",
      [&](const cache::MeetingSummary& m) { return m.path.lexically_normal() == normal; }, 1);
  if (rows && *rows && !(*rows)->empty()) title = (*rows)->front().title;
  if (!title) {
    if (auto doc = parse_frontmatter(out.markdown)) {
      const yaml::Node* t = doc->get("title");
      if (t && t->is_scalar() && !t->text().empty()) title = t->text();
    }
  }
  if (!title) {
    std::string name = lossy_path_text(dir.filename());
    title = name.empty() ? std::string(id) : name;
  }
  Note& n = out.note;
  n.id = id;
  n.folder_id = id;
  n.title = std::move(*title);
  n.file_path = lossy_path_text(index);
  n.kind = NoteKind::MeetingCanonical;
  n.created_at = file_time_text(index, true);
  n.updated_at = file_time_text(index, false);
  return out;
}

// The note of an index entry, without its chrome.
Note note_from_summary(const fs::path& vault_root, const cache::NoteSummary& s) {
  Note n;
  n.id = s.slug;
  n.folder_id = s.folder.empty() ? "notes" : s.folder;
  n.title = s.title;
  auto rel = strip_path_prefix(s.path, vault_root);
  n.file_path = lossy_path_text(rel ? *rel : fs::path(s.path));
  n.kind = s.note_kind == NoteKind::Capture || s.note_kind == NoteKind::Recording ? s.note_kind
                                                                                  : NoteKind::User;
  n.created_at = s.created_at;
  n.updated_at = s.updated_at;
  return n;
}

// The note of an index entry; the chrome comes from `text`, the entry's file as read now.
Note note_from_summary(const fs::path& vault_root, const cache::NoteSummary& s,
                       std::string_view text) {
  Note n = note_from_summary(vault_root, s);
  read_note_chrome(text, n);
  return n;
}

// The note of an index entry for a listing: the chrome the entry keeps while its file is as
// the entry read it, else (a file changed since, or an index that keeps no chrome) the file's.
Note listed_note(const fs::path& vault_root, const cache::NotesIndex& index,
                 const cache::NoteSummary& s) {
  if (!cache::entry_chrome_current(index, s))
    return note_from_summary(vault_root, s, text_or_empty(s.path));
  Note n = note_from_summary(vault_root, s);
  if (const cache::PageChrome* chrome = s.chrome.get()) {
    n.icon = chrome->icon;
    n.cover = chrome->cover;
    n.cover_position = chrome->cover_position.value_or(kDefaultCoverPosition);
  }
  return n;
}

std::string strip_md_suffixes(std::string name) {
  while (name.ends_with(".md")) name.resize(name.size() - 3);
  return name;
}

// Whether the plain file name `name` (a note's `original`) is a file of `dir` that may be moved:
// no control character, and a regular file or a link that stays inside `dir`. A link that
// leads elsewhere stays where it is, so that the note's folder never gains a way out.
Status check_companion(const fs::path& dir, std::string_view name) {
  if (text::first_control_char(name)) {
    return fail("{} is not a file name of the note's folder", text::debug_quoted(name));
  }
  Containment within = VL_TRY(Containment::open(dir));
  OpenedFile file = VL_TRY(within.open_file(fs::path(std::string(name))));
  FileCloser closer(file.fd);
  return {};
}

// Whether a page of `dir` other than the one being moved (it has left already) links the file
// `name` beside it.
bool linked_by_another_page(const fs::path& dir, const std::string& name) {
  const std::string link = "./" + name;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    if (text_or_empty(it->path()).find(link) != std::string::npos) return true;
  }
  return false;
}

// Carries the note's companion file (frontmatter `original`) along; only logs failures.
void move_original_sibling(const fs::path& source_dir, const fs::path& target_dir,
                           const fs::path& destination, const std::string& new_file_name) {
  std::string stem = strip_md_suffixes(new_file_name);
  auto text = cache::read_text_file(destination);
  if (!text) {
    log::warn("move_original_sibling: cannot read {}: {}", destination.string(),
              text.error().message());
    return;
  }
  auto doc = parse_frontmatter(*text);
  if (!doc) return;
  const yaml::Node* original = doc->get("original");
  if (!original || !original->is_scalar() || original->text().empty()) return;
  // The key is hand-editable and arrives through sync: only a file of the note's own folder
  // may follow the note, never one reached through a path ("../../.ssh/id_ed25519").
  if (!is_plain_file_name(original->text())) {
    log::warn("move_original_sibling: ignoring original {}: not a plain file name",
              original->text());
    return;
  }
  fs::path source_companion = source_dir / original->text();
  std::error_code ec;
  if (!entry_exists(source_companion)) return;
  if (auto allowed = check_companion(source_dir, original->text()); !allowed) {
    log::warn("move_original_sibling: companion of {} left where it is: {}", destination.string(),
              allowed.error().message());
    return;
  }

  std::string ext = lossy_path_text(fs::path(original->text()).extension());
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  auto candidate_for = [&](int n) {
    std::string base = n == 0 ? stem : fmt::format("{}-{}", stem, n);
    return ext.empty() ? base : base + "." + ext;
  };
  std::string candidate = candidate_for(0);
  for (int n = 1; entry_exists(target_dir / candidate); ++n) candidate = candidate_for(n);

  fs::path to = target_dir / candidate;
  fs::rename(source_companion, to, ec);
  if (ec) {
    log::warn("move_original_sibling: rename {} \xE2\x86\x92 {} failed: {}",
              source_companion.string(), to.string(), ec.message());
    return;
  }
  doc->set("original", yaml::Node::string(candidate));
  auto rendered = render_frontmatter(*doc);
  Status written = rendered ? atomic_write(destination, *rendered) : fail(rendered.error());
  if (!written) {
    log::warn("move_original_sibling: failed to update frontmatter in {}: {}", destination.string(),
              written.error().message());
  }
}

// The files a page links beside itself ("./board.png", the form the editor inserts for a
// picture, a video or an attachment it stored in the page's folder) would no longer be beside
// it in its new folder: each goes along, or a copy of it does when another page of the old
// folder links the same name, so that no page loses its pictures. A file whose name is taken in
// the new folder arrives under a free one and the page's links follow it. Other pages' files
// (".md"), links that leave the folder and links to what is not a plain file stay as they are.
// Only logs failures: the page itself has moved.
void move_page_assets(const fs::path& source_dir, const fs::path& target_dir,
                      const fs::path& destination) {
  if (source_dir.lexically_normal() == target_dir.lexically_normal()) return;
  auto text = cache::read_text_file(destination);
  if (!text) return;
  static const std::regex kLink(R"re((\]\(|src=")\./([A-Za-z0-9._-]+)(?=[)"]))re");
  std::map<std::string, std::string> arrived;  // name in the old folder -> name in the new
  for (auto it = std::sregex_iterator(text->begin(), text->end(), kLink);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2].str();
    if (arrived.contains(name) || name.ends_with(".md") || !is_plain_file_name(name)) continue;
    const fs::path from = source_dir / name;
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(from, ec))) continue;
    const fs::path as_named(name);
    const std::string stem = lossy_path_text(as_named.stem());
    const std::string ext = lossy_path_text(as_named.extension());
    std::string landed = name;
    for (int n = 1; entry_exists(target_dir / landed); ++n)
      landed = fmt::format("{}-{}{}", stem, n, ext);
    const fs::path to = target_dir / landed;
    if (linked_by_another_page(source_dir, name)) {
      fs::copy_file(from, to, fs::copy_options::none, ec);
    } else {
      fs::rename(from, to, ec);
    }
    if (ec) {
      log::warn("[vault] move_page_assets: {} \xE2\x86\x92 {} failed: {}", from.string(),
                to.string(), ec.message());
      continue;
    }
    arrived.emplace(name, landed);
  }
  if (std::ranges::all_of(arrived, [](const auto& kv) { return kv.first == kv.second; })) return;
  std::string out;
  size_t at = 0;
  for (auto it = std::sregex_iterator(text->begin(), text->end(), kLink);
       it != std::sregex_iterator(); ++it) {
    auto found = arrived.find((*it)[2].str());
    if (found == arrived.end() || found->first == found->second) continue;
    const size_t name_at = size_t((*it).position(2));
    out.append(*text, at, name_at - at);
    out += found->second;
    at = name_at + found->first.size();
  }
  out.append(*text, at, std::string::npos);
  if (Status written = atomic_write(destination, out); !written) {
    log::warn("[vault] move_page_assets: failed to update the links in {}: {}",
              destination.string(), written.error().message());
  }
}

// Carries the note's chat conversation (kept under "chats/captures", named after the note's
// vault-relative path) to the name its new path gives; only logs failures.
void move_capture_chat(const fs::path& vault_root, const fs::path& source,
                       const fs::path& destination) {
  auto old_rel = strip_path_prefix(source, vault_root);
  auto new_rel = strip_path_prefix(destination, vault_root);
  if (!old_rel || !new_rel || *old_rel == *new_rel) return;
  fs::path old_chat = capture_chat_path(vault_root, lossy_path_text(*old_rel));
  std::error_code ec;
  if (!fs::exists(old_chat, ec)) return;
  fs::path new_chat = capture_chat_file(vault_root, lossy_path_text(*new_rel));
  if (old_chat == new_chat) return;
  fs::create_directories(new_chat.parent_path(), ec);
  if (ec) {
    log::warn("[vault] move_capture_chat: mkdir {} failed: {}", new_chat.parent_path().string(),
              ec.message());
    return;
  }
  fs::rename(old_chat, new_chat, ec);
  if (ec) {
    log::warn("[vault] move_capture_chat: {} \xE2\x86\x92 {} failed: {}", old_chat.string(),
              new_chat.string(), ec.message());
  }
}

// Moves the note file `source` (found for `note_id`) into the folder `new_folder_id`.
Result<Note> move_note_file(const fs::path& user_scope, std::string_view note_id,
                            const fs::path& source, std::string_view new_folder_id) {
  const fs::path vault_root = user_scope / "vault";
  fs::path target = VL_TRY(db::folder_dir_for_id(user_scope, new_folder_id));
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(os_error(ec));

  std::string base =
      source.filename().empty() ? slugify(note_id) + ".md" : lossy_path_text(source.filename());
  std::string new_name =
      VL_TRY(unique_note_id_filename(user_scope, target, strip_md_suffixes(base), &source));
  fs::path destination = target / new_name;
  if (!fs::exists(source, ec)) {
    VL_TRY(write_plain_file(destination, fmt::format("# {}\n\n", note_id)));
  } else {
    fs::rename(source, destination, ec);
    if (ec) return fail(os_error(ec));
  }
  move_original_sibling(source.parent_path(), target, destination, new_name);
  move_capture_chat(vault_root, source, destination);
  move_page_assets(source.parent_path(), target, destination);
  // The folder pages list the note where it now lies as soon as the move answers.
  note_files_changed(user_scope, {source, destination});
  // The page now answers to its new stem: the id asked for may name another page by now (one
  // already in the target under the same name), or none.
  return build_note_summary(vault_root, destination, strip_md_suffixes(new_name));
}

}  // namespace

Result<std::vector<Note>> list_notes_in_folder(const fs::path& user_scope,
                                               std::string_view folder_id) {
  auto index = cache::read_notes_index_shared(user_scope / "cache");
  if (!index) return fail(std::move(index.error()).prefixed("Failed to open notes view"));
  fs::path vault_root = user_scope / "vault";
  std::vector<Note> out;
  if (*index) {
    // The index's `folder` is the folder id itself; a note without one lies at the top of the
    // tree (or in the legacy "notes" folder). The notes of each folder, in index order, are
    // found once per index: a folder's listing reads its own entries only.
    using ByFolder = std::unordered_map<std::string_view, std::vector<const cache::NoteSummary*>>;
    auto by_folder = cache::derived_once<ByFolder>(*index, [](const cache::NotesIndex& all) {
      ByFolder out;
      for (const cache::NoteSummary& s : all.notes) out[s.folder].push_back(&s);
      return out;
    });
    std::vector<const cache::NoteSummary*> kept;
    auto take = [&](std::string_view folder) {
      if (auto it = by_folder->find(folder); it != by_folder->end())
        kept.insert(kept.end(), it->second.begin(), it->second.end());
    };
    if (folder_id.empty() || folder_id == "notes") take("");
    if (!folder_id.empty()) take(folder_id);
    // Both lists point into the one vector of notes: their addresses are its order.
    std::sort(kept.begin(), kept.end(), std::less<>());
    out.reserve(kept.size() + 1);
    for (const cache::NoteSummary* s : kept) out.push_back(listed_note(vault_root, **index, *s));
  }
  if (auto page = folder_notes_view(user_scope, folder_id)) {
    out.insert(out.begin(), std::move(page->note));
  }
  return out;
}

Result<std::vector<Note>> list_notes_in_folder(std::string_view folder_id) {
  auto scope = portable::user_scope_dir();
  if (!scope) {
    return fail(std::move(scope.error())
                    .prefixed(portable::kAppDataError)
                    .prefixed("Failed to resolve cache root"));
  }
  return list_notes_in_folder(*scope, folder_id);
}

Result<NoteWithContent> get_note(const fs::path& user_scope, std::string_view note_id) {
  if (auto page = folder_notes_view(user_scope, note_id)) return std::move(*page);
  fs::path vault_root = user_scope / "vault";
  auto hit = find_note(user_scope, note_id);
  if (!hit) return fail(std::move(hit.error()).prefixed("Failed to open notes view"));
  if (!*hit) return fail("Note '{}' not found", note_id);
  std::string text = text_or_empty((*hit)->path);
  std::string body = note_body_text(text);
  if (const std::optional<cache::NoteSummary>& entry = (*hit)->entry)
    return NoteWithContent{note_from_summary(vault_root, *entry, text), std::move(body)};
  return NoteWithContent{build_note_summary(vault_root, (*hit)->path, note_id), std::move(body)};
}

Result<NoteWithContent> get_note(std::string_view note_id) {
  auto scope = portable::user_scope_dir();
  if (!scope) {
    return fail(std::move(scope.error())
                    .prefixed(portable::kAppDataError)
                    .prefixed("Failed to resolve cache root"));
  }
  return get_note(*scope, note_id);
}

Result<Note> move_note(const db::MeetingDatabase& db, std::string_view note_id,
                       std::string_view new_folder_id) {
  const fs::path scope = VL_TRY(db.user_data_dir());
  std::optional<fs::path> found = VL_TRY(locate_note(scope, note_id));
  if (!found) return fail("Note '{}' not found", note_id);
  if (found->filename() != "index.md" || !is_recording_dir(found->parent_path()))
    return move_note_file(scope, note_id, *found, new_folder_id);
  // A recording's page is its folder's "index.md", beside its media: moved as a page it would
  // leave the media behind and turn the target folder into a recording, hiding its pages from
  // the tree. The recording's folder moves instead, with its session, as a folder move does.
  const fs::path root = folders_root(scope);
  const Folder moved =
      VL_TRY(move_folder(db, folder_id_of_dir(root, found->parent_path()), new_folder_id));
  const fs::path dir = VL_TRY(db::folder_dir_for_id(scope, moved.id));
  // Its id is its folder's name, which the target may have made unique.
  return build_note_summary(scope / "vault", dir / "index.md", lossy_path_text(dir.filename()));
}

Result<Note> move_note(const fs::path& user_scope, std::string_view note_id,
                       std::string_view new_folder_id) {
  std::optional<fs::path> found = VL_TRY(locate_note(user_scope, note_id));
  if (!found) return fail("Note '{}' not found", note_id);
  return move_note_file(user_scope, note_id, *found, new_folder_id);
}

}  // namespace vellumio::vault
