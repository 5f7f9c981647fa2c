#include "commands/page_assets/page_asset_commands.h"

#include <cstdint>
#include <string>
#include <vector>

#include "app/command.h"
#include "commands/page_assets/asset_download.h"
#include "commands/page_assets/cover_gallery.h"
#include "commands/page_assets/page_assets.h"
#include "db/meeting_database.h"

namespace vellumio::commands::page_assets {

using app::Managed;

void register_page_asset_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "upload_page_asset", {"meetingDatabase", "folderId", "filename", "bytes"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id, std::string filename,
         std::vector<uint8_t> bytes) -> Result<PageAssetUpload> {
        std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return save_page_asset(*db, folder_id, filename, view);
      }));

  registry.add(app::async_command(
      "download_url_asset", {"meetingDatabase", "folderId", "url"},
      [](Managed<db::MeetingDatabase> db, std::string folder_id,
         std::string url) -> Result<PageAssetUpload> {
        return download_url_asset(*db, folder_id, url);
      }));

  registry.add(app::sync_command("resolve_vault_asset", {"vaultPath"},
                                 [](std::string vault_path) -> Result<std::string> {
                                   return resolve_vault_asset(vault_path);
                                 }));

  registry.add(app::sync_command("list_cover_gallery", {},
                                 []() -> Result<std::vector<GalleryCover>> {
                                   return list_cover_gallery();
                                 }));
}

}  // namespace vellumio::commands::page_assets
