// The read-only page commands: the chrome of one page (get_page_chrome) and the lookups between
// vault folders and session rows (get_folder_sessions, get_meeting_folder_session,
// get_session_meeting_folder).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

// get_page_chrome: "Failed to resolve page chrome: <message>".
// get_folder_sessions: "DB error: <database message>".
// get_meeting_folder_session, get_session_meeting_folder: "DB: <database message>".
void register_page_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
