/*
 * Binds command names to the page-asset operations and holds no rules of its own: each lambda
 * turns its arguments into what the operation takes and returns the operation's Result. The names
 * in a registration stand in the order of the lambda's parameters, so the two lists must be
 * changed together. Uploaded bytes arrive as an owned vector and are passed on as a view, without
 * a copy.
 */
#include "commands/page_assets/page_asset_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.h"
#include "commands/page_assets/asset_download.h"
#include "commands/page_assets/chrome_images.h"
#include "commands/page_assets/cover_gallery.h"
#include "commands/page_assets/page_assets.h"
#include "commands/vault/chrome_args.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
#include "util/wire_json.h"

namespace vellumio::commands::page_assets {

using app::Managed;

void register_page_asset_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "upload_page_asset", {"meetingDatabase", "folderId", "filename", "bytes"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id, std::string filename,
         std::vector<uint8_t> bytes) -> Result<PageAssetUpload> {
        // The view borrows from `bytes` and is valid only until the lambda returns. An empty
        // upload gives an empty view, which save_page_asset refuses.
        std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return save_page_asset(*db, folder_id, filename, view);
      }));

  registry.add(app::sync_command(
      "upload_icon_image", {"bytes", "ext"},
      [](std::vector<uint8_t> bytes, std::string ext) -> Result<vault::IconValue> {
        // This command takes no database, so the data folder is resolved here, and a failure gets
        // the app-data prefix before anything is stored.
        auto scope = portable::user_scope_dir();
        if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
        std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return store_icon_image(*scope / "vault", view, ext);
      }));

  // `page` may be empty; it is handed on as it came, so store_cover_image has to deal with a cover
  // that names no page.
  registry.add(app::sync_command(
      "upload_cover_image", {"meetingDatabase", "pageRef", "bytes", "ext"},
      [](Managed<db::MeetingDatabase> db, std::optional<vault::PageRef> page,
         std::vector<uint8_t> bytes, std::string ext) -> Result<vault::CoverValue> {
        std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return store_cover_image(*db, page, view, ext);
      }));

  // Async because the fetch waits on the network.
  registry.add(app::async_command("download_url_asset", {"meetingDatabase", "folderId", "url"},
                                  [](Managed<db::MeetingDatabase> db, std::string folder_id,
                                     std::string url) -> Result<PageAssetUpload> {
                                    return download_url_asset(*db, folder_id, url);
                                  }));

  registry.add(app::sync_command("resolve_vault_asset", {"vaultPath"},
                                 [](std::string vault_path) -> Result<std::string> {
                                   return resolve_vault_asset(vault_path);
                                 }));

  registry.add(app::sync_command(
      "list_cover_gallery", {},
      []() -> Result<std::vector<GalleryCover>> { return list_cover_gallery(); }));
}

}  // namespace vellumio::commands::page_assets
