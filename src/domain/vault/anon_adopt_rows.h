// The database half of adopting what was made while signed out: the anonymous scope's
// "meetings.db" rows of meetings whose folders moved into the user's vault (and of sessions
// without a folder, such as dictations) go to the user's "meetings.db", with the rows that
// belong to them. Without them the user's meeting list, transcripts and search lose every
// meeting recorded before signing in, and the anonymous scope keeps rows whose folders are gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

struct RowAdoptCounts {
  uint64_t adopted = 0;    // session rows now in the user's database only
  uint64_t conflicts = 0;  // ids the user's database has with other content: both rows kept
};

// Copies, in one transaction over both files, every session row of `anon_root`/meetings.db
// whose folder no longer lies in the anonymous vault (or that has none) into
// `user_root`/meetings.db together with its artifacts, rewrites stored absolute paths from the
// anonymous scope to the user's, and removes the copied rows from the anonymous database. SQLite
// commits the two files together: a failure leaves both as they were, and the next run tries
// again. An id the user's database already holds keeps the user's row; the anonymous row stays
// and one warning names it, unless the two rows differ only in their created and updated times
// (the same row, such as one every scope makes for itself), when the anonymous one is dropped.
// Nothing happens, and nothing is created, when the anonymous database holds no sessions.
// Errors name the step and the file ("opening <path>: <e>", "adopting sessions: <e>").
Result<RowAdoptCounts> adopt_anonymous_sessions(const std::filesystem::path& anon_root,
                                                const std::filesystem::path& user_root,
                                                std::string_view user_slug);

}  // namespace vellumio::vault
