// The commands of a page's files and of the cover picker:
//   upload_page_asset (folderId, filename, bytes): a dropped or pasted file stored in the folder;
//   download_url_asset (folderId, url; async): a web image or video fetched and stored the same
//     way;
//   resolve_vault_asset (vaultPath): the absolute path of a vault-relative asset, for previews;
//   list_cover_gallery: the covers shipped with the program, inlined as data: URLs;
//   upload_icon_image (bytes, ext), upload_cover_image (pageRef optional, bytes, ext): an image
//     of the user's own stored for an icon or a cover, answered as the image value to set.
// Each answers the operation's result or its error text unchanged (page_assets.h,
// asset_download.h, cover_gallery.h, chrome_images.h).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::page_assets {

void register_page_asset_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::page_assets
