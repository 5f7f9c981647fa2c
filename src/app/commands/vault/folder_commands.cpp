/*
 * Registers the commands that read and change the vault's folder tree and the text of a folder's
 * page. The handlers are thin: those whose vault call works on a path resolve the user data
 * directory first, while rename, move and the two deletes hand the database itself to the vault.
 * Failures pass through shown, so the front end gets one line and deeper causes go to the log.
 * VL_TRY leaves a handler at the first failed step, which is why the telemetry events stand after
 * the work they report.
 */
#include "commands/vault/folder_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/command.h"
#include "commands/vault/shown_error.h"
#include "db/meeting_database.h"
#include "telemetry/analytics.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/folders/folder_ops.h"
#include "vault/folders/folders.h"

namespace vellumio::commands::pages {
namespace {

using app::Managed;

}  // namespace

// The names in braces stand in the order of the handler's parameters, not counting a leading
// app::App&. Change the two together.
void register_folder_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("list_folders", {"meetingDatabase"},
                        [](Managed<db::MeetingDatabase> db) -> Result<std::vector<vault::Folder>> {
                          auto scope = VL_TRY(shown("Failed to list folders", db->user_data_dir()));
                          return vault::list_folders(scope);
                        }));

  // One level of the tree, for a tree drawn level by level: list_folders answers the whole
  // tree, which at ten thousand meetings is ten thousand records before the first row.
  registry.add(app::sync_command(
      "list_folder_children", {"meetingDatabase", "parentId"},
      [](Managed<db::MeetingDatabase> db,
         std::optional<std::string> parent_id) -> Result<std::vector<vault::TreeFolder>> {
        auto scope = VL_TRY(shown("Failed to list folders", db->user_data_dir()));
        // An absent parentId becomes the empty string here, so null and "" ask for the same level.
        return shown("Failed to list folders",
                     vault::list_folder_level(scope, parent_id.value_or(std::string())));
      }));

  registry.add(app::sync_command(
      "create_folder", {"meetingDatabase", "parentId", "name", "icon"},
      [](app::App& app, Managed<db::MeetingDatabase> db, std::optional<std::string> parent_id,
         std::string name, std::optional<std::string> icon) -> Result<vault::Folder> {
        constexpr std::string_view kCreate = "Failed to create folder";
        auto scope = VL_TRY(shown(kCreate, db->user_data_dir()));
        std::optional<std::string_view> parent;
        // The view points into parent_id, which lives until the handler returns. An absent
        // parentId stays nullopt and is not turned into an empty string as in
        // list_folder_children.
        if (parent_id) parent = *parent_id;
        vault::Folder folder =
            VL_TRY(shown(kCreate, vault::create_vault_folder(scope, parent, name)));
        // An icon of nothing but whitespace counts as none: "  " trims to "", so the icon step is
        // skipped and has_icon is false.
        const std::string emoji = icon ? std::string(text::trim(*icon)) : std::string();
        if (!emoji.empty()) {
          // Needs the id of the folder just created, hence a second step with a prefix of its own.
          // The folder it returns replaces the first one and is what the command answers.
          folder = VL_TRY(
              shown("Failed to set folder icon",
                    vault::apply_folder_icon(scope, folder.id, vault::IconValue::Emoji{emoji})));
        }
        telemetry::track_app_event(
            app, "folder_created",
            {{"is_root", !parent_id.has_value()}, {"has_icon", !emoji.empty()}});
        return folder;
      }));

  registry.add(app::sync_command("rename_folder", {"meetingDatabase", "folderId", "name"},
                                 [](Managed<db::MeetingDatabase> db, std::string folder_id,
                                    std::string name) -> Result<vault::Folder> {
                                   return shown("Failed to rename folder",
                                                vault::rename_folder(*db, folder_id, name));
                                 }));

  registry.add(app::sync_command(
      "move_folder", {"meetingDatabase", "folderId", "newParentId"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id,
         std::optional<std::string> new_parent_id) -> Result<vault::Folder> {
        // Moving without a newParentId passes nullopt on, kept apart from an empty string.
        std::optional<std::string_view> parent;
        if (new_parent_id) parent = *new_parent_id;
        return shown("Failed to move folder", vault::move_folder(*db, folder_id, parent));
      }));

  registry.add(app::sync_command(
      "delete_folder", {"meetingDatabase", "folderId"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id) -> Status {
        return shown("Failed to delete folder", vault::delete_folder(*db, folder_id));
      }));

  // The two page-body commands carry their step's prefix in the operation's own errors.
  registry.add(app::sync_command(
      "get_folder_md_body", {"meetingDatabase", "folderId"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id) -> Result<std::string> {
        auto scope = VL_TRY(shown("Resolve folder path", db->user_data_dir()));
        // With an empty prefix shown adds no leading ": ", but it still cuts the error to its
        // outermost message and logs the causes.
        return shown("", vault::folder_page_body(scope, folder_id));
      }));

  registry.add(app::sync_command(
      "save_folder_md_body", {"meetingDatabase", "folderId", "body"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id, std::string body) -> Status {
        auto scope = VL_TRY(shown("Resolve folder path", db->user_data_dir()));
        return shown("", vault::save_folder_page_body(scope, folder_id, body));
      }));

  registry.add(app::sync_command(
      "delete_meeting_folder", {"meetingDatabase", "folderId"},
      [](app::App& app, Managed<db::MeetingDatabase> db, std::string folder_id) -> Status {
        // The flag serves the telemetry event alone; the front end gets a plain success.
        bool had_session = VL_TRY(shown("", vault::delete_meeting_folder(*db, folder_id)));
        telemetry::track_app_event(app, "meeting_deleted", {{"had_session", had_session}});
        return {};
      }));
}

}  // namespace vellumio::commands::pages
