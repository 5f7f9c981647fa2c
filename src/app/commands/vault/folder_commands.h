// The folder commands of the front-end's folder tree and folder pages: list_folders,
// create_folder, rename_folder, move_folder, delete_folder, get_folder_md_body, save_folder_md_body
// and delete_meeting_folder. An error reads as the command's prefix ("Failed to rename folder: ")
// and the cause's outermost message; the whole chain goes to the log.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

void register_folder_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
