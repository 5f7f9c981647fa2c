// The notes index, "<cache>/notes-index.json": one summary per page, capture and recording
// note of the vault, most recently updated first, so that note listings and lookups need not
// open every file.
//
// It also keeps what the folder tree shows of every folder under "<vault>/folders" (its name,
// kind, icon, cover and position), so that the tree is drawn without reading the folders'
// pages and meeting files.
//
// File form (pretty JSON, keys in this order, optional keys left out):
//   { "schema_version": 2, "rebuilt_at": "<RFC 3339, +00:00>",
//     "notes": [ { "slug", "path", "title", "folder"?, "created_at", "updated_at",
//                  "note_kind"? ("capture" | "recording"; left out for "user"),
//                  "icon"?, "cover"?, "cover_position"? } ],
//     "folders": [ { "id", "name"?, "kind"? ("meeting" | "recording"; left out for a regular
//                    folder), "icon"?, "cover"?, "cover_position"?, "position"?,
//                    "modified_at" } ] }
// Icons and covers take the JSON form the front-end reads. "folders" lists the folders in the
// listing's pre-order (each folder, then what lies below it, siblings by name bytes); nothing
// below a meeting or recording folder. A folder's "modified_at" is its directory's modification
// time when its files were read: the listing trusts the entry while the directory still has
// that time (a page or meeting file replaced inside it changes it) and reads the folder's files
// again otherwise.
// The reader takes keys in any order, ignores unknown ones, and reads a missing "note_kind"
// as "user" and a missing "folder" as empty. A file of schema version 1 (no chrome, no
// "folders") is read as stored: its readers take the chrome and the folders from the files, as
// they did before the index kept them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault::cache {

inline constexpr std::string_view kNotesIndexFile = "notes-index.json";
// The version this program writes; 1 is the form without chrome and folders.
inline constexpr uint32_t kNotesIndexVersion = 2;

// A page's chrome, kept out of line: most pages set none, and an entry without any then costs
// one pointer. Compared by value.
struct PageChrome {
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  std::optional<double> cover_position;
  std::optional<int64_t> position;  // a folder's manual order; not kept for notes
  bool empty() const { return !icon && !cover && !cover_position && !position; }
  bool operator==(const PageChrome&) const = default;
};
class KeptChrome {
 public:
  KeptChrome() = default;
  // Keeps nothing for an empty chrome.
  explicit KeptChrome(PageChrome chrome);
  const PageChrome* get() const { return kept_.get(); }
  bool operator==(const KeptChrome& other) const {
    return kept_ == other.kept_ || (kept_ && other.kept_ && *kept_ == *other.kept_);
  }

 private:
  std::shared_ptr<const PageChrome> kept_;
};

// What kind of note a summary stands for; the index writes user, capture and recording.
enum class NoteKind { User, MeetingCanonical, Capture, Recording };
VELLUMIO_WIRE_WORDS(NoteKind, "user", "meeting_canonical", "capture", "recording")
constexpr std::string_view note_kind_text(NoteKind kind) { return wire::word_of(kind); }
constexpr std::optional<NoteKind> parse_note_kind(std::string_view word) {
  return wire::from_word<NoteKind>(word);
}

struct NoteSummary {
  // The note id: a page's or capture's file name without its last extension, a recording's
  // folder name; "untitled" when that name is missing or not valid UTF-8.
  std::string slug;
  // The markdown file (a recording's "index.md"), as its path's text: a path object also holds
  // each of its components apart, several times the text's size, and the index is kept
  // decoded for the life of the program.
  std::string path;
  std::string title;
  // The document folder id (platform separator); empty when the note lies directly in a
  // top-level folder. For a recording, the folder that holds the recording's folder.
  std::string folder;
  std::string created_at;  // empty when the file's metadata could not be read
  std::string updated_at;
  NoteKind note_kind = NoteKind::User;
  KeptChrome chrome{};  // icon, cover and cover position of the page's frontmatter

  bool operator==(const NoteSummary&) const = default;
};

enum class FolderEntryKind : uint8_t { Regular, Meeting, Recording };

// One folder of "<vault>/folders" as the folder listing last read it (see the file form).
struct FolderEntry {
  std::string id;    // the folder id, "/" between names
  std::string name;  // the listing's name; empty for a recording folder, which is not listed
  FolderEntryKind kind = FolderEntryKind::Regular;
  KeptChrome chrome;
  std::string modified_at;  // the directory's modification time, as read_file_times gives it

  bool operator==(const FolderEntry&) const = default;
};

struct NotesIndex {
  uint32_t schema_version = kNotesIndexVersion;
  std::string rebuilt_at;
  std::vector<NoteSummary> notes;
  // Absent in a file of version 1.
  std::optional<std::vector<FolderEntry>> folders;

  bool operator==(const NotesIndex&) const = default;
};

