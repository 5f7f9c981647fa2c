// The summary and action-items variant commands over the processing service's variants.
#include <filesystem>
#include <system_error>

#include "app/command.h"
#include "app/command_registry.h"
#include "commands/processing/processing_commands.h"
#include "db/session_artifacts.h"
#include "db/session_folders.h"
#include "processing/processing.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands {

// The three reads are registered as sync commands and the three that change the meeting as async
// ones. The handlers add lookups and error prefixes; the changes themselves belong to the
// processing service.
void register_summary_variant_commands(app::CommandRegistry& registry) {
  using Db = app::Managed<db::MeetingDatabase>;
  registry.add(app::sync_command(
      "get_session_artifacts", {"meetingDatabase", "sessionId", "kind"},
      [](Db db, std::string session_id, std::optional<std::string> kind) -> Result<app::RawJson> {
        // The kind is handed on as it came, so a call without one is accepted and reaches the
        // query as an empty optional.
        auto list = db::list_session_artifacts(*db, session_id, kind);
        if (!list)
          return fail(std::move(list.error()).prefixed("Failed to fetch session artifacts"));
        return app::RawJson{db::session_artifacts_json(*list)};
      }));
  registry.add(app::sync_command("get_raw_summary", {"meetingDatabase", "sessionId"},
                                 [](Db db, std::string session_id) {
                                   return processing::read_live_summary(*db, session_id);
                                 }));
  registry.add(app::sync_command(
      "get_summary_variant", {"meetingDatabase", "sessionId"},
      [](Db db, std::string session_id) -> Result<std::optional<std::string>> {
        auto path = db::meeting_file_path(*db, session_id);
        if (!path) return fail(std::move(path.error()).prefixed("Failed to resolve meeting file"));
        // With an error code, exists() does not throw and gives false when the check itself fails.
        // A path that cannot be examined is therefore answered like a missing file, with no
        // variant.
        std::error_code ec;
        if (!std::filesystem::exists(*path, ec)) return std::optional<std::string>();
        // A file that exists but cannot be read is an error, unlike a missing one.
        auto file = vault::markdown::read_meeting_file(*path);
        if (!file) return fail(std::move(file.error()).prefixed("Failed to read meeting file"));
        // Also empty when the front matter names no variant, which the caller sees in the same way
        // as a missing file. The explicit move is needed because a returned member would otherwise
        // be copied.
        return std::move(file->frontmatter.summary_variant);
      }));
  registry.add(app::async_command("apply_raw_summary", {"meetingDatabase", "sessionId"},
                                  [](Db db, std::string session_id) {
                                    // Works from the database alone, while the two variant
                                    // commands below also pass the app to the service.
                                    return processing::apply_live_summary(*db, session_id);
                                  }));
  registry.add(
      app::async_command("apply_summary_variant", {"meetingDatabase", "sessionId", "variant"},
                         [](app::App& app, Db db, std::string session_id, std::string variant) {
                           return processing::apply_summary_variant(app, *db, session_id, variant);
                         }));
  registry.add(app::async_command(
      "apply_action_items_variant", {"meetingDatabase", "sessionId", "variant"},
      [](app::App& app, Db db, std::string session_id, std::string variant) {
        return processing::apply_action_items_variant(app, *db, session_id, variant);
      }));
}

}  // namespace vellumio::commands
