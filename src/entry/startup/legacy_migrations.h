// Two one-way migrations of data written by older versions, run at start-up before any thread
// that records or post-processes exists. Neither ever stops start-up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "util/clock.h"
#include "util/error.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::startup {

// Resolves the user scope folder; production passes portable::user_scope_dir.
using ScopeResolver = std::function<Result<std::filesystem::path>()>;

// Each prompt of the settings' old `post_process_prompts` becomes the processing template
// "migrated_<id>" in the vault. Migrated prompts leave the list; one whose template could not
// be written stays (and the old selected id with it when it names such a prompt), so the next
// start tries it again. The selected prompt's template becomes the dictation template when none
// is set. Nothing is read beyond the settings, and nothing written, while the list is empty.
void migrate_legacy_prompts(const ScopeResolver& scope,
                            const Clock& clock = SystemClock::instance());

// The marker key in the meetings database's settings table; done when it reads "true".
inline constexpr std::string_view kMarkdownMigrationMarker = "md_migration_completed";

struct MarkdownMigrationTotals {
  size_t migrated = 0;
  size_t failed = 0;
};

// Completed live meetings without a meeting file get one in "<scope>/meetings", and their row
// records its path relative to the scope. The marker is written once a run has no failure (or
// finds nothing to do); until then each start retries what is left.
MarkdownMigrationTotals migrate_sessions_to_markdown(const ScopeResolver& scope,
                                                     const db::MeetingDatabase& db);

}  // namespace vellumio::startup
