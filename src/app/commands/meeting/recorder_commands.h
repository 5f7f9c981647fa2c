// The meeting recorder window's commands: show or hide it during a meeting, and switch it
// between its narrow pill and its expanded panel. They never fail: a window that cannot be
// made or changed is skipped and the answer is null.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting_recorder {

// toggle_recorder, set_recorder_expanded, set_recorder_collapsed.
void register_recorder_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting_recorder
