/*
 * Registers the two meeting export commands and teaches the argument decoder their format and
 * options types by forwarding to the export code's JSON readers.
 */
#include "commands/export/export_commands.h"

#include "app/command.h"
#include "commands/export/meeting_export.h"

namespace vellumio::app {

// Both specialisations have to stand before register_export_commands, whose handlers take these
// types; the language requires a specialisation to be declared before its first use.
template <>
struct ArgCodec<vellumio::commands::meeting_export::ExportFormat> {
  static Result<vellumio::commands::meeting_export::ExportFormat> decode(const json::Json& v) {
    return vellumio::commands::meeting_export::export_format_from_json(v);
  }
};

template <>
struct ArgCodec<vellumio::commands::meeting_export::ExportOptions> {
  static Result<vellumio::commands::meeting_export::ExportOptions> decode(const json::Json& v) {
    return vellumio::commands::meeting_export::export_options_from_json(v);
  }
};

}  // namespace vellumio::app

namespace vellumio::commands::meeting_export {

void register_export_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "export_meeting_document", {"sessionId", "options", "destPath"},
      [](app::App& app, std::string session_id, ExportOptions options, std::string dest_path)
          -> Status { return export_meeting_document(app, session_id, options, dest_path); }));
  registry.add(app::sync_command(
      "suggested_export_filename", {"sessionId", "format"},
      [](app::App& app, std::string session_id, ExportFormat format) -> Result<std::string> {
        // The file name function takes the database itself, so its absence is handled here;
        // export_meeting_document takes the app and does this lookup on its own, with the same
        // message.
        auto db = app.try_get<db::MeetingDatabase>();
        if (!db) return fail("Failed to get session: the meetings database is not available");
        return suggested_export_filename(*db, session_id, format);
      }));
}

}  // namespace vellumio::commands::meeting_export
