/*
 * Turns folder directories into Folder records and carries out changes to them: chrome edits, new
 * folders, and the renaming or moving of a meeting's folder. Reading goes through folder_from_dir,
 * which takes chrome from the meeting file or the folder page and fills gaps from the legacy
 * sidecar. A meeting rename or move first passes settled_meeting_dir, then move_meeting_dir moves
 * the directory, updates the session rows in one transaction and finally rewrites the files that
 * name the old place. A failed row update tries to move the directory back, while failures in the
 * later file work are only logged.
 */
#include "vault/folders/folders.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/renamed_folders.h"
#include "db/session_folders.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/file_memo.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/yaml.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"
#include "vault/markdown/frontmatter.h"
#include "vault/paths.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

// Same path, component by component.
bool same_path(const fs::path& a, const fs::path& b) {
  // Stripping `b` from `a` must succeed and leave nothing: "x/y" against "x" leaves "y", so the
  // two differ.
  auto rest = strip_path_prefix(a, b);
  return rest && rest->empty();
}

// `p` without the empty last component a trailing separator leaves.
fs::path without_trailing_separator(const fs::path& p) {
  // "a/b/" becomes "a/b", so that filename() and parent_path() name the folder and its real
  // parent. A bare "/" has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) return p.parent_path();
  return p;
}

