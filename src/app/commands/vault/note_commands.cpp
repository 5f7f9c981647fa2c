/*
 * Answers the front end's commands to list, create, update, delete and search notes. A handler
 * resolves the user data directory from the database and then runs one vault operation below it;
 * the two pickers are pointed at its cache directory, and the search at the vault directory too.
 * Errors go through shown, except in create_note, which words its own so that it can log the
 * database's schema beside the failure. Telemetry is sent only once the operation has succeeded.
 */
#include "commands/vault/note_commands.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command.h"
#include "commands/vault/shown_error.h"
#include "db/meeting_database.h"
#include "db/schema_check.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/notes/note_search.h"
#include "vault/notes/notes.h"

namespace vellumio::commands::pages {
namespace {

using app::Managed;

// An absent limit stays absent, which leaves the choice to the picker. A given one is capped
// before the cast: where size_t has 32 bits, 4294967296 becomes 4294967295, while a bare cast
// would wrap it to 0 results.
std::optional<size_t> picker_limit(std::optional<uint64_t> limit) {
  if (!limit) return std::nullopt;
  return static_cast<size_t>(std::min<uint64_t>(*limit, SIZE_MAX));
}

}  // namespace

void register_note_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command("list_notes_in_folder", {"meetingDatabase", "folderId"},
                                 [](Managed<db::MeetingDatabase> db,
                                    std::string folder_id) -> Result<std::vector<vault::Note>> {
                                   auto scope = VL_TRY(
                                       shown("Failed to resolve cache root", db->user_data_dir()));
                                   return shown("", vault::list_notes_in_folder(scope, folder_id));
                                 }));

  registry.add(app::sync_command(
      "create_note", {"meetingDatabase", "folderId", "title"},
      [](app::App& app, Managed<db::MeetingDatabase> db, std::string folder_id,
         std::string title) -> Result<vault::Note> {
        // Both steps sit in a lambda called on the spot, so VL_TRY leaves only the lambda and a
        // failed directory lookup reaches the same logging branch as a failed creation.
        auto created = [&]() -> Result<vault::Note> {
          auto scope = VL_TRY(db->user_data_dir());
          return vault::create_note_file(scope, folder_id, title);
        }();
        if (!created) {
          // The database's shape goes with the failure: a note that cannot be created is often
          // a scope or schema mix-up rather than a file-system one.
          log::error("create_note failed for folder_id={} title={}: {}\n{}",
                     text::debug_quoted(folder_id), text::debug_quoted(title),
                     created.error().full_message(), db::check_meetings_db_schema(*db));
          // Only the outermost message goes to the front end; the full chain is in the log entry
          // just written.
          return fail("Failed to create note: {}", created.error().message());
        }
        // A blank folderId counts as the root, so "" and "  " both give is_root true.
        telemetry::track_app_event(app, "note_created",
                                   {{"is_root", text::trim(folder_id).empty()}});
        return created;
      }));

  registry.add(app::sync_command(
      "update_note", {"meetingDatabase", "noteId", "markdown", "title"},
      [](Managed<db::MeetingDatabase> db, std::string note_id, std::string markdown,
         std::optional<std::string> title) -> Result<vault::Note> {
        constexpr std::string_view kUpdate = "Failed to update note";
        auto scope = VL_TRY(shown(kUpdate, db->user_data_dir()));
        std::optional<std::string_view> new_title;
        // A missing title reaches the vault as nullopt, distinct from an empty one. The view
        // borrows from title, which outlives the call.
        if (title) new_title = *title;
        return shown(kUpdate, vault::update_note_file(scope, note_id, markdown, new_title));
      }));

  registry.add(app::sync_command(
      "delete_note", {"meetingDatabase", "noteId"},
      [](app::App& app, Managed<db::MeetingDatabase> db, std::string note_id) -> Status {
        constexpr std::string_view kDelete = "Failed to delete note";
        auto scope = VL_TRY(shown(kDelete, db->user_data_dir()));
        // A failed deletion returns here, so it is never counted as note_deleted.
        VL_TRY(shown(kDelete, vault::delete_note(scope, note_id)));
        telemetry::track_app_event(app, "note_deleted", nlohmann::json::object());
        return {};
      }));

  registry.add(app::sync_command(
      "search_notes", {"meetingDatabase", "query", "limit"},
      [](Managed<db::MeetingDatabase> db, std::string query,
         std::optional<uint64_t> limit) -> Result<std::vector<vault::NoteSearchResult>> {
        auto scope = VL_TRY(shown("cache root", db->user_data_dir()));
        // The search takes both directories, whereas list_recent_notes works from the cache alone.
        return shown(
            "", vault::search_notes(scope / "cache", scope / "vault", query, picker_limit(limit)));
      }));

  registry.add(app::sync_command(
      "list_recent_notes", {"meetingDatabase", "limit"},
      [](Managed<db::MeetingDatabase> db,
         std::optional<uint64_t> limit) -> Result<std::vector<vault::NoteSearchResult>> {
        auto scope = VL_TRY(shown("cache root", db->user_data_dir()));
        return shown("", vault::list_recent_notes(scope / "cache", picker_limit(limit)));
      }));
}

}  // namespace vellumio::commands::pages
