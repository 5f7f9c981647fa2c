// Note pages: creating them, rewriting their title and body, finding a note's file from its
// id, and the `Note` record handed to callers after each step.
//
// A page note is a ".md" file under "<vault>/folders" (or the legacy "<vault>/notes"); a
// capture note is one whose `kind` is "capture"; a recording note is the "index.md" of a
// recording folder. Note id: the file stem, or for a recording note its folder's name. The
// program gives every page it makes or moves a stem no other note holds
// (unique_note_id_filename); pages written beside it may still share one, and then the first
// note found wins.
//
// New page text for a title T:
//   ---
//   kind: page
//   display_name: T
//   ---
//
//   # T
//   <empty line>
//
// Nothing here holds a lock: two updates of one note race and the later atomic write wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/cache/notes_index.h"
#include "vault/frontmatter.h"
#include "vault/notes/mod.h"
#include "vault/notes/note_frontmatter.h"

namespace vellumio::db {
class MeetingDatabase;
}  // namespace vellumio::db

namespace vellumio::vault {

// Longest cleaned title, in characters, "…" included.
inline constexpr size_t kMaxNoteTitleChars = 120;

// The title a new note gets from what the user typed: the first non-blank line, trimmed, with
// its leading "#" characters removed and trimmed again. Longer than kMaxNoteTitleChars: its
// first 119 characters, cut at the last white space when that lies past byte 60, trailing
// white space removed, then "…". May be empty.
std::string clean_note_title(std::string_view title);

// The file name "<stem>.md" for a page put into `folder`: the first of `slug`, "<slug>-1",
// "<slug>-2" ... that is free in the folder and that no other note of the vault answers to as
// its id (another folder's page, capture or recording, or a top-level meeting folder), so that
// opening, saving or deleting the page by its id reaches this page and no other. The stems
// "index" and "meeting" are passed over: those files are a folder's own page and a meeting's
// marker, never a page of their own. `own`: the page's own file when it moves, whose id does
// not count as taken. Errors: the notes index reader's.
Result<std::string> unique_note_id_filename(const std::filesystem::path& user_scope,
                                            const std::filesystem::path& folder,
                                            std::string_view slug,
                                            const std::filesystem::path* own = nullptr);

// Creates a page note in the folder `folder_id` (the empty id: the top of the folder tree;
// missing folders are created) under "<slug of the cleaned title>.md", made unique in that
// folder and as a note id (unique_note_id_filename), with a single plain write (not atomic, not
// recorded as the program's own: the vault watcher sees it like an outside change). Errors: "Note
// title cannot be empty" (nothing written), "invalid folder_id: <id>", file-system errors
// unchanged, "note file has no stem: <path>" (the file stays written).
Result<Note> create_note_file(const std::filesystem::path& user_scope, std::string_view folder_id,
                              std::string_view title);
// The same in the current user's scope ("Failed to resolve app data dir: ...").
Result<Note> create_note_file(std::string_view folder_id, std::string_view title);

// Replaces the body of the note `note_id`, keeping every key of its block in place; with a
// title, `display_name` is set to it unchanged (replaced where it stands, or appended). A
// block that is missing, broken or not a mapping is replaced by a fresh one (`kind: page`,
// plus `display_name` with a title). The file keeps its name and place. Errors: "Note '<id>'
// not found", the lookup's, "reading note <path>: ..." when the file cannot be read (nothing
// is written: its keys would be lost), "serializing YAML frontmatter: ...", the atomic
// write's.
Result<Note> update_note_file(const std::filesystem::path& user_scope, std::string_view note_id,
                              std::string_view markdown_body,
                              std::optional<std::string_view> title);
Result<Note> update_note_file(std::string_view note_id, std::string_view markdown_body,
                              std::optional<std::string_view> title);
// The same for the note file `file` itself, with no lookup by id: for a caller that holds the
// file it has just created, since another folder may hold a note of the same id.
Result<Note> update_note_file_at(const std::filesystem::path& user_scope,
                                 const std::filesystem::path& file, std::string_view note_id,
                                 std::string_view markdown_body,
                                 std::optional<std::string_view> title);

// Where a note id leads: the note's file, and the notes-index entry that named it (none when
// the vault walk found it).
struct NoteHit {
  std::filesystem::path path;
  std::optional<cache::NoteSummary> entry;
};
// The first notes-index entry whose slug is `note_id`, unless its path leads out of the vault:
// the index is a file on disk like any other, and a stale or edited entry must not send a read,
// a write or a delete outside (logged, and nothing then). Nothing when the index is missing or
// lacks the id. Errors: the index reader's.
Result<std::optional<cache::NoteSummary>> indexed_note(const std::filesystem::path& user_scope,
                                                       std::string_view note_id);
// The one lookup of a note by id, behind every command that takes one (reading, updating,
// moving, deleting, setting chrome): the note indexed_note gives; when the index is missing or
// lacks it (or its entry leads out), the first page, capture or recording note of the vault walk
// whose id matches (a folder's own "index.md" is not a note, as in the index). Nothing when
// there is none. Errors: the index reader's (no fallback walk then).
Result<std::optional<NoteHit>> find_note(const std::filesystem::path& user_scope,
                                         std::string_view note_id);
// The file of the note `note_id`, as find_note finds it.
Result<std::optional<std::filesystem::path>> locate_note(const std::filesystem::path& user_scope,
                                                         std::string_view note_id);
Result<std::optional<std::filesystem::path>> locate_note(std::string_view note_id);

// Removes the note `note_id`: the whole recording folder for a recording note, else the note's
// file. No note of that id is no error (nothing removed). Removal failures are only logged as
// warnings ("vault: failed to remove recording dir <dir>: ...", "vault: failed to remove note
// file <path>: ..."). Errors: the lookup's.
Status delete_note(const std::filesystem::path& user_scope, std::string_view note_id);
Status delete_note(std::string_view note_id);

// The notes index learns of the program's own writes here rather than from the watcher, which
// passes none of them on to the JSON indexes: a page just created, updated, moved or removed,
// and the pages of a folder just renamed, moved or removed, are listed at once. `paths` are the
// files or folders written, each where it is now and where it was before (see
// cache::refresh_notes_index_entries). A failure is only logged: the listing then waits for
// the next rebuild, while the change itself is made.
void note_files_changed(const std::filesystem::path& user_scope,
                        const std::vector<std::filesystem::path>& paths);

// The record of one note. Never fails: the title falls back to the file stem (then the id),
// chrome to absent with cover position 0.5. `created_at` is the file's creation time where the
// file system keeps one, else its last-write time; `updated_at` its last-write time; both as
// "YYYY-MM-DDTHH:MM:SSZ", and "1970-01-01T00:00:00Z" when the metadata cannot be read or the
// time lies before 1970.
Note build_note_summary(const std::filesystem::path& vault_root,
                        const std::filesystem::path& note_path, std::string_view note_id);

// The note's title from its text (notes index module): `display_name` when not blank, else
// the first body line with text.
using cache::read_note_title;

// The note's block as a NoteFrontmatter, and its body. Errors: the two delimiter texts, and
// the YAML or record error under "parsing YAML frontmatter".
Result<ParsedFrontmatter<NoteFrontmatter>> parse_note_frontmatter(std::string_view text);

}  // namespace vellumio::vault

