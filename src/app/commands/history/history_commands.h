// Front-end commands over the dictation history.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// get_history_entries, get_recent_history_entries, toggle_history_entry_saved,
// delete_history_entry, get_audio_file_path, update_history_limit,
// update_recording_retention_period: all asynchronous over the managed HistoryManager.
void register_history_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
