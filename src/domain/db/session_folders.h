// How a folder id becomes a directory, a session its folder, and a folder its meeting file.
// Every area finds a meeting's files through these, so the rules (where the empty id leads,
// which ids are refused, which file name wins) hold everywhere. Nothing here creates a
// directory or a file.
#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {

inline constexpr std::string_view kMeetingFileName = "index.md";
inline constexpr std::string_view kLegacyMeetingFileName = "meeting.md";

// <user data root>/vault/folders joined with the id; the empty id gives the folder root.
// Refuses with "invalid folder_id: <id>" an id that is absolute, begins with "/" or "\",
// carries a drive or device prefix, or contains ".." anywhere, and one whose existing part
// passes through a link leading out of the folder root (Containment::check_writable; the
// root itself may be a link). "/" and "\" both separate components.
Result<std::filesystem::path> folder_dir_for_id(const std::filesystem::path& user_data_root,
                                                std::string_view folder_id);
// Same, resolving the current user's data root first ("Failed to resolve app data dir: ...").
Result<std::filesystem::path> folder_dir_for_id(std::string_view folder_id);

// Held exclusively while a meeting folder moves on disk until its rows name the new place; held
// shared by a command that resolves a session's folder and then reads or writes in it, so that
// it never finds the folder gone from where the row still points (a new title renames the
// folder just as processing ends, while the meeting's page reads it again). Take it at the
// command's top only: it is not recursive. A command that also holds the meeting file's lock
// takes that one first, as a rename does.
std::shared_mutex& meeting_folder_moves();

// The folder of a session that must have one. Errors: "DB error loading session: <e>",
// "session '<id>' not found" (also for a soft-deleted one), "session '<id>' has no folder_id",
// and those of folder_dir_for_id unchanged.
Result<std::filesystem::path> resolve_session_folder(const MeetingDatabase& db,
                                                     std::string_view session_id);

// The folder of a session when it has one: nothing for a missing session or one without a
// folder. A database error or a refused folder id is returned as it is.
Result<std::optional<std::filesystem::path>> session_folder_dir(
    const MeetingDatabase& db, const std::filesystem::path& user_data_root,
    std::string_view session_id);

// The folder's "index.md" when it exists, else its legacy "meeting.md" when that exists.
// Existence follows links and counts any kind of entry; nothing is read.
std::optional<std::filesystem::path> find_meeting_file(const std::filesystem::path& folder);

// Where a session's meeting file is, or will be created: the existing one, else "index.md".
Result<std::filesystem::path> meeting_file_path(const MeetingDatabase& db,
                                                std::string_view session_id);

// Where a media path stored in a sessions row lies on disk: a bare file name is in the
// session's folder, a path with "/" or "\" is relative to the user's data folder, an absolute
// path (older rows) stays as it is. Both folders are resolved even when only one is used.
// Errors: "Failed to resolve app data dir: <e>", resolve_session_folder's errors, and
// "stored path leaves the data folder: <path>" for a relative path whose ".." climbs out of
// its base.
Result<std::filesystem::path> session_meeting_dir(const MeetingDatabase& db,
                                                  std::string_view session_id,
                                                  std::string_view stored_path);
// The same rule for a meeting folder and data root already known (a meeting file's media
// records hold the same forms). Error: "stored path leaves the data folder: <path>".
Result<std::filesystem::path> stored_media_path(const std::filesystem::path& user_data_root,
                                                const std::filesystem::path& meeting_folder,
                                                std::string_view stored_path);
// True when session_meeting_dir succeeds and the path's metadata can be read.
bool stored_path_exists(const MeetingDatabase& db, std::string_view session_id,
                        std::string_view stored_path);

// ---- Folder and session lookups -----------------------------------------------------------
// Each runs one statement on a connection of its own; soft-deleted sessions are invisible.
// Folder ids are compared exactly as stored: "a" does not find the sessions of "a/".

// One session filed in a folder.
struct FolderSessionEntry {
  std::string id;
  std::optional<std::string> title;
  std::string status;
  std::string started_at;
  std::optional<double> duration_seconds;  // an integer column value reads as a number too

  bool operator==(const FolderSessionEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(FolderSessionEntry, id, title, status, started_at, duration_seconds)

// The live sessions whose `folder_id` is `folder_id`, newest `started_at` (as text) first. A
// row that does not read (NULL id, status or started_at, a duration that is not a number) is
// left out. Errors: the database's own, of the connection or the statement.
Result<std::vector<FolderSessionEntry>> folder_sessions(const MeetingDatabase& db,
                                                        std::string_view folder_id);
// The id of a live session of the folder (the database's row order decides among several), or
// nothing. A folder id from before the meeting folder was renamed finds the session under the
// id the folder has now.
Result<std::optional<std::string>> meeting_folder_session(const MeetingDatabase& db,
                                                          std::string_view folder_id);
// The folder id of the live session `session_id`, or nothing when there is no such session. A
// session without a folder fails with the column-type error ("Invalid column type Null at
// index: 0, name: folder_id").
Result<std::optional<std::string>> session_meeting_folder(const MeetingDatabase& db,
                                                          std::string_view session_id);

// ---- Folder id changes ---------------------------------------------------------------------
// "Below a folder" is a plain, case-sensitive prefix test on `folder_id` (the id and "/"): no
// character is a wildcard, so "my_folder" never catches "myXfolder/..." and "A" never "a/...".
// Both statements of each operation run in one transaction: on failure no row has changed.

// Sessions of `old_id` get `new_id`; sessions below it keep the rest of their id after the new
// one ("old/x/y" -> "new/x/y"). An id that holds old + "/" only further inside is untouched.
Status rewrite_session_folder_ids(const MeetingDatabase& db, std::string_view old_id,
                                  std::string_view new_id);
// Sessions of `folder_id` and of every folder below it lie in no folder any more.
Status detach_folder_sessions(const MeetingDatabase& db, std::string_view folder_id);

}  // namespace vellumio::db