namespace vellumio::vault {

// A note with its text: on the wire the Note's keys followed by "markdown".
struct NoteWithContent {
  Note note;
  std::string markdown;

  bool operator==(const NoteWithContent&) const = default;
};
VELLUMIO_WIRE_RECORD(NoteWithContent, note, markdown)
VELLUMIO_WIRE_FLATTENED(NoteWithContent, "note")

// Sets the icon, cover and cover position of `note` from the page text's block, read as a
// NoteFrontmatter; a text whose block does not read leaves them as they are. A reader that
// starts from a notes-index entry and reads the file anyway takes the chrome from it.
void read_note_chrome(std::string_view text, Note& note);

// The notes of the folder `folder_id` for the front-end's folder page: the entries of the notes
// index whose folder is exactly `folder_id` (an entry without a folder belongs to "notes" and
// to ""), in index order, after the folder's meeting page when it is a meeting folder (kind
// meeting_canonical, as get_note gives it). Each entry's icon, cover and cover position are
// the entry's while its file is as the index read it (cache::entry_chrome_current), else read
// from the file (absent, and 0.5, when it cannot be read). A note not yet indexed is not listed.
// Errors:
// "Failed to resolve cache root: ...", "Failed to open notes view: ..." (an unreadable index;
// a missing one lists no indexed notes).
Result<std::vector<Note>> list_notes_in_folder(const std::filesystem::path& user_scope,
                                               std::string_view folder_id);
Result<std::vector<Note>> list_notes_in_folder(std::string_view folder_id);

// The note reader behind the front-end's `get_note`, first hit wins:
//   1. a meeting folder whose id is `note_id`: its "index.md" as a page of kind
//      meeting_canonical, the whole text (frontmatter included) as markdown;
//   2. the first notes-index entry whose slug is `note_id`, with the body of its file (empty
//      when it cannot be read) and the icon, cover and cover position of that file's block;
//   3. the first page, capture or recording note of the vault walk with that id.
// Errors: "Failed to resolve cache root: ...", "Failed to open notes view: ..." (an
// unreadable index; a missing one is no error), "Failed to resolve vault root: ...",
// "Note '<id>' not found".
Result<NoteWithContent> get_note(const std::filesystem::path& user_scope, std::string_view note_id);
Result<NoteWithContent> get_note(std::string_view note_id);

// The note mover behind the front-end's `move_note`: moves the note's file into the folder
// `new_folder_id` (created when missing) under a free "<name>.md" (its own name made unique
// there and as a note id, unique_note_id_filename, trailing ".md"s dropped first) and returns
// the moved note with the id it now answers to, its new stem. Two files follow it, their failures
// only logged: its companion (frontmatter key `original`, renamed to the new stem and the key
// updated; only a plain file name of the note's own folder is followed, anything else is logged and
// left alone) and its chat under "chats/captures". A located note whose file is gone leaves a stub
// "# <id>" page at the destination. The notes index is brought up to date for both places before it
// answers (note_files_changed). Errors, each the cause only (the command adds "Failed to move note:
// "): the scope's, the lookup's, "Note '<id>' not found", "invalid folder_id: <id>", file-system
// errors.
Result<Note> move_note(const std::filesystem::path& user_scope, std::string_view note_id,
                       std::string_view new_folder_id);
// The same in the user scope of `db`, where a recording note (the "index.md" of a recording
// folder) is moved with its whole folder and its session by move_folder (folder_ops.h), under
// a free folder name in the target: the result carries the moved "index.md", its id the
// folder's new name. Errors: those
// above and move_folder's.
Result<Note> move_note(const db::MeetingDatabase& db, std::string_view note_id,
                       std::string_view new_folder_id);

}  // namespace vellumio::vault