// The title of a note from its text: the frontmatter's `display_name` as written when the
// block reads as a note frontmatter and the name is not blank; otherwise the first body line
// (the whole text when the block does not parse) that is not empty once its leading "#"
// characters are removed and it is trimmed, in that form; otherwise nothing.
std::optional<std::string> read_note_title(std::string_view text);
// The body rule of read_note_title: lines split at "\n" (a "\r" before it dropped), each with
// its leading "#" characters removed and then trimmed; the first that is not empty.
std::optional<std::string> first_title_line(std::string_view body);

// Summarises the pages, captures and recording notes of the walk (folder pages named
// "index.md", meetings and person pages are not notes). A file that cannot be read is left
// out without a message. Sorted by `updated_at` descending (byte order, stable). The folders
// come from list_folder_entries; with `previous` (the index as stored), a folder whose
// directory is unchanged since is taken from it rather than read again.
Result<NotesIndex> build_notes_index(const std::filesystem::path& vault_root,
                                     const NotesIndex* previous = nullptr);

// Whether the chrome of a note's entry can be taken as stored: the index keeps chrome (version
// 2 or later) and the file is still as the entry read it (same modification time).
bool entry_chrome_current(const NotesIndex& index, const NoteSummary& entry);

// Listens for every write of a notes index (a rebuild or an entry patch), with the cache root
// written; called on the writing thread after the file is in place. The listener stays until
// the returned handle is dropped.
using NotesIndexListener = std::function<void(const std::filesystem::path& cache_root)>;
std::shared_ptr<void> listen_for_notes_index_writes(NotesIndexListener listener);

// Brings the stored index up to date for the given files without walking the vault, so that a
// note the program has just created, renamed, moved or removed is listed at once rather than
// after the watcher's next rebuild: each file's entry is replaced by one read from the file as
// the walk would (or dropped when the file is gone or no note), and the notes re-sorted. A
// path may name a folder, as it is now or as it was before a move: every entry at or below it
// is dropped, and the notes the walk lists below it now are read. Nothing is written while no
// index is stored (its first build lists them). Errors: the reader's, the writer's.
Status refresh_notes_index_entries(const std::filesystem::path& cache_root,
                                   const std::filesystem::path& vault_root,
                                   const std::vector<std::filesystem::path>& files);

// The file text. Fails with "path contains invalid UTF-8 characters" (context "serialize
// notes-index") for a note path that is not UTF-8.
Result<std::string> serialize_notes_index(const NotesIndex& index);
// Replaces "<cache>/notes-index.json" through atomic_write. The index written becomes the decoded
// copy of read_notes_index_shared and decoded_notes_index before the listeners hear of the
// write: a reader of the file this program wrote does not read and decode it again.
Status write_notes_index(const std::filesystem::path& cache_root, const NotesIndex& index);
// Nothing when the file does not exist; the I/O error or the JSON reader's error (no context
// added) when it cannot be read or decoded. Never walks the vault.
// Orders `notes` by `updated_at`, greatest first, comparing the texts byte by byte; stable, so
// notes of equal time keep their order.
void sort_notes_newest_first(std::vector<const NoteSummary*>& notes);

Result<std::optional<NotesIndex>> read_notes_index(const std::filesystem::path& cache_root);
// The same index, read and decoded once per written file: while the file is the one read last
// (same inode, size and modification time; every write replaces it by a rename), the decoded
// copy is answered again, so that a listing costs what it lists and not the size of the vault.
// Null when the file does not exist; errors as read_notes_index.
// `wait` false reads the file as it stands even while a rebuild holds it (the folder listing,
// which checks every entry against its directory anyway).
Result<std::shared_ptr<const NotesIndex>> read_notes_index_shared(
    const std::filesystem::path& cache_root, bool wait = true);
Result<NotesIndex> parse_notes_index(std::string_view text);
// The decoded copy of read_notes_index_shared when it is the file as it stands now; null when
// the file would have to be read and decoded first (that costs the size of the vault).
std::shared_ptr<const NotesIndex> decoded_notes_index(const std::filesystem::path& cache_root);

// What a reader derives from a decoded index (a lookup by folder, say), made once per index and
// answered again while that index is the one read_notes_index_shared gives: a request then
// costs what it asks for, not the size of the vault. `make` (const NotesIndex&) -> T runs once
// per index and type T; what it makes may point into the index, which the caller holds while
// it reads the result.
template <class T, class Make>
std::shared_ptr<const T> derived_once(const std::shared_ptr<const NotesIndex>& index, Make make) {
  static std::mutex mutex;
  static std::weak_ptr<const NotesIndex> of;
  static std::shared_ptr<const T> made;
  std::lock_guard lock(mutex);
  if (!made || of.lock() != index) {
    made = std::make_shared<const T>(make(*index));
    of = index;
  }
  return made;
}
// The index as stored, for a rebuild to start from: null when there is none or it does not
// read (the rebuild then reads every folder).
std::shared_ptr<const NotesIndex> stored_notes_index(const std::filesystem::path& cache_root);

}  // namespace vellumio::vault::cache