// `path` relative to `base` as text with "/" separators; empty when it is not under it.
std::string relative_slash_text(const fs::path& base, const fs::path& path) {
  auto rel = strip_path_prefix(path, base);
  // The base itself also gives empty text, so an empty result does not tell "is the base" from
  // "lies elsewhere". Callers that need an id or a prefix test for empty before they use it.
  if (!rel) return {};
  std::string text = lossy_path_text(rel->generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// Chrome as one source states it, with a field left unset when the source is silent. Unset has to
// stay distinct from a default until folder_from_dir has asked the sidecar; only then do position
// 0 and the default cover position go in.
struct FolderChrome {
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  std::optional<double> cover_position;
  std::optional<int64_t> position;
};

// Gives the typed frontmatter together with the body, because update_folder_chrome writes both
// back and the body must survive a chrome edit.
Result<ParsedFrontmatter<vault::markdown::Frontmatter>> read_meeting_frontmatter(
    const fs::path& file) {
  std::string text = VL_TRY(cache::read_text_file(file));
  return parse_frontmatter(text, vault::markdown::Frontmatter::from_node);
}

// What the meeting files said when last read, by file and the version read. Listing the folders
// of a vault of thousands of meetings reads and parses only the meeting files written since the
// last listing; looking at a file costs a small part of reading it. Far more files than any
// vault's meetings fit before it starts over.
FileMemo<FolderChrome>& chrome_memo() {
  static FileMemo<FolderChrome> memo(200'000);
  return memo;
}

// A meeting folder's chrome from its meeting file; nothing when it cannot be had.
FolderChrome meeting_chrome(const fs::path& dir) {
  FolderChrome chrome;
  auto file = db::find_meeting_file(dir);
  if (!file) return chrome;
  // The version is taken before the file is read. If the file is replaced in between, the new
  // content is kept under the old version, the next lookup asks with the newer version, misses,
  // and reads the file again. Taken after the read, the version could pin stale chrome to the
  // current file.
  const std::optional<FileVersion> version = file_version(*file);
  if (version)
    if (auto kept = chrome_memo().find(*file, *version)) return std::move(*kept);
  auto parsed = read_meeting_frontmatter(*file);
  // A file that fails to read or parse is not put in the memo, so the next call tries it again.
  if (!parsed) return chrome;
  vault::markdown::Frontmatter& fm = parsed->frontmatter;
  // A blank title counts as no title, which lets folder_from_dir go on to the sidecar's name and
  // then to the directory name.
  if (!text::trim(fm.title).empty()) chrome.display_name = std::move(fm.title);
  chrome.description = std::move(fm.description);
  chrome.icon = std::move(fm.icon);
  chrome.cover = std::move(fm.cover);
  chrome.cover_position = fm.cover_position;
  chrome.position = fm.position;
  if (version) chrome_memo().keep(*file, *version, chrome);
  return chrome;
}

// An unreadable sidecar counts as an absent one. It only fills gaps, so it must not make a folder
// fail to list or a chrome edit fail.
std::optional<FolderMeta> read_folder_meta_quietly(const fs::path& dir) {
  auto meta = read_folder_meta(dir);
  return meta ? std::move(*meta) : std::nullopt;
}

IconValue emoji_icon(std::string value) { return IconValue(IconValue::Emoji{std::move(value)}); }

// Counts the sessions filed under exactly this id that are neither completed nor failed. The IS
// NULL test is needed because in SQL a NULL status makes NOT IN yield NULL, and such a session
// would drop out of the count and no longer block a rename.
Result<int64_t> count_unfinished_sessions(const db::MeetingDatabase& db,
                                          std::string_view folder_id) {
  db::Connection conn = VL_TRY(db.get_connection());
  db::Statement st =
      VL_TRY(conn.prepare("SELECT COUNT(*) FROM sessions WHERE folder_id = ?1 "
                          "AND (status IS NULL OR status NOT IN ('completed', 'failed'))"));
  VL_TRY(st.bind_all(folder_id));
  // COUNT(*) without grouping yields one row even when nothing matches, so the result of the step
  // needs no test before the column is read.
  VL_TRY(st.step());
  return st.column_int64(0);
}

// The media columns whose scope-relative paths follow a meeting folder when it moves. Only
// these fixed names are ever placed into SQL text.
constexpr std::array<std::string_view, 4> kMediaPathColumns = {
    "audio_path", "video_path", "mic_audio_path", "system_audio_path"};

// Points the sessions of a moved meeting folder at its new place, all or nothing: the
// folder_id, and the media paths that begin exactly with the old folder path and "/" (the
// LIKE pattern is escaped so "_" and "%" in a folder name match only themselves; the prefix
// test is exact, so paths that LIKE's ASCII case folding would also match stay as they are).
// A moved folder's old and new place as absolute paths ("/home/u/.../folders/Old"), the form
// the recorder stores media paths in (the row's metadata, the meeting file's audio block).
struct AbsoluteMove {
  std::string from, to;
  // `text` with the old place swapped for the new when it is the old folder or lies inside it.
  std::optional<std::string> repoint(std::string_view text) const {
    // An empty `from` would be a prefix of every text and has to be refused here.
    if (from.empty() || from == to) return std::nullopt;
    if (text == from) return to;
    // The "/" after the prefix keeps siblings apart: with "/v/Old" moved to "/v/New",
    // "/v/Old/a.wav" becomes "/v/New/a.wav", while "/v/Old2/a.wav" stays.
    if (text.size() > from.size() && text.starts_with(from) && text[from.size()] == '/')
      return to + std::string(text.substr(from.size()));
    return std::nullopt;
  }
};

// Every string inside `value` repointed; true when one changed.
bool repoint_strings(nlohmann::ordered_json& value, const AbsoluteMove& move) {
  // Only string values are rewritten; object keys are left alone. The ordered JSON type keeps the
  // keys in the order they were read, so a rewritten document differs only in its paths and its
  // spacing.
  if (value.is_string()) {
    auto moved = move.repoint(value.get_ref<const std::string&>());
    if (!moved) return false;
    value = std::move(*moved);
    return true;
  }
  bool changed = false;
  // `|=` does not short-circuit, so the items after the first changed one are still visited.
  if (value.is_object() || value.is_array())
    for (auto& item : value) changed |= repoint_strings(item, move);
  return changed;
}

// The rows' absolute media paths and the metadata's paths (the microphone's, the system
// audio's ...) of the sessions now in `new_id`, repointed. REQUIRES: inside the move's
// transaction on `conn`.
Status repoint_absolute_paths(db::Connection& conn, std::string_view new_id,
                              const AbsoluteMove& move) {
  struct Row {
    std::string id;
    std::optional<std::string> metadata;
    std::array<std::optional<std::string>, 4> media;
  };
  // The rows are collected first, and the inner block ends the SELECT statement before the updates
  // write to the same table.
  std::vector<Row> rows;
  {
    auto st = VL_TRY(conn.prepare(
        "SELECT id, metadata, audio_path, video_path, mic_audio_path, system_audio_path "
        "FROM sessions WHERE folder_id = ?1"));
    VL_TRY(st.bind_all(new_id));
    while (VL_TRY(st.step())) {
      Row r;
      r.id = st.column_text(0);
      if (!st.is_null(1)) r.metadata = st.column_text(1);
      for (size_t i = 0; i < r.media.size(); ++i)
        if (!st.is_null(int(i) + 2)) r.media[i] = st.column_text(int(i) + 2);
      rows.push_back(std::move(r));
    }
  }
  for (Row& r : rows) {
    bool changed = false;
    for (auto& path : r.media) {
      if (!path) continue;
      if (auto moved = move.repoint(*path)) {
        path = std::move(*moved);
        changed = true;
      }
    }
    if (r.metadata) {
      // Parsing without exceptions gives a discarded value for text that is not JSON. Such
      // metadata stays exactly as stored, while the row's media columns can still change.
      auto parsed = nlohmann::ordered_json::parse(*r.metadata, nullptr, false);
      if (!parsed.is_discarded() && repoint_strings(parsed, move)) {
        r.metadata = parsed.dump();
        changed = true;
      }
    }
    // Rows that name nothing in the old place are skipped, which also leaves their updated_at as
    // it was.
    if (!changed) continue;
    VL_TRY(conn.execute(
        "UPDATE sessions SET metadata = ?2, audio_path = ?3, video_path = ?4, "
        "mic_audio_path = ?5, system_audio_path = ?6, updated_at = datetime('now') WHERE id = ?1",
        r.id, r.metadata, r.media[0], r.media[1], r.media[2], r.media[3]));
  }
  return {};
}

// The JSON sidecars directly in the moved folder ("*.json", "*.jsonl") with every path that
// named the old place repointed. Failures are logged: the move itself has already succeeded.
void repoint_sidecars(const fs::path& dir, const AbsoluteMove& move) {
  std::error_code ec;
  // With the error code form, a directory that cannot be opened gives an empty range, and no
  // sidecar is touched.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const fs::path& path = entry.path();
    const std::string ext = path.extension().string();
    if ((ext != ".json" && ext != ".jsonl") || !entry.is_regular_file(ec)) continue;
    auto text = cache::read_text_file(path);
    // Searching the raw text for the old path first spares the parse of sidecars that do not
    // mention it.
    if (!text || text->find(move.from) == std::string::npos) continue;
    std::string out;
    bool changed = false;
    auto repoint_text = [&](std::string_view piece) -> std::optional<std::string> {
      auto parsed = nlohmann::ordered_json::parse(piece, nullptr, false);
      if (parsed.is_discarded() || !repoint_strings(parsed, move)) return std::nullopt;
      // A ".json" file is written indented by two spaces. A ".jsonl" record must stay on one line,
      // so it is written compactly.
      return ext == ".json" ? parsed.dump(2) : parsed.dump();
    };
    if (ext == ".json") {
      auto moved = repoint_text(*text);
      if (!moved) continue;
      out = std::move(*moved);
      // dump() ends without a line break, so the one the file had is put back.
      if (text->ends_with('\n')) out += '\n';
      changed = true;
    } else {
      size_t start = 0;
      while (start < text->size()) {
        size_t nl = text->find('\n', start);
        size_t end = nl == std::string::npos ? text->size() : nl;
        std::string_view line = std::string_view(*text).substr(start, end - start);
        // Blank lines, lines that are not JSON and lines without the old path are copied
        // unchanged, so one damaged record does not stop the others from being repointed.
        auto moved = line.empty() ? std::nullopt : repoint_text(line);
        out += moved ? *moved : std::string(line);
        changed |= moved.has_value();
        if (nl != std::string::npos) out += '\n';
        // For a last line without a break, `end` is the text's size and `start` moves past it,
        // which ends the loop.
        start = end + 1;
      }
    }
    // A file in which no string changed is not rewritten, even when the raw text contained the old
    // path, for example inside a longer folder name.
    if (!changed) continue;
    if (auto written = atomic_write(path, out); !written)
      log::warn("[vault::folders] could not repoint {} after a rename: {}", path.string(),
                written.error().message());
  }
}

// Carries out the whole database side of a meeting folder's move. An early return leaves before
// the commit, and move_meeting_dir relies on that: when this fails it takes the rows as still
// naming the old place and moves the directory back.
Status repoint_sessions(const db::MeetingDatabase& db, std::string_view old_id,
                        std::string_view new_id, const std::string& old_prefix,
                        const std::string& new_prefix, const AbsoluteMove& absolute) {
  db::Connection conn = VL_TRY(db.get_connection());
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the rows between the SELECT in repoint_absolute_paths and the updates that follow from
  // it.
  db::Transaction tx = VL_TRY(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate));
  // This has to come first: repoint_absolute_paths finds its rows by the new id.
  VL_TRY(conn.execute("UPDATE sessions SET folder_id = ?1 WHERE folder_id = ?2", new_id, old_id));
  VL_TRY(repoint_absolute_paths(conn, new_id, absolute));
  // An empty prefix means the old directory was not under the user scope, so no scope-relative
  // path can name it.
  if (!old_prefix.empty() && old_prefix != new_prefix) {
    const std::string old_dir = old_prefix + "/";
    const std::string new_dir = new_prefix + "/";
    const std::string pattern = db::escape_like(old_prefix) + "/%";
    for (std::string_view column : kMediaPathColumns) {
      // For "vault/folders/Old/a.wav" the statement joins "vault/folders/New/" to what follows the
      // old directory, "a.wav". The condition does not ask for a folder_id, so a session filed
      // elsewhere whose media lies in this folder is repointed too. The column name is formatted
      // into the text because SQL cannot bind a name; the paths are bound.
      std::string sql = fmt::format(
          "UPDATE sessions SET {0} = ?2 || substr({0}, length(?1) + 1), "
          "updated_at = datetime('now') "
          "WHERE {0} LIKE ?3 {1} AND substr({0}, 1, length(?1)) = ?1",
          column, db::kLikeEscape);
      VL_TRY(conn.execute(sql, old_dir, new_dir, pattern));
    }
  }
  return tx.commit();
}

// Repoints the folder ids in the frontmatter of the meeting file of `dir`. Failures are
// logged: the move itself has already succeeded.
void repoint_meeting_file(const fs::path& dir, std::string_view old_id, std::string_view new_id,
                          const AbsoluteMove& absolute, const std::string& old_prefix,
                          const std::string& new_prefix) {
  auto file = db::find_meeting_file(dir);
  if (!file) return;
  auto text = cache::read_text_file(*file);
  if (!text) {
    log::warn("[vault::folders] could not read {} to repoint it after a rename", file->string());
    return;
  }
  // Without an opening "---" line there is no frontmatter to repoint, and the file is left alone.
  if (!text->starts_with("---\n")) return;
  // In "---\nfolder: a\n---\nBody" the closing mark is found at 13, so the YAML is the 9
  // characters from 4, "folder: a". The line break before the closing mark belongs to the
  // remainder, which is appended again unchanged when the file is put together.
  size_t close = text->find("\n---", 4);
  if (close == std::string::npos) return;
  std::string_view yaml_text = std::string_view(*text).substr(4, close - 4);
  // The folder ids, then the media paths (absolute, or relative to the user scope) that named
  // the old place.
  std::string repointed = repoint_folder_id(yaml_text, old_id, new_id);
  // A value can name the folder in three forms: as an id ("Work/Old"), as an absolute path, or
  // relative to the user scope ("vault/folders/Work/Old"). A match has to begin where the value
  // begins, so each form needs its own pass.
  repointed = repoint_folder_id(repointed, absolute.from, absolute.to);
  repointed = repoint_folder_id(repointed, old_prefix, new_prefix);
  if (repointed == yaml_text) return;
  // The edit works on lines of text, not on parsed YAML, so the result must still load before it
  // replaces the file. If it does not, the meeting file keeps its old ids and stays readable.
  if (auto check = yaml::load(repointed); !check) {
    log::warn("[vault::folders] could not repoint {} after a rename: {}", file->string(),
              check.error().message());
    return;
  }
  std::string updated = "---\n" + repointed + text->substr(close);
  if (auto written = atomic_write(*file, updated); !written) {
    log::warn("[vault::folders] could not repoint {} after a rename: {}", file->string(),
              written.error().message());
  }
}

// ---- repoint_folder_id helpers -------------------------------------------------------------

bool is_comment_or_blank(std::string_view rest) {
  std::string_view t = text::trim_start(rest);
  return t.empty() || (t.starts_with('#') && t.size() < rest.size());
}

// `text` as a single-quoted YAML scalar.
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// True when `text` written plain reads back as that very text.
bool plain_reads_as_text(const std::string& text) {
  auto node = yaml::load(text);
  return node && node->is_scalar() && node->is_string() && node->text() == text &&
         node->tag().empty();
}

// One line of a block-style YAML text (no line break). Sets `opens_block` when its value
// starts a literal or folded block scalar.
std::string repoint_line(std::string_view line, size_t indent, std::string_view old_id,
                         std::string_view new_id, bool& opens_block) {
  size_t pos = indent;
  // List dashes are passed over, nested ones such as "- - x" included, so that the key or value
  // behind them is looked at.
  while (line.substr(pos).starts_with("- ")) {
    pos += 2;
    while (pos < line.size() && line[pos] == ' ') ++pos;
  }
  size_t value_at = pos;
  std::string_view rest = line.substr(pos);
  // A line whose content opens with a quote is not searched for a key, since a ": " inside the
  // quotes would be mistaken for the separator.
  if (!rest.empty() && rest[0] != '"' && rest[0] != '\'') {
    if (size_t colon = rest.find(": "); colon != std::string_view::npos) {
      value_at = pos + colon + 2;
      while (value_at < line.size() && line[value_at] == ' ') ++value_at;
    } else if (rest.ends_with(':')) {
      return std::string(line);
    }
  }
  std::string_view value = line.substr(value_at);
  if (value.starts_with('|') || value.starts_with('>')) {
    opens_block = true;
    return std::string(line);
  }
  const char quote = value.starts_with('"') || value.starts_with('\'') ? value[0] : '\0';
  const size_t inner_at = value_at + (quote ? 1 : 0);
  std::string_view inner = line.substr(inner_at);
  if (!inner.starts_with(old_id)) return std::string(line);
  std::string_view after = inner.substr(old_id.size());
  std::string head(line.substr(0, inner_at));

  if (quote) {
    // Only ids that stand in the quotes as written (no escapes, no doubled quotes).
    if (old_id.find(quote) != std::string_view::npos) return std::string(line);
    if (quote == '"' && old_id.find('\\') != std::string_view::npos) return std::string(line);
    // In single quotes, a quote followed by another is an escaped quote inside the value and not
    // its end, so 'old''s' is not an exact match for "old".
    bool exact = after.starts_with(quote) &&
                 !(quote == '\'' && after.substr(1).starts_with('\'')) &&
                 is_comment_or_blank(after.substr(1));
    // What follows the id must be the end of the value or a "/". Otherwise the value names another
    // folder, such as "Work/old2".
    if (!exact && !after.starts_with('/')) return std::string(line);
    std::string quoted;
    if (quote == '\'') {
      // single_quoted adds the outer quotes as well; they are cut off because `head` and `after`
      // already carry the line's own.
      quoted = single_quoted(new_id);
      quoted = quoted.substr(1, quoted.size() - 2);
    } else {
      // In double quotes, the quote and the backslash in the new id need a backslash before them.
      for (char c : new_id) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
    }
    return head + quoted + std::string(after);
  }

  // A plain scalar runs to the end of the line or to a " #" comment.
  size_t scalar_end = after.size();
  if (size_t hash = after.find(" #"); hash != std::string_view::npos) scalar_end = hash;
  // The blanks before a comment are trimmed off the value but stay in `trailing`, so the comment
  // keeps its distance from the value.
  std::string_view tail = text::trim_end(after.substr(0, scalar_end));
  bool exact = tail.empty();
  if (!exact && !tail.starts_with('/')) return std::string(line);
  std::string scalar = std::string(new_id) + std::string(tail);
  std::string_view trailing = after.substr(tail.size());
  // The new id may need quotes where the old one did not. The test covers the whole new value,
  // including the part below the folder, and the quotes go around all of it.
  if (!plain_reads_as_text(scalar)) scalar = single_quoted(scalar);
  return head + scalar + std::string(trailing);
}

// Depth first, each node before its children.
void collect_folder_rows(const std::vector<cache::FolderNode>& nodes,
                         const std::map<std::string_view, size_t>& notes_per_folder,
                         nlohmann::json& rows) {
  for (const cache::FolderNode& node : nodes) {
    // `notes` counts the notes filed directly in the folder, whereas the tree walk counted
    // `meetings` over everything below it, so a parent's meetings include those of its subfolders
    // and its notes do not.
    auto count = notes_per_folder.find(node.path);
    nlohmann::json row = nlohmann::json::object();
    row["folder_id"] = node.path;
    row["name"] = node.name;
    row["notes"] = count == notes_per_folder.end() ? 0 : count->second;
    row["meetings"] = node.meeting_count;
    rows.push_back(std::move(row));
    collect_folder_rows(node.children, notes_per_folder, rows);
  }
}

// Shared body of both folder_rows overloads, which differ only in the field that names a note's
// folder. `folder_of` must return a view of text held by the note itself, because the map's keys
// point into `notes`. Notes filed in a folder the tree does not hold get no row.
template <class Summary, class FolderOf>
nlohmann::json folder_rows_of(const std::vector<cache::FolderNode>& nodes,
                              const std::vector<Summary>& notes, FolderOf folder_of) {
  std::map<std::string_view, size_t> notes_per_folder;
  for (const Summary& note : notes) ++notes_per_folder[folder_of(note)];
  nlohmann::json rows = nlohmann::json::array();
  collect_folder_rows(nodes, notes_per_folder, rows);
  return rows;
}

}  // namespace

