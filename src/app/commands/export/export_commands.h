// The meeting export commands: `export_meeting_document` writes a meeting to a file the user
// chose as markdown, plain text or DOCX, and `suggested_export_filename` proposes its name
// (commands/export/meeting_export.h). Both run in the dispatcher's handler.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::meeting_export {

void register_export_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting_export
