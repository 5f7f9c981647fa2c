// The meeting recorder window's commands: show or hide it during a meeting, and switch it
// between its narrow pill and its expanded panel. They never fail: a window that cannot be
// made or changed is skipped and the answer is null.
#pragma once

#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting_recorder {

// The layout the recorder's page takes, sent to it as "recorder-set-mode" with the size.
enum class RecorderMode { kPill, kExpanded };
VELLUMIO_WIRE_WORDS(RecorderMode, "pill", "expanded")
VELLUMIO_WIRE_NOTES(RecorderMode, {"pill", " The small pill beside the screen's edge."},
                    {"expanded", " The full recorder with its transcript."})

// toggle_recorder, set_recorder_expanded, set_recorder_collapsed.
void register_recorder_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting_recorder