// Nine hours and seven minutes into 5 March 2024 gives "meeting-2024-03-05-0907". Seconds are
// dropped and no time zone is applied, so two meetings within one minute get the same name, and
// the callers make the directory name unique.
std::string untitled_meeting_name(Clock::Wall now) {
  using namespace std::chrono;
  auto minute = floor<minutes>(now);
  auto day = floor<days>(minute);
  year_month_day ymd{day};
  hh_mm_ss<minutes> hm{minute - day};
  return fmt::format("meeting-{:04}-{:02}-{:02}-{:02}{:02}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), hm.hours().count(), hm.minutes().count());
}

fs::path folders_root(const fs::path& user_scope) { return user_scope / "vault" / "folders"; }

Result<fs::path> folders_root() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return folders_root(*scope);
}

std::string folder_id_of_dir(const fs::path& folders_root, const fs::path& dir) {
  return relative_slash_text(folders_root, dir);
}

// Builds the record from the directory and its files alone; the database is not asked. Files that
// are missing or do not read lead to fallbacks, so there is always a record. For
// "<root>/Work/Alpha" the id is "Work/Alpha" and the parent id "Work"; "<root>/Work" gets no
// parent id.
Folder folder_from_dir(const fs::path& dir_in, const fs::path& root) {
  const fs::path dir = without_trailing_separator(dir_in);
  Folder folder;
  folder.id = folder_id_of_dir(root, dir);
  fs::path parent = dir.parent_path();
  if (!parent.empty() && !same_path(parent, root))
    folder.parent_id = folder_id_of_dir(root, parent);

  const bool meeting = is_meeting_dir(dir);
  FolderChrome chrome;
  if (meeting) {
    chrome = meeting_chrome(dir);
  } else if (auto index = read_folder_index(dir); index && *index) {
    FolderIndex& fi = **index;
    chrome.display_name = std::move(fi.display_name);
    chrome.description = std::move(fi.description);
    chrome.icon = std::move(fi.icon);
    chrome.cover = std::move(fi.cover);
    chrome.cover_position = fi.cover_position;
    chrome.position = fi.position;
  }
  // The sidecar is read only while one of these four is unset. Cover and cover position are not in
  // the test because they are not taken from the sidecar.
  if (!chrome.display_name || !chrome.description || !chrome.icon || !chrome.position) {
    if (auto meta = read_folder_meta_quietly(dir)) {
      if (!chrome.display_name) chrome.display_name = std::move(meta->display_name);
      if (!chrome.description) chrome.description = std::move(meta->description);
      if (!chrome.icon && meta->icon) chrome.icon = emoji_icon(std::move(*meta->icon));
      if (!chrome.position) chrome.position = meta->position;
    }
  }

  if (chrome.display_name) {
    folder.name = std::move(*chrome.display_name);
  } else if (std::string own = lossy_path_text(dir.filename()); !own.empty()) {
    folder.name = std::move(own);
  } else {
    folder.name = folder.id;
  }
  folder.icon = std::move(chrome.icon);
  folder.cover = std::move(chrome.cover);
  folder.cover_position = chrome.cover_position.value_or(kDefaultCoverPosition);
  folder.position = chrome.position.value_or(0);
  folder.kind = meeting ? FolderKind::Meeting : FolderKind::Regular;
  // When the directory's times cannot be read, both are set to now, so the fields are not left
  // empty.
  if (auto times = cache::read_file_times(dir)) {
    folder.created_at = std::move(times->created_at);
    folder.updated_at = std::move(times->updated_at);
  } else {
    folder.created_at = cache::index_time_now();
    folder.updated_at = folder.created_at;
  }
  return folder;
}

