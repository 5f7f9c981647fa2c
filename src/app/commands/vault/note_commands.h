// The note commands of the front-end's pages: list_notes_in_folder, create_note, update_note,
// delete_note, and the two quick pickers search_notes and list_recent_notes. (get_note and
// move_note are answered by the dispatcher itself.) An error reads as the command's prefix
// ("Failed to update note: ") and the cause's outermost message; the whole chain goes to the
// log. The pickers' prefixes are "cache root: " and "notes view: ".
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

void register_note_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
