#include "commands/vault/page_commands.h"

#include "commands/vault/chrome_args.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "vault/notes/page_chrome.h"

namespace vellumio::db {

void to_json(nlohmann::ordered_json& out, const FolderSessionEntry& e) {
  out = nlohmann::ordered_json::object();
  out["id"] = e.id;
  out["title"] = e.title ? nlohmann::ordered_json(*e.title) : nullptr;
  out["status"] = e.status;
  out["started_at"] = e.started_at;
  out["duration_seconds"] =
      e.duration_seconds ? nlohmann::ordered_json(*e.duration_seconds) : nullptr;
}

}  // namespace vellumio::db

namespace vellumio::commands::pages {

using app::Managed;

void register_page_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "get_page_chrome", {"meetingDatabase", "pageRef"},
      [](Managed<db::MeetingDatabase> db, vault::PageRef ref) -> Result<vault::PageChrome> {
        return with_prefix(vault::page_chrome(*db, ref), "Failed to resolve page chrome");
      }));

  registry.add(
      app::sync_command("get_folder_sessions", {"meetingDatabase", "folderId"},
                        [](Managed<db::MeetingDatabase> db,
                           std::string folder_id) -> Result<std::vector<db::FolderSessionEntry>> {
                          return with_prefix(db::folder_sessions(*db, folder_id), "DB error");
                        }));

  registry.add(app::sync_command("get_meeting_folder_session", {"meetingDatabase", "folderId"},
                                 [](Managed<db::MeetingDatabase> db,
                                    std::string folder_id) -> Result<std::optional<std::string>> {
                                   return with_prefix(db::meeting_folder_session(*db, folder_id),
                                                      "DB");
                                 }));

  registry.add(app::sync_command("get_session_meeting_folder", {"meetingDatabase", "sessionId"},
                                 [](Managed<db::MeetingDatabase> db,
                                    std::string session_id) -> Result<std::optional<std::string>> {
                                   return with_prefix(db::session_meeting_folder(*db, session_id),
                                                      "DB");
                                 }));
}

}  // namespace vellumio::commands::pages