// Has three outcomes the callers tell apart: an index, nothing (no file, or a file of another
// kind), and an error for a page that does not read or parse.
Result<std::optional<FolderIndex>> read_folder_index(const fs::path& dir) {
  const fs::path path = dir / kFolderIndexFile;
  if (!entry_exists(path)) return std::optional<FolderIndex>();
  std::string text =
      VL_TRY_CTX(cache::read_text_file(path), "reading {} at {}", kFolderIndexFile, path.string());
  FrontmatterDoc doc =
      VL_TRY(with_prefix(parse_frontmatter(text), "parsing frontmatter at {}", path.string()));
  // The kind is looked up in the untyped frontmatter first, so an "index.md" that belongs to
  // something else gives nothing instead of an error from the FolderIndex parser.
  const yaml::Node* kind = doc.frontmatter.is_mapping() ? doc.get("kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) return std::optional<FolderIndex>();
  if (kind->text() != "page" && kind->text() != "folder") return std::optional<FolderIndex>();
  auto parsed = VL_TRY_CTX(parse_folder_index(text), "parsing FolderIndex at {}", path.string());
  return std::optional(std::move(parsed.frontmatter));
}

Result<std::optional<FolderMeta>> read_folder_meta(const fs::path& dir) {
  const fs::path path = dir / kFolderMetaFile;
  if (!entry_exists(path)) return std::optional<FolderMeta>();
  std::string text =
      VL_TRY_CTX(cache::read_text_file(path), "reading {} at {}", kFolderMetaFile, path.string());
  FolderMeta meta =
      VL_TRY_CTX(parse_folder_meta(text), "parsing {} at {}", kFolderMetaFile, path.string());
  return std::optional(std::move(meta));
}

// Reads the stored chrome, applies the edits that are set, and writes the whole file back, so
// fields the update does not mention keep their values. It takes no lock itself; a caller that
// shares the meeting file with other writers has to hold that file's lock.
Status update_folder_chrome(const fs::path& dir, bool is_meeting, const ChromeUpdate& update) {
  if (is_meeting) {
    auto file = db::find_meeting_file(dir);
    if (!file) return fail("meeting marker missing in {}", dir.string());
    auto parsed = VL_TRY(read_meeting_frontmatter(*file));
    vault::markdown::Frontmatter& fm = parsed.frontmatter;
    // A meeting's title can be replaced here but not cleared: a display name that is not set,
    // cleared ones included, leaves the title standing.
    if (update.display_name.is_set()) fm.title = *update.display_name.value();
    update.icon.apply(fm.icon);
    update.description.apply(fm.description);
    update.cover.apply(fm.cover);
    if (update.cover_position) fm.cover_position = update.cover_position;
    VL_TRY(write_frontmatter_file(*file, fm.to_node(), parsed.body));
  } else {
    // An error here ends the edit. Treating an unreadable page as absent would overwrite it with a
    // nearly empty one.
    auto existing = VL_TRY(read_folder_index(dir));
    if (!existing && entry_exists(dir / kFolderIndexFile)) {
      // A meeting's or a recording's page: a fresh folder page would replace its record.
      return fail("{} at {} is not a folder page", kFolderIndexFile,
                  (dir / kFolderIndexFile).string());
    }
    FolderIndex index = existing ? std::move(*existing) : FolderIndex{};
    // The sidecar's values go in before the update is applied, so an edited icon wins over the old
    // one and a cleared icon stays cleared.
    if (!index.display_name && !index.position && !index.icon) {
      if (auto meta = read_folder_meta_quietly(dir)) {
        index.display_name = std::move(meta->display_name);
        if (meta->icon) index.icon = emoji_icon(std::move(*meta->icon));
        index.position = meta->position;
        if (!index.description) index.description = std::move(meta->description);
      }
    }
    update.display_name.apply(index.display_name);
    update.icon.apply(index.icon);
    update.description.apply(index.description);
    update.cover.apply(index.cover);
    if (update.cover_position) index.cover_position = update.cover_position;
    VL_TRY(write_folder_index(dir, index));
  }
  // The sidecar goes only after the page or meeting file has been written, so a failed write
  // leaves its values on disk.
  const fs::path sidecar = dir / kFolderMetaFile;
  if (entry_exists(sidecar)) {
    std::error_code ec;
    fs::remove(sidecar, ec);
    if (ec) {
      log::warn("[vault::folders] failed to remove legacy {} at {}: {}", kFolderMetaFile,
                sidecar.string(), os_error(ec).message());
    }
  }
  return {};
}

// Works on the untyped frontmatter document, so keys FolderIndex does not know pass through when
// the body is replaced. A folder without a page gets one with default chrome. An existing page
// that does not parse is an error and stays as it was.
Status write_folder_index_body(const fs::path& dir, std::string_view body) {
  const fs::path path = dir / kFolderIndexFile;
  if (!entry_exists(path)) {
    return write_frontmatter_file(path, folder_index_to_node(FolderIndex{}), body);
  }
  std::string text = VL_TRY_CTX(cache::read_text_file(path), "reading {}", path.string());
  FrontmatterDoc doc =
      VL_TRY_CTX(parse_frontmatter(text), "parsing frontmatter at {}", path.string());
  doc.body = std::string(body);
  std::string rendered = VL_TRY(render_frontmatter(doc));
  return atomic_write(path, rendered);
}

Result<fs::path> existing_folder_dir(const fs::path& user_scope, std::string_view id) {
  fs::path dir = VL_TRY(db::folder_dir_for_id(user_scope, id));
  std::error_code ec;
  // A failed lookup also makes exists() false, so a folder that cannot be examined is reported as
  // not found.
  if (!fs::exists(dir, ec)) return fail("Folder '{}' not found", id);
  return dir;
}

// Refuses a bad name or parent before anything is created. Once the directory exists, trouble with
// its page is only logged, and the record falls back to the directory name.
Result<Folder> create_vault_folder(const fs::path& user_scope,
                                   std::optional<std::string_view> parent_id,
                                   std::string_view name) {
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return fail("Folder name cannot be empty");
  const fs::path root = folders_root(user_scope);
  fs::path parent = root;
  if (parent_id && !parent_id->empty()) {
    parent = VL_TRY(db::folder_dir_for_id(user_scope, *parent_id));
    // The parent was chosen from the tree: when it is gone (removed or renamed meanwhile), a
    // folder made there would land in a stray directory of that name instead.
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) {
      return fail("Parent folder '{}' not found; choose an existing folder or create it first",
                  *parent_id);
    }
  }
  // The root is exempt from both tests: it is the top of the tree and holds ordinary folders
  // whatever files lie in it.
  if (!same_path(parent, root) && is_meeting_dir(parent)) {
    return fail("Cannot create a child folder inside a meeting folder");
  }
  if (!same_path(parent, root) && is_recording_dir(parent)) {
    return fail("Cannot create a child folder inside a recording folder");
  }
  std::error_code ec;
  // A chosen parent is known to exist by now, so this matters for the folders root, which may be
  // missing when the first folder is made.
  fs::create_directories(parent, ec);
  if (ec) return fail(os_error(ec));
  const fs::path dir = parent / VL_TRY(unique_folder_name(parent, slugify(trimmed)));
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));

  ChromeUpdate chrome;
  chrome.display_name = FieldEdit<std::string>::set(trimmed);
  if (auto r = update_folder_chrome(dir, false, chrome); !r) {
    log::warn("[vault::folders] failed to write index.md frontmatter at {}: {}", dir.string(),
              r.error().message());
  }
  // The chrome is written first and the body second: write_folder_index_body finds the page just
  // made and keeps its display name. For "Plans" the seeded body is "# Plans" and a blank line.
  if (auto r = write_folder_index_body(dir, fmt::format("# {}\n\n", trimmed)); !r) {
    log::warn("[vault::folders] failed to seed index.md body at {}: {}", dir.string(),
              r.error().message());
  }
  return folder_from_dir(dir, root);
}

