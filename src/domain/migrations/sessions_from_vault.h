// The meetings' rows made anew from the vault's meeting files, for a meetings database that
// had to be set aside: the vault keeps every meeting, so the list need not lose them.
#pragma once

#include <cstddef>
#include <filesystem>

#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::migrations {

// True when the vault under `user_root` holds at least one meeting file.
bool vault_has_meetings(const std::filesystem::path& user_root);

struct RebuiltSessions {
  size_t rebuilt = 0;
  size_t skipped = 0;  // no session id, unreadable, or a row that could not be written
};

// One meeting row per meeting file under "<user_root>/vault/folders" whose frontmatter names a
// session: id, title, start time, duration (and so the end), status (a busy one as "failed",
// as the start-up reconciliation would leave it) and the folder the file lies in. Rows that
// exist already are kept. What only the database held (media paths, provider, calendar link,
// metadata) is not known here.
RebuiltSessions rebuild_sessions_from_vault(const std::filesystem::path& user_root,
                                            const db::MeetingDatabase& db);

// The same for one meeting file: true when its row was written, false when the session has a
// row already. Errors: the file's read error, "<file> names no session", the insert's error.
Result<bool> rebuild_session_from_meeting_file(const std::filesystem::path& user_root,
                                               const db::MeetingDatabase& db,
                                               const std::filesystem::path& meeting_file);

}  // namespace vellumio::migrations
