// The page commands: the chrome of one page (get_page_chrome) and its setters (set_note_icon,
// set_note_cover, set_folder_icon, set_folder_cover, set_cover_position), and the lookups
// between vault folders and session rows (get_folder_sessions, get_meeting_folder_session,
// get_session_meeting_folder).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

// get_page_chrome: "Failed to resolve page chrome: <message>".
// The setters answer null, or "Failed to set note icon: ", "Failed to set note cover: ",
// "Failed to set folder icon: ", "Failed to set folder cover: ", "Failed to set note cover
// position: " or "Failed to set folder cover position: " and the cause's outermost message; a
// session's cover position is refused with "cover position cannot be set on a session
// directly" alone. A position is clamped into 0…1 first.
// get_folder_sessions: "DB error: <database message>".
// get_meeting_folder_session, get_session_meeting_folder: "DB: <database message>".
void register_page_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