Result<Folder> create_vault_folder(std::optional<std::string_view> parent_id,
                                   std::string_view name) {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return create_vault_folder(*scope, parent_id, name);
}

// Makes the directory and answers a record for it; the title reaches the disk only as the
// directory's slug, since no meeting file is written here. Failing to create the directory is
// logged and still gives a record.
Result<Folder> create_meeting_folder(const fs::path& user_scope, std::string_view parent_id,
                                     std::string_view title, const Clock& clock) {
  const Clock::Monotonic started = clock.monotonic_now();
  log::info("create_meeting_folder: start parent_id='{}' title='{}'", parent_id, title);
  const fs::path root = folders_root(user_scope);
  const fs::path parent =
      parent_id.empty() ? root : VL_TRY(db::folder_dir_for_id(user_scope, parent_id));
  if (is_meeting_dir(parent)) {
    return fail("Cannot create a meeting folder inside another meeting folder");
  }

  std::string name(text::trim(title));
  if (name.empty()) name = untitled_meeting_name(clock.wall_now());
  // Created exclusively: two meetings started at one moment get two folders, never one.
  std::string dir_name;
  if (auto created = create_unique_folder(parent, slugify(name))) {
    dir_name = std::move(*created);
  } else {
    // The directory could not be made, so this only picks a name that is free now. The record
    // below then describes a folder that is not on disk yet.
    dir_name = VL_TRY(unique_folder_name(parent, slugify(name)));
    log::warn("vault: failed to create meeting folder dir {}: {}", (parent / dir_name).string(),
              created.error().message());
  }
  const fs::path target = parent / dir_name;
  log::info("create_meeting_folder: target_dir={}", target.string());

  std::error_code ec;
  std::string id = folder_id_of_dir(root, target);
  // An empty id would stand for the folders root, so the bare directory name takes its place.
  if (id.empty()) id = dir_name;
  Folder folder;
  if (fs::is_directory(target, ec)) {
    folder = folder_from_dir(target, root);
    if (folder.id.empty()) folder.id = id;
  } else {
    // Nothing on disk to describe: the record keeps the name as the user gave it.
    folder.id = id;
    folder.name = name;
    if (!parent_id.empty()) folder.parent_id = std::string(parent_id);
    folder.created_at = cache::format_index_time(clock.wall_now());
    folder.updated_at = folder.created_at;
  }
  log::info("create_meeting_folder: done in {} (id='{}')",
            time::format_elapsed(clock.monotonic_now() - started), id);
  return folder;
}

