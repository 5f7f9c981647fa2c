// The three commands without a routine of their own: the dispatcher decodes them and calls the
// owners' operations directly (the note reader and mover, the command-line tool link).
#include "app/command.h"
#include "commands/cli/cli_link.h"
#include "db/meeting_database.h"
#include "platform/known_folders.h"
#include "startup/commands.h"
#include "util/wire_json.h"
#include "vault/notes/notes.h"

namespace vellumio::startup {

using app::Managed;

void register_dispatcher_commands(app::CommandRegistry& registry) {
  // Both look in the user scope the other note commands use (the meetings database's), so that
  // an id leads every command to the same note.
  registry.add(app::dispatcher_command(
      "get_note", {"meetingDatabase", "noteId"},
      [](app::App&, Managed<db::MeetingDatabase> db,
         std::string note_id) -> Result<vault::NoteWithContent> {
        auto scope = db->user_data_dir();
        if (!scope) return fail(std::move(scope.error()).prefixed("Failed to resolve cache root"));
        return vault::get_note(*scope, note_id);
      }));

  registry.add(
      app::dispatcher_command("move_note", {"meetingDatabase", "noteId", "newFolderId"},
                              [](app::App&, Managed<db::MeetingDatabase> db, std::string note_id,
                                 std::string new_folder_id) -> Result<vault::Note> {
                                auto moved = vault::move_note(*db, note_id, new_folder_id);
                                if (!moved)
                                  return fail("Failed to move note: {}", moved.error().message());
                                return moved;
                              }));

  // On Linux the link is made: the checks first, then <dir>/vellumio -> vellumio-cli.
  registry.add(
      app::dispatcher_command("install_cli", {}, [](app::App&) -> Result<commands::CliState> {
        auto home = platform::home_dir();
        if (!home) return fail("home_dir() returned None");
        auto tool = VL_TRY(commands::cli_tool_path());
        auto dir = VL_TRY(commands::find_cli_install_dir(*home));
        return commands::install_cli_link(dir, tool);
      }));
}

}  // namespace vellumio::startup