Result<Folder> create_meeting_folder(std::string_view parent_id, std::string_view title,
                                     const Clock& clock) {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return create_meeting_folder(*scope, parent_id, title, clock);
}

namespace {

// Moves the meeting folder `dir` (id `folder_id`) to the free path `new_dir` beside it, and
// points everything that named the old place at the new one: the rows, the meeting file, its
// sidecars and the record of renamed folders.
Result<Folder> move_meeting_dir(const db::MeetingDatabase& db, const fs::path& scope,
                                std::string_view folder_id, const fs::path& dir,
                                const fs::path& new_dir) {
  const fs::path root = folders_root(scope);
  // Held until the function returns, so the directory, the rows and the files of one move are
  // finished before another holder of this lock goes on.
  std::unique_lock moving(db::meeting_folder_moves());
  bool moved = false;
  // When there is no directory to move, the rename is skipped but the rows are still pointed at
  // the new id. `moved` records which case it was, so that a later failure undoes only a rename
  // that happened.
  if (entry_exists(dir) && !same_path(new_dir, dir)) {
    std::error_code ec;
    fs::rename(dir, new_dir, ec);
    if (ec) {
      log::warn("vault: failed to rename meeting folder dir {} -> {}: {}", dir.string(),
                new_dir.string(), os_error(ec).message());
      // A failed rename is not an error to the caller: nothing has been repointed yet, and the
      // record returned is that of the folder in its old place.
      return folder_from_dir(dir, root);
    }
    moved = true;
  }

  const std::string new_id = folder_id_of_dir(root, new_dir);
  const std::string old_prefix = relative_slash_text(scope, dir);
  const std::string new_prefix = relative_slash_text(scope, new_dir);
  // Normalized and with "/" separators, because the comparison with stored paths is purely
  // textual.
  const AbsoluteMove absolute{lossy_path_text(dir.lexically_normal().generic_string()),
                              lossy_path_text(new_dir.lexically_normal().generic_string())};
  if (auto repointed = repoint_sessions(db, folder_id, new_id, old_prefix, new_prefix, absolute);
      !repointed) {
    // The rows still name the old place: put the folder back where they point.
    if (moved) {
      std::error_code ec;
      fs::rename(new_dir, dir, ec);
      if (ec) {
        log::error("[vault::folders] could not move {} back to {} after a failed update: {}",
                   new_dir.string(), dir.string(), os_error(ec).message());
      }
    }
    // The database error is reported even when the directory was moved back, so the caller knows
    // the rename did not take effect.
    return fail(std::move(repointed.error()));
  }

  // Runs after the commit. From here on the new place is the valid one, and nothing below can undo
  // the move.
  if (!new_id.empty() && !folder_id.empty() && new_id != folder_id) {
    repoint_meeting_file(new_dir, folder_id, new_id, absolute, old_prefix, new_prefix);
    // Ids handed out before the rename keep finding the meeting.
    if (auto noted = db::record_renamed_meeting_folder(scope / "vault", folder_id, new_id);
        !noted) {
      log::warn("[vault::folders] could not note that {} is now {}: {}", folder_id, new_id,
                noted.error().message());
    }
  }
  if (moved) repoint_sidecars(new_dir, absolute);
  return folder_from_dir(new_dir, root);
}

// The folder of a meeting that may be renamed or moved now: it exists, is a meeting's, and
// holds no session still recording or processing. `command` and `verb` name the caller in the
// refusals.
Result<fs::path> settled_meeting_dir(const db::MeetingDatabase& db, const fs::path& scope,
                                     std::string_view folder_id, std::string_view command,
                                     std::string_view verb) {
  const fs::path dir = VL_TRY(db::folder_dir_for_id(scope, folder_id));
  if (!entry_exists(dir)) return fail("Folder '{}' not found", folder_id);
  if (!is_meeting_dir(dir)) return fail("{} called on non-meeting folder '{}'", command, folder_id);
  // Checked last, once the folder is known to be a meeting's. Moving it during a recording or
  // while it is being processed would take the directory away from the work that still writes
  // there.
  if (VL_TRY(count_unfinished_sessions(db, folder_id)) > 0) {
    return fail("Cannot {} folder '{}' while a meeting is still being recorded or processed", verb,
                folder_id);
  }
  return dir;
}

}  // namespace

// Changes the title first and the directory second. A new title with the same slug, such as one
// that differs only in case where slugify folds case, therefore changes the file and leaves the
// directory and all ids alone.
Result<Folder> rename_meeting_folder(const db::MeetingDatabase& db, std::string_view folder_id,
                                     std::string_view new_title, const Clock& clock) {
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path dir =
      VL_TRY(settled_meeting_dir(db, scope, folder_id, "rename_meeting_folder", "rename"));

  std::string base(text::trim(new_title));
  if (base.empty()) base = untitled_meeting_name(clock.wall_now());
  const fs::path root = folders_root(scope);

  ChromeUpdate title;
  title.display_name = FieldEdit<std::string>::set(base);
  if (auto r = update_folder_chrome(dir, true, title); !r) {
    log::warn("[vault::folders] failed to update meeting frontmatter at {}: {}", dir.string(),
              r.error().message());
  }

  const std::string slug = slugify(base);
  if (slug == lossy_path_text(dir.filename())) return folder_from_dir(dir, root);
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return fail("meeting folder '{}' has no parent dir", folder_id);
  // The current directory name is passed along for the choice of a free name. When the answer is
  // the name the folder already has, there is nothing to move.
  const fs::path new_dir =
      parent / VL_TRY(unique_folder_name_for(parent, slug, lossy_path_text(dir.filename())));
  if (new_dir == dir) return folder_from_dir(dir, root);
  return move_meeting_dir(db, scope, folder_id, dir, new_dir);
}

Result<Folder> move_meeting_folder(const db::MeetingDatabase& db, std::string_view folder_id,
                                   std::string_view new_name) {
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path dir =
      VL_TRY(settled_meeting_dir(db, scope, folder_id, "move_meeting_folder", "move"));
  // A separator would take the folder out of its parent, and a leading "." would hide it from the
  // folder tree or, as "..", name another directory.
  if (new_name.empty() || new_name.find_first_of("/\\") != std::string_view::npos ||
      new_name.starts_with('.'))
    return fail("invalid folder name '{}'", new_name);
  const fs::path new_dir = dir.parent_path() / fs::path(std::string(new_name));
  // The name is taken exactly as given, so a taken one is refused and not numbered as in a rename.
  if (entry_exists(new_dir)) return fail("Folder '{}' already exists", new_dir.string());
  return move_meeting_dir(db, scope, folder_id, dir, new_dir);
}

// Walks the text line by line and hands each candidate line to repoint_line, so comments, key
// order and layout survive, which loading and writing the YAML again would not promise. An empty
// old id is refused because every value begins with it.
std::string repoint_folder_id(std::string_view yaml_text, std::string_view old_id,
                              std::string_view new_id) {
  if (old_id.empty() || old_id == new_id) return std::string(yaml_text);
  std::string out;
  constexpr size_t kNoBlock = std::string_view::npos;
  size_t block_indent = kNoBlock;  // lines deeper than this belong to a block scalar
  size_t start = 0;
  while (start < yaml_text.size()) {
    size_t nl = yaml_text.find('\n', start);
    size_t end = nl == std::string_view::npos ? yaml_text.size() : nl + 1;
    std::string_view whole = yaml_text.substr(start, end - start);
    start = end;
    std::string_view line = whole;
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    // The line ending is set aside and put back, so "\r\n" files keep theirs and the value
    // comparison does not see the "\r".
    std::string_view eol = whole.substr(line.size());
    size_t indent = line.find_first_not_of(' ');
    // Blank lines and comments are copied before the block test, so an unindented blank line
    // inside a block scalar does not end it.
    if (indent == std::string_view::npos || line[indent] == '#') {
      out += whole;
      continue;
    }
    if (block_indent != kNoBlock) {
      // After "notes: |" at indent 0, a line "  folder: old" at indent 2 is text of the note and
      // stays as written. The first line back at indent 0 ends the block and is examined again.
      if (indent > block_indent) {
        out += whole;
        continue;
      }
      block_indent = kNoBlock;
    }
    bool opens_block = false;
    out += repoint_line(line, indent, old_id, new_id, opens_block);
    out += eol;
    if (opens_block) block_indent = indent;
  }
  return out;
}

// Row counts come from the notes passed in, not from the index or the disk, so the caller decides
// which notes are counted.
nlohmann::json folder_rows(const std::vector<cache::FolderNode>& nodes,
                           const std::vector<Note>& notes) {
  return folder_rows_of(nodes, notes,
                        [](const Note& n) -> std::string_view { return n.folder_id; });
}

nlohmann::json folder_rows(const std::vector<cache::FolderNode>& nodes,
                           const std::vector<cache::NoteSummary>& notes) {
  return folder_rows_of(nodes, notes,
                        [](const cache::NoteSummary& n) -> std::string_view { return n.folder; });
}

}  // namespace vellumio::vault
